/*
 * Turns the driver's C calls for SPI, delay, RST, DC and BUSY into a list of timestamped events
 * held in one global recorder. Time is virtual: delays and, if given a cost, SPI bytes move the
 * clock that stamps events and decides scripted BUSY levels. Console calls are kept apart from the
 * events. The remaining functions take an event list or a text and leave the recorder alone.
 */
#include "tests/recboard/recboard.h"

#include <cstdio>
#include <sstream>

#include "EPD_drive_gpio.h"
#include "tests/recboard/recboard_io.h"

namespace inkpanel::recboard {

namespace {

// The one board of the seed's C API in a test program (the default instance).
Recorder g_board;

// Stamps the event with the clock as it stands, so callers that take time advance it afterwards.
// The observer runs once the event is already in the list.
void record(wire::Kind kind, std::uint32_t value) {
  wire::Event e{g_board.now_us, kind, value};
  g_board.events.push_back(e);
  if (g_board.observer) g_board.observer(e);
}

}  // namespace

Recorder &board() { return g_board; }

// Replaces the whole recorder, so an observer, a busy_source or a spi_byte_us must be set after
// this call, not before.
void reset(BusyMode mode, std::uint32_t busy_ms) {
  g_board = Recorder{};
  g_board.busy_mode = mode;
  g_board.busy_ms = busy_ms;
}

std::vector<std::string> tokens(const std::vector<wire::Event> &events) {
  std::vector<std::string> out;
  out.reserve(events.size());
  char tok[24];
  for (const auto &e : events) {
    switch (e.kind) {
      case wire::Kind::Dc:
        out.emplace_back(e.value ? "D" : "C");
        break;
      case wire::Kind::Spi:
        std::snprintf(tok, sizeof tok, "%02X", static_cast<unsigned>(e.value));
        out.emplace_back(tok);
        break;
      case wire::Kind::Rst:
        out.emplace_back(e.value ? "R1" : "R0");
        break;
      case wire::Kind::Cs:
        out.emplace_back(e.value ? "S1" : "S0");
        break;
      case wire::Kind::Busy:
        out.emplace_back(e.value ? "B1" : "B0");
        break;
      case wire::Kind::Delay:
        out.emplace_back("W" + std::to_string(e.value));
        break;
    }
  }
  return out;
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

std::vector<WireByte> wire_bytes(const std::vector<wire::Event> &events) {
  std::vector<WireByte> out;
  // Stays -1 for bytes sent before the list's first DC event.
  int dc = -1;
  for (const auto &e : events) {
    if (e.kind == wire::Kind::Dc) dc = static_cast<int>(e.value);
    if (e.kind == wire::Kind::Spi) out.push_back({dc, static_cast<std::uint8_t>(e.value)});
  }
  return out;
}

std::uint64_t total_delay_ms(const std::vector<wire::Event> &events) {
  std::uint64_t sum = 0;
  for (const auto &e : events)
    if (e.kind == wire::Kind::Delay) sum += e.value;
  return sum;
}

}  // namespace inkpanel::recboard

using inkpanel::recboard::BusyMode;
using inkpanel::recboard::g_board;
using inkpanel::recboard::record;
namespace wire = inkpanel::wire;

extern "C" {

// The busy period counts from the start of the 0x20 byte, before its wire time is added. With
// busy_ms 5 and the clock at 1000, BUSY reads high up to 5999 us and low from 6000.
void SPI_Write(unsigned char value) {
  record(wire::Kind::Spi, value);
  // Master activation starts the controller's work: BUSY rises after it.
  if (g_board.dc == 0 && value == 0x20 && g_board.busy_mode == BusyMode::AfterRefresh)
    g_board.busy_until_us = g_board.now_us + std::uint64_t{g_board.busy_ms} * 1000;
  g_board.now_us += g_board.spi_byte_us;
}

void driver_delay_xms(uint32_t xms) {
  record(wire::Kind::Delay, xms);
  g_board.now_us += std::uint64_t{xms} * 1000;
}

void recboard_rst_write(int level) { record(wire::Kind::Rst, level ? 1 : 0); }

void recboard_dc_write(int level) {
  // Stored before recording, so an observer that looks at the board sees the new level.
  g_board.dc = level ? 1 : 0;
  record(wire::Kind::Dc, static_cast<std::uint32_t>(g_board.dc));
}

// Sampling takes no virtual time, so a polling loop must delay between reads for an AfterRefresh
// period to end. Source mode without a callback reads low.
int recboard_busy_read(void) {
  int level = 0;
  switch (g_board.busy_mode) {
    case BusyMode::Ready:
      level = 0;
      break;
    case BusyMode::StuckHigh:
      level = 1;
      break;
    case BusyMode::AfterRefresh:
      level = g_board.now_us < g_board.busy_until_us ? 1 : 0;
      break;
    case BusyMode::Source:
      level = g_board.busy_source ? (g_board.busy_source(g_board.now_us) ? 1 : 0) : 0;
      break;
  }
  record(wire::Kind::Busy, static_cast<std::uint32_t>(level));
  return level;
}

int recboard_puts(const char *text) {
  g_board.console_calls.push_back({false, text});
  g_board.console += text;
  // As puts does, the newline is added to the console only; the recorded call keeps the bare
  // argument.
  g_board.console += '\n';
  return 0;
}

int recboard_printf(const char *text) {
  g_board.console_calls.push_back({true, text});
  g_board.console += text;
  return static_cast<int>(std::string(text).size());
}

}  // extern "C"
