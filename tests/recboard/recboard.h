// Recording board: the board I/O contract of the driver bound to one ordered
// list of wire events on a virtual clock. No real time passes: a delay only
// advances the clock. BUSY is scripted per test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/wire/wire.h"

namespace inkpanel::recboard {

enum class BusyMode {
  Ready,         // BUSY always low
  StuckHigh,     // BUSY always high
  AfterRefresh,  // high for busy_ms after each 0x20 (master activation)
  Source,        // ask busy_source(now_us)
};

struct ConsoleCall {
  bool is_printf = false;  // printf (firmware) or puts (Linux builds)
  std::string text;        // the argument as passed
};

// What the recording board holds: the events it recorded, its clock, its
// BUSY script and its console. (A "Board" is what the driver is given.)
struct Recorder {
  std::vector<wire::Event> events;
  std::uint64_t now_us = 0;
  BusyMode busy_mode = BusyMode::Ready;
  std::uint32_t busy_ms = 0;
  std::uint64_t busy_until_us = 0;
  std::uint32_t spi_byte_us = 0;  // wire time of one byte; 0 = bytes take no time
  int dc = -1;                    // level last written, -1 before the first write
  std::function<int(std::uint64_t now_us)> busy_source;
  std::function<void(const wire::Event &)> observer;  // sees every event as it happens
  std::string console;                                // bytes as they reach the console
  std::vector<ConsoleCall> console_calls;
};

// The one board the driver under test talks to.
Recorder &board();

// Fresh board: no events, clock at 0, the given BUSY script.
void reset(BusyMode mode = BusyMode::Ready, std::uint32_t busy_ms = 0);

// Compact text of events, one token each: C / D (DC low / high), hex byte
// (SPI), R0 / R1 (RST), B0 / B1 (BUSY sample), W<ms> (delay), S0 / S1 (CS).
std::vector<std::string> tokens(const std::vector<wire::Event> &events);

// Splits "C 44 D 00 0F" into tokens.
std::vector<std::string> split(const std::string &text);

// Only the SPI bytes, each with the DC level it went out with.
struct WireByte {
  int dc;
  std::uint8_t value;
  friend bool operator==(const WireByte &a, const WireByte &b) { return a.dc == b.dc && a.value == b.value; }
};
std::vector<WireByte> wire_bytes(const std::vector<wire::Event> &events);

// Sum of all delays, in ms.
std::uint64_t total_delay_ms(const std::vector<wire::Event> &events);

}  // namespace inkpanel::recboard
