#include "wire.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace inkpanel::wire {

namespace {

struct KindName {
  Kind kind;
  const char *name;
};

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
  if (h.busy_stuck) out << "busy_stuck 1\n";
}

void write_event(std::ostream &out, const Event &e) {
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

Recording read(std::istream &in) {
  Recording r;
  std::string line;
  std::size_t line_no = 0;
  bool seen_magic = false;
  std::uint64_t last_t = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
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
      continue;
    }
    if (first == "spi_hz") {
      if (!(fields >> r.header.spi_hz) || r.header.spi_hz == 0) fail(line_no, "bad spi_hz");
      continue;
    }
    if (first == "busy_stuck") {
      int v = 0;
      if (!(fields >> v) || (v != 0 && v != 1)) fail(line_no, "bad busy_stuck");
      r.header.busy_stuck = v == 1;
      continue;
    }
    Event e;
    char *end = nullptr;
    e.t_us = std::strtoull(first.c_str(), &end, 10);
    if (first.empty() || *end != '\0' || first[0] == '-') fail(line_no, "bad time '" + first + "'");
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
    if (!known) fail(line_no, "unknown event kind '" + kind + "'");
    unsigned long long v = std::strtoull(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0' || value[0] == '-' || v > 0xFFFFFFFFull)
      fail(line_no, "bad value '" + value + "'");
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

void write_file(const std::string &path, const Recording &r) {
  std::ofstream out(path);
  if (!out) throw std::runtime_error("cannot write event file " + path);
  write_header(out, r.header);
  for (const auto &e : r.events) write_event(out, e);
  if (!out) throw std::runtime_error("error writing event file " + path);
}

}  // namespace inkpanel::wire
