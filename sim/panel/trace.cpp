/*
 * Turns a recording, and the panel model that replayed it, into a waveform file, a log and a
 * warning list. write_vcd merges the recorded wire events with the panel's BUSY edges into one
 * stream whose time never goes back. Its cursor and offset decide where each change lands;
 * VcdWriter drops those that leave a line's level as it was and buffers the rest. The panel is
 * only read here, so it has to be fed beforehand.
 */
#include "sim/panel/trace.h"

#include <algorithm>
#include <cstdio>

namespace inkpanel::panel {

namespace {

// One VCD identifier character per line of the panel link.
enum Signal { kRst, kDc, kCs, kSck, kMosi, kBusy, kSignals };
constexpr char kId[kSignals] = {'!', '"', '#', '$', '%', '&'};
constexpr const char *kName[kSignals] = {"RST", "DC", "CS", "SCK", "MOSI", "BUSY"};

class VcdWriter {
 public:
  explicit VcdWriter(std::ostream &out) : out_(out) { buf_.reserve(1 << 20); }

  void change(std::uint64_t t_ns, Signal s, int v) {
    if (level_[s] == v) return;
    level_[s] = v;
    if (t_ns != last_t_) {
      char t[32];
      std::snprintf(t, sizeof t, "#%llu\n", static_cast<unsigned long long>(t_ns));
      buf_ += t;
      last_t_ = t_ns;
    }
    buf_ += v ? '1' : '0';
    buf_ += kId[s];
    buf_ += '\n';
    // One change adds at most 25 bytes (a '#', 20 digits and a newline, then three more), so 64
    // bytes of slack keep the buffer inside its reserved size.
    if (buf_.size() > (1 << 20) - 64) flush();
  }
  void initial(Signal s, int v) { level_[s] = v; }
  int level(Signal s) const { return level_[s]; }
  void flush() {
    out_ << buf_;
    buf_.clear();
  }
  void end(std::uint64_t t_ns) {
    if (t_ns != last_t_) {
      char t[32];
      std::snprintf(t, sizeof t, "#%llu\n", static_cast<unsigned long long>(t_ns));
      buf_ += t;
    }
    flush();
  }

 private:
  std::ostream &out_;
  std::string buf_;
  int level_[kSignals] = {};
  // No trace time equals this value, so the first change gets its stamp even at 0.
  std::uint64_t last_t_ = ~std::uint64_t{0};
};

std::string ms(std::uint64_t t_us) {
  char t[32];
  std::snprintf(t, sizeof t, "%11.3f ms  ", t_us / 1000.0);
  return t;
}

}  // namespace

void write_vcd(std::ostream &out, const wire::Recording &r, const Panel &p) {
  // At 4,000,000 Hz a bit takes 250 ns and its half 125. The inner max avoids a division by zero;
  // the outer one keeps the half at 1 ns or more, so SCK's two edges stay apart.
  const std::uint64_t bit_ns =
      std::max<std::uint64_t>(2, 1'000'000'000ull / std::max<std::uint32_t>(1, r.header.spi_hz));
  const std::uint64_t half_ns = bit_ns / 2;
  out << "$comment inkpanel wire trace, source " << r.header.source << ", SPI " << r.header.spi_hz
      << " Hz, mode 0, MSB first $end\n"
      << "$timescale 1 ns $end\n$scope module panel $end\n";
  for (int s = 0; s < kSignals; ++s) out << "$var wire 1 " << kId[s] << " " << kName[s] << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n";

  // Initial levels: RST high (running), DC low, CS low (selected), SCK and
  // MOSI idle low, BUSY as the panel drives it at time 0.
  const auto &edges = p.busy_edges();
  int busy0 = 0;
  // Edges at time 0 go into the initial levels, the last one winning; ei is then left on the first
  // edge still to be written.
  std::size_t ei = 0;
  while (ei < edges.size() && edges[ei].t_us == 0) busy0 = edges[ei++].level;
  const int init[kSignals] = {1, 0, 0, 0, 0, busy0};
  out << "#0\n$dumpvars\n";
  for (int s = 0; s < kSignals; ++s) out << init[s] << kId[s] << "\n";
  out << "$end\n";

  VcdWriter w(out);
  for (int s = 0; s < kSignals; ++s) w.initial(static_cast<Signal>(s), init[s]);
  std::uint64_t cursor = 0;  // trace time the wire is free again
  std::int64_t offset = 0;   // trace time minus event time of the last event
  // With 250 ns bits and two bytes recorded at 10 us, the first fills 10000 to 12000 ns, so the
  // second starts at 12000 and offset becomes 2000. An event at or after cursor sets offset back
  // to 0.
  auto place = [&](std::uint64_t raw_ns) {
    std::uint64_t t = std::max(raw_ns, cursor);
    offset = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(raw_ns);
    return t;
  };
  // BUSY edges take the shift of the last placed event, so they keep their distance from the bytes
  // before them. Without inclusive, an edge in the same microsecond as an event waits until that
  // event is written.
  auto busy_edges_before = [&](std::uint64_t raw_us, bool inclusive) {
    while (ei < edges.size() && (inclusive ? edges[ei].t_us <= raw_us : edges[ei].t_us < raw_us)) {
      std::uint64_t raw = edges[ei].t_us * 1000;
      std::uint64_t t = std::max<std::uint64_t>(
          cursor, static_cast<std::uint64_t>(static_cast<std::int64_t>(raw) + offset));
      w.change(t, kBusy, edges[ei].level);
      cursor = std::max(cursor, t);
      ++ei;
    }
  };
  for (const auto &e : r.events) {
    busy_edges_before(e.t_us, false);
    std::uint64_t t = place(e.t_us * 1000);
    switch (e.kind) {
      case wire::Kind::Rst:
        w.change(t, kRst, e.value ? 1 : 0);
        break;
      case wire::Kind::Dc:
        w.change(t, kDc, e.value ? 1 : 0);
        break;
      case wire::Kind::Cs:
        w.change(t, kCs, e.value ? 1 : 0);
        break;
      case wire::Kind::Spi: {
        for (int bit = 0; bit < 8; ++bit) {
          std::uint64_t tb = t + static_cast<std::uint64_t>(bit) * bit_ns;
          w.change(tb, kSck, 0);
          w.change(tb, kMosi, static_cast<int>((e.value >> (7 - bit)) & 1u));
          w.change(tb + half_ns, kSck, 1);
        }
        t += 8 * bit_ns;
        w.change(t, kSck, 0);
        break;
      }
      case wire::Kind::Busy:
      case wire::Kind::Delay:
        break;
    }
    cursor = std::max(cursor, t);
  }
  if (r.events_left_out == 0) {
    // The largest time, taken inclusively, lets out the edges still waiting, such as BUSY changing
    // after the last event.
    busy_edges_before(~std::uint64_t{0}, true);
    w.end(cursor + bit_ns);
    return;
  }
  // A bounded recording: the trace ends with its last event, and says so.
  w.end(cursor + bit_ns);
  out << "$comment " << r.events_left_out << " further event(s) not kept: the trace shows the first "
      << r.events.size() << " events of the run $end\n";
}

namespace {

// Both text writers call this last, so a capped list does not pass for a complete one.
void not_listed(std::ostream &out, const Panel &p) {
  for (const auto &[check, count] : p.warnings_not_listed())
    out << "# " << count << " more '" << check_name(check) << "' warning(s) not listed (the first "
        << kWarningsListedPerCheck << " are)\n";
}

}  // namespace

void write_log(std::ostream &out, const Panel &p) {
  for (const auto &l : p.log()) out << ms(l.t_us) << l.text << "\n";
  if (p.log_lines_not_kept())
    out << "# " << p.log_lines_not_kept() << " further log line(s) not kept (the log keeps its first "
        << kLogLinesKept << ")\n";
  out << "# " << p.frame_count() << " frame(s), " << p.warning_count() + p.end_warnings().size()
      << " warning(s)\n";
  for (const auto &w : p.all_warnings())
    out << ms(w.t_us) << "WARNING " << check_name(w.check) << ": " << w.text << "\n";
  not_listed(out, p);
}

void write_warnings(std::ostream &out, const Panel &p) {
  for (const auto &w : p.all_warnings())
    out << ms(w.t_us) << "event " << w.event_index << ": " << check_name(w.check) << ": " << w.text << "\n";
  not_listed(out, p);
}

}  // namespace inkpanel::panel
