/*
 * Turns a Recording into the text event file and back. The writing side sends the header and then
 * each event through write_header and write_event; the reading side takes one line at a time,
 * wants the magic line first, and throws on the first line it cannot accept, so a caller gets a
 * whole Recording or none. Both sides share kKindNames, which keeps the written and accepted kind
 * names the same. The state carried from line to line is the line number, whether the magic was
 * seen, and the last time.
 */
#include "sim/wire/wire.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "util/out_file.h"

namespace inkpanel::wire {

namespace {

struct KindName {
  Kind kind;
  const char *name;
};

// A new Kind needs a row here: without one, kind_name gives "?", which read() refuses as an
// unknown kind.
constexpr KindName kKindNames[] = {
    {Kind::Rst, "RST"}, {Kind::Dc, "DC"},     {Kind::Cs, "CS"},
    {Kind::Spi, "SPI"}, {Kind::Busy, "BUSY"}, {Kind::Delay, "DELAY"},
};

[[noreturn]] void fail(std::size_t line_no, const std::string &what) {
  throw std::runtime_error("event file line " + std::to_string(line_no) + ": " + what);
}

}  // namespace

const char *kind_name(Kind k) {
  for (const auto &kn : kKindNames) {
    if (kn.kind == k) return kn.name;
  }
  return "?";
}

void write_header(std::ostream &out, const Header &h) {
  out << "inkpanel-wire 1\n"
      << "source " << h.source << "\n"
      << "spi_hz " << h.spi_hz << "\n";
  // Written only when set; a file without this line reads back as false, the default in Header.
  if (h.busy_stuck) out << "busy_stuck 1\n";
}

void write_event(std::ostream &out, const Event &e) {
  // The longest record needs 39 bytes: 20 digits of time, " DELAY ", 10 digits of value, the line
  // end and the NUL.
  char line[64];
  if (e.kind == Kind::Spi) {
    std::snprintf(line, sizeof line, "%llu SPI 0x%02X\n", static_cast<unsigned long long>(e.t_us),
                  static_cast<unsigned>(e.value & 0xFFu));
  } else {
    std::snprintf(line, sizeof line, "%llu %s %u\n", static_cast<unsigned long long>(e.t_us),
                  kind_name(e.kind), static_cast<unsigned>(e.value));
  }
  out << line;
}

namespace {

// What an error message shows of a token: its start, not megabytes of it.
std::string quoted(const std::string &token) {
  constexpr std::size_t kShown = 32;
  if (token.size() <= kShown) return "'" + token + "'";
  return "'" + token.substr(0, kShown) + "...' (" + std::to_string(token.size()) + " characters)";
}

// The whole token as an unsigned number, decimal or 0x hex, at most max.
bool parse_unsigned(const std::string &token, std::uint64_t max, std::uint64_t &out) {
  // A bare "0x" does not count as hex; it goes on as decimal and fails at the 'x'.
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const std::size_t from = hex ? 2 : 0;
  if (token.size() == from) return false;
  std::uint64_t v = 0;
  for (std::size_t i = from; i < token.size(); ++i) {
    const char c = token[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    const std::uint64_t base = hex ? 16 : 10;
    // Tested before multiplying, so v cannot wrap. With max 1000000000 and v 100000000, digit 0
    // passes (limit 100000000) but digit 1 fails (limit 99999999). max must be at least 15, or max
    // - digit could wrap.
    if (v > (max - digit) / base) return false;  // v * base + digit would pass max
    v = v * base + digit;
  }
  out = v;
  return true;
}

}  // namespace

Recording read(std::istream &in) {
  Recording r;
  std::size_t line_no = 0;
  bool seen_magic = false;
  std::uint64_t last_t = 0;
  // Room for kMaxLineLength characters, a '\r' and the NUL that getline adds.
  std::string line(kMaxLineLength + 2, '\0');
  for (;;) {
    in.getline(line.data(), static_cast<std::streamsize>(line.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) fail(line_no + 1, "read error");
    // An empty line still counts its line end in gcount, so zero here means the input is used up.
    if (got == 0 && in.eof()) break;
    ++line_no;
    // getline fails without reaching the end of input when the buffer fills before a line end.
    if (in.fail() && !in.eof())
      fail(line_no, "line longer than " + std::to_string(kMaxLineLength) + " characters");
    // A last line without its line end: the file was cut short mid-record
    // ("12 SPI 0xF" of "12 SPI 0xF3"), so its last token cannot be trusted.
    const bool complete = !in.eof();
    // gcount includes the line end: "12 SPI 0xF3" gives 12 for 11 characters of text. Without a
    // line end there is nothing to subtract.
    std::string text(line.data(), complete ? got - 1 : got);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') {
      // A cut-off comment loses no record, so it ends the input quietly.
      if (!complete) break;
      continue;
    }
    if (!complete) fail(line_no, "the file ends in the middle of this line (cut short?)");
    std::istringstream fields(text);
    std::string first;
    fields >> first;
    if (!seen_magic) {
      int version = 0;
      if (first != "inkpanel-wire" || !(fields >> version) || version != 1)
        fail(line_no, "not an inkpanel event file (expected 'inkpanel-wire 1')");
      seen_magic = true;
      continue;
    }
    if (first == "source") {
      if (!(fields >> r.header.source)) fail(line_no, "source without a name");
      if (r.header.source.size() > 64) fail(line_no, "source name longer than 64 characters");
      continue;
    }
    if (first == "spi_hz") {
      std::string token;
      std::uint64_t hz = 0;
      if (!(fields >> token) || !parse_unsigned(token, kMaxSpiHz, hz) || hz == 0)
        fail(line_no, "bad spi_hz " + quoted(token) + " (expected 1.." + std::to_string(kMaxSpiHz) + ")");
      r.header.spi_hz = static_cast<std::uint32_t>(hz);
      continue;
    }
    if (first == "busy_stuck") {
      int v = 0;
      if (!(fields >> v) || (v != 0 && v != 1)) fail(line_no, "bad busy_stuck");
      r.header.busy_stuck = v == 1;
      continue;
    }
    Event e;
    // Times are decimal only. Checking the digits first means a failure of parse_unsigned below
    // can only be a time that is too large.
    if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
      fail(line_no, "bad time " + quoted(first));
    if (!parse_unsigned(first, kMaxTimeUs, e.t_us))
      fail(line_no, "time " + quoted(first) + " beyond " + std::to_string(kMaxTimeUs) + " us");
    // Equal times are accepted, so several events may share one microsecond and keep their file
    // order.
    if (e.t_us < last_t) fail(line_no, "time runs backwards");
    last_t = e.t_us;
    std::string kind, value;
    if (!(fields >> kind >> value)) fail(line_no, "expected '<time> <kind> <value>'");
    bool known = false;
    for (const auto &kn : kKindNames) {
      if (kind == kn.name) {
        e.kind = kn.kind;
        known = true;
      }
    }
    if (!known) fail(line_no, "unknown event kind " + quoted(kind));
    std::uint64_t v = 0;
    if (!parse_unsigned(value, 0xFFFFFFFFull, v)) fail(line_no, "bad value " + quoted(value));
    // write_event masks SPI values to one byte, so a larger one would change when written again.
    if (e.kind == Kind::Spi && v > 0xFF) fail(line_no, "SPI value above 0xFF");
    e.value = static_cast<std::uint32_t>(v);
    r.events.push_back(e);
  }
  if (!seen_magic) fail(line_no, "empty event file");
  return r;
}

Recording read_file(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open event file " + path);
  return read(in);
}

void write_file(const files::Place &path, const Recording &r) {
  files::OutFile f(path);
  write_header(f.stream(), r.header);
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    write_event(f.stream(), r.events[i]);
    if ((i & 0xFFFF) == 0) f.check();
  }
  // read() skips this line as a comment, so events_left_out is 0 in a recording read back.
  if (r.events_left_out)
    f.stream() << "# " << r.events_left_out << " further event(s) not kept: the recording keeps the first "
               << r.events.size() << "\n";
  f.commit();
}

}  // namespace inkpanel::wire
