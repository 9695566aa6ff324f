// The wire between a host and the panel, as one ordered list of events.
//
// Everything that talks to a panel in this project (the recording board of
// the unit tests, the simulated bcm2835 and wiringPi libraries, the virtual
// STM32 board) reduces what it does to these events, and the virtual panel
// consumes them. Times are virtual microseconds since the start of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "util/own_file.h"

namespace inkpanel::wire {

enum class Kind : std::uint8_t {
  Rst,    // RST driven to value (0 = reset held)
  Dc,     // DC driven to value (0 = command, 1 = data)
  Cs,     // CS driven to value (0 = panel selected)
  Spi,    // one byte (value) clocked out to the panel
  Busy,   // the host sampled BUSY and read value
  Delay,  // the host starts waiting value milliseconds
};

struct Event {
  std::uint64_t t_us = 0;
  Kind kind = Kind::Spi;
  std::uint32_t value = 0;

  friend bool operator==(const Event &a, const Event &b) {
    return a.t_us == b.t_us && a.kind == b.kind && a.value == b.value;
  }
};

const char *kind_name(Kind k);

// Facts about a recording that are not events.
struct Header {
  std::string source = "unknown";  // which build wrote it: recboard, bcm2835, wiringpi, vboard
  std::uint32_t spi_hz = 500000;   // SPI clock of the build, for the trace
  bool busy_stuck = false;         // BUSY read high for the whole run (a wiring fault)
};

// Event file, text, one record a line:
//   inkpanel-wire 1
//   source <name>
//   spi_hz <hz>
//   busy_stuck 1          (optional: BUSY read high for the whole run)
//   <t_us> <RST|DC|CS|SPI|BUSY|DELAY> <value>
// Lines starting with '#' are comments. SPI values are written as 0xNN.
void write_header(std::ostream &out, const Header &h);
void write_event(std::ostream &out, const Event &e);

struct Recording {
  Header header;
  std::vector<Event> events;
  // A recording bounded in length keeps a run's first events: how many came
  // after the last one here. The event file and the trace end with a comment
  // that says so (a reader takes the events it has).
  std::size_t events_left_out = 0;
};

// Limits of the reader. Times stop at 10^15 us (about 31 years), so a time
// in nanoseconds (the trace) and a time plus any BUSY period stay far inside
// 64 bits; spi_hz at 1 GHz; a line at 4096 characters.
constexpr std::uint64_t kMaxTimeUs = 1'000'000'000'000'000ull;
constexpr std::uint64_t kMaxSpiHz = 1'000'000'000ull;
constexpr std::size_t kMaxLineLength = 4096;

// Reads a whole event file. Throws std::runtime_error naming the line on a
// malformed record, a time that runs backwards or beyond kMaxTimeUs, an
// unknown kind, a number out of range, a line too long, or a last line cut
// short (no line end after it). Error messages quote long tokens by their
// start only.
Recording read(std::istream &in);
Recording read_file(const std::string &path);
// Writes through a temporary name (files::OutFile); throws naming the file
// when it cannot be written completely.
void write_file(const files::Place &path, const Recording &r);

}  // namespace inkpanel::wire
