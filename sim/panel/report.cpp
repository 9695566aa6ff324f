/*
 * Builds the HTML report of a run and keeps the console text it shows. report_html finds the data
 * mark in the built-in page and puts the JSON from run_json in its place. run_json walks the
 * recording, the panel and its history, with pictures as inline PNGs and wire levels as Lanes of
 * time steps. Where a list is cut short, a sentence about it can join the notes, which go out
 * last. ConsoleLog gathers text during the run, so its writes must come before the report is
 * built.
 */
#include "sim/panel/report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "sim/panel/history.h"
#include "util/out_file.h"
#include "sim/panel/render.h"

// The page itself, from report_page.html (generated at build time).
extern const char kInkpanelReportPage[];
extern const std::size_t kInkpanelReportPageSize;

namespace inkpanel::panel {

namespace {

// Where the run's data goes into the page.
constexpr std::string_view kDataMark = "/*@RUN_DATA@*/";

void append_u(std::string &o, std::uint64_t v) { o += std::to_string(v); }

// A JSON string that is also safe inside <script>: no '<', '>' or '&' as
// such, control characters escaped, bytes that are not UTF-8 replaced.
void append_string(std::string &o, std::string_view s) {
  o += '"';
  char buf[8];
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        o += '\\';
        o += static_cast<char>(c);
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        o += buf;
      } else {
        o += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence is copied; anything else is U+FFFD.
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // Bytes from 0xF5 up got length 3 above, being at least 0xE0, but no UTF-8 sequence starts
    // with them.
    if (c >= 0xF5) n = 0;
    bool ok = n != 0 && i + n <= s.size();
    std::uint32_t cp = n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0 and ED A0
    // 80 to 0xD800. Two-byte forms need no check, because C0 and C1 already got length 0.
    if (ok && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      o.append(s.substr(i, n));
      i += n;
    } else {
      o += "\\ufffd";
      // Only one byte is passed over, so a valid character right after a broken one is still
      // found. A string cut after F0 9F 98 yields three replacement characters.
      ++i;
    }
  }
  o += '"';
}

// Standard base64 with padding: three bytes become four 6-bit digits, one byte left over gives two
// digits and ==, two give three and =. The letter M (0x4D) becomes TQ==.
std::string base64(const std::string &in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(in[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8) |
                            static_cast<unsigned char>(in[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < in.size()) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(in[i])} << 16;
    if (i + 1 < in.size()) v |= std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void append_png(std::string &o, const std::string &png) {
  o += "\"data:image/png;base64,";
  o += base64(png);
  o += '"';
}

// Each byte is inverted because png_bytes_1bit takes 1 as white, while the thumbnail's set bits
// stand for black.
std::string thumbnail_png(const Thumbnail &t) {
  std::vector<std::vector<std::uint8_t>> rows(kThumbHeight, std::vector<std::uint8_t>(16, 0));
  for (int y = 0; y < kThumbHeight; ++y)
    for (int b = 0; b < 16; ++b)
      rows[y][b] = static_cast<std::uint8_t>(~t.bits[std::size_t(y) * kThumbRowBytes + std::size_t(b)]);
  return png_bytes_1bit(kThumbWidth, kThumbHeight, rows);
}

// One lane of level changes: the first level (-1: not driven yet) and the
// times of the changes, each as the step from the one before.
struct Lane {
  // Set by the first call to set(), whatever its time, so that only that call can fill first.
  bool started = false;
  int first = -1;  // level from time 0 (-1: not driven until the first change)
  int after = -1;  // level after the first change; the next ones toggle it
  // Level after the latest change, kept or dropped; a repeat of it is ignored.
  int last = -1;
  std::vector<std::uint64_t> times;
  std::uint64_t prev = 0;
  std::size_t dropped = 0;
  std::uint64_t dropped_from = 0;

  // Calls must come in time order, as the steps are unsigned differences. set(0, 1), set(500, 0),
  // set(700, 1) gives first 1, after 0 and steps 500 and 200; a lane that begins with set(300, 1)
  // keeps first at -1, with after 1 and step 300.
  void set(std::uint64_t t, int level) {
    if (!started) {
      started = true;
      if (t == 0) {
        first = last = level;
        return;
      }
    }
    if (level == last) return;
    // A full lane still follows last, so repeated levels are not counted as dropped changes.
    if (times.size() >= kLaneChangesKept) {
      if (!dropped) dropped_from = t;
      ++dropped;
      last = level;
      return;
    }
    if (times.empty()) after = level;
    times.push_back(t - prev);
    prev = t;
    last = level;
  }
};

// The name goes out unescaped, so it must be plain text. The level after any step follows from
// first, after and the number of steps, since the changes alternate.
void append_lane(std::string &o, const char *name, const Lane &l) {
  o += '"';
  o += name;
  o += "\":{\"first\":";
  o += std::to_string(l.first);
  o += ",\"after\":";
  o += std::to_string(l.after);
  o += ",\"steps\":[";
  for (std::size_t i = 0; i < l.times.size(); ++i) {
    if (i) o += ',';
    append_u(o, l.times[i]);
  }
  o += "],\"dropped\":";
  append_u(o, l.dropped);
  o += ",\"dropped_from\":";
  append_u(o, l.dropped_from);
  o += '}';
}

void append_changes(std::string &o, const char *name, const std::vector<LevelChange> &v) {
  Lane l;
  for (const auto &c : v) l.set(c.t_us, c.level);
  append_lane(o, name, l);
}

std::string fmt_count(std::size_t n) { return std::to_string(n); }

// Appends the object to one string by hand. Free text goes through append_string, which also keeps
// it from ending the script element the object lands in.
std::string run_json(const wire::Recording &r, const Panel &p, const ConsoleLog *console,
                     const std::string &what_ran) {
  const History &h = p.history();
  std::string o;
  o.reserve(1 << 20);
  // A refresh, a BUSY edge or a warning can come after the last wire event, so the latest time of
  // them all is taken. Events must be in time order, as only the last is looked at.
  std::uint64_t end_us = r.events.empty() ? 0 : r.events.back().t_us;
  for (const auto &f : h.frames()) end_us = std::max(end_us, f.end_us);
  for (const auto &e : p.busy_edges()) end_us = std::max(end_us, e.t_us);
  for (const auto &w : p.all_warnings()) end_us = std::max(end_us, w.t_us);
  std::vector<std::string> notes;

  o += "{\"source\":";
  append_string(o, r.header.source);
  o += ",\"what_ran\":";
  append_string(o, what_ran);
  o += ",\"spi_hz\":";
  append_u(o, r.header.spi_hz);
  o += ",\"busy_stuck\":";
  o += p.busy_stuck() ? "true" : "false";
  o += ",\"events\":";
  append_u(o, r.events.size());
  o += ",\"end_us\":";
  append_u(o, end_us);
  o += ",\"timing\":{\"power_on_us\":";
  append_u(o, p.timing().power_on_us);
  o += ",\"full_us\":";
  append_u(o, p.timing().full_us);
  o += ",\"partial_us\":";
  append_u(o, p.timing().partial_us);
  o += "},\"frame_count\":";
  append_u(o, p.frame_count());
  // The wire's bytes: each refresh's share is in its row; these are the
  // whole run's, the power-offs' and deep sleeps', and those of no refresh yet.
  o += ",\"spi_total\":";
  append_u(o, h.total_bytes());
  o += ",\"spi_sleep\":";
  append_u(o, h.sleep_bytes());
  o += ",\"spi_open\":";
  append_u(o, h.open_bytes());

  // Frames: number, start, end, kind, waveform, SPI bytes, changed pixels, areas.
  o += ",\"frames\":[";
  bool first = true;
  for (const auto &f : h.frames()) {
    if (!first) o += ',';
    first = false;
    o += '[';
    append_u(o, f.number);
    o += ',';
    append_u(o, f.start_us);
    o += ',';
    append_u(o, f.end_us);
    o += ",\"";
    o += refresh_name(f.kind);
    o += "\",\"";
    o += waveform_name(f.waveform);
    o += "\",";
    append_u(o, f.spi_bytes);
    o += ',';
    o += std::to_string(f.changed_pixels);
    o += ",[";
    for (std::size_t i = 0; i < f.written.size(); ++i) {
      const Area &a = f.written[i];
      if (i) o += ',';
      o += '[' + std::to_string(a.x0) + ',' + std::to_string(a.x1) + ',' + std::to_string(a.line0) + ',' +
           std::to_string(a.line1) + ']';
    }
    o += "]]";
  }
  o += ']';
  if (h.frames_not_listed())
    notes.push_back("frames after " + fmt_count(h.frames().size()) + " are not listed (" +
                    fmt_count(h.frames_not_listed()) + " more refreshes)");

  // Pictures: full ones of the frames the panel kept, small ones of the rest.
  o += ",\"full\":[";
  first = true;
  // Must stay in rising order, because the thumbnail loop searches it with binary_search.
  std::vector<std::size_t> full_numbers;
  // At most the contact sheet's share, whatever the panel kept: its first
  // and its last half.
  const auto &kept = p.frames();
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // With 100 frames kept, indexes 0 to 31 and 68 to 99 pass, which is 64 pictures; with 64 or
    // fewer all pass.
    if (kept.size() > kSheetMaxFrames && k >= kSheetMaxFramesHalf && k < kept.size() - kSheetMaxFramesHalf)
      continue;
    const Frame &f = kept[k];
    if (!first) o += ',';
    first = false;
    o += '[';
    append_u(o, f.number);
    o += ',';
    append_png(o, png_bytes(f.picture));
    o += ']';
    full_numbers.push_back(f.number);
  }
  o += "],\"thumbs\":[";
  first = true;
  std::size_t thumbs = 0;
  for (const auto &t : h.thumbnails()) {
    // A frame with a full picture needs no small one, and leaving it out keeps the count of frames
    // without a picture right.
    if (std::binary_search(full_numbers.begin(), full_numbers.end(), t.number)) continue;
    if (!first) o += ',';
    first = false;
    o += '[';
    append_u(o, t.number);
    o += ',';
    append_png(o, thumbnail_png(t));
    o += ']';
    ++thumbs;
  }
  o += "],\"last\":";
  // The panel's present picture is sent in any case, so the page has one even when no refresh took
  // place.
  append_png(o, png_bytes(p.shown()));
  const std::size_t total = p.frame_count();
  if (total > full_numbers.size()) {
    std::string n = "full pictures of " + fmt_count(full_numbers.size()) + " of " + fmt_count(total) +
                    " frames (the first and the last, as on the contact sheet)";
    if (thumbs)
      n += "; small pictures of " + fmt_count(thumbs) + " more (every " + fmt_count(h.thumbnail_step()) +
           (h.thumbnail_step() == 1 ? "st" : "th") + " frame)";
    // With 1000 frames, 64 full pictures and 200 small ones, 736 remain. Counting a frame twice
    // would make this too low.
    const std::size_t without = total - full_numbers.size() - thumbs;
    if (without)
      n += "; " + fmt_count(without) + " frames without a picture here (frame-NNN-*.png beside this page)";
    notes.push_back(n);
  }

  // Lanes from the wire, BUSY as the panel drove it.
  Lane rst, dc, cs, busy;
  // RST starts high and CS low at time 0, so only departures from these levels count as changes.
  // DC gets no starting level and is undriven until its first event.
  rst.set(0, 1);
  cs.set(0, 0);
  for (const auto &e : r.events) {
    if (e.kind == wire::Kind::Rst) rst.set(e.t_us, e.value ? 1 : 0);
    if (e.kind == wire::Kind::Dc) dc.set(e.t_us, e.value ? 1 : 0);
    if (e.kind == wire::Kind::Cs) cs.set(e.t_us, e.value ? 1 : 0);
  }
  busy.set(0, 0);
  for (const auto &e : p.busy_edges()) busy.set(e.t_us, e.level);
  o += ",\"lanes\":{";
  append_lane(o, "RST", rst);
  o += ',';
  append_lane(o, "DC", dc);
  o += ',';
  append_lane(o, "CS", cs);
  o += ',';
  append_lane(o, "BUSY", busy);
  o += ',';
  append_changes(o, "power", h.power_changes());
  o += ',';
  append_changes(o, "sleep", h.sleep_changes());
  o += '}';
  for (const auto *l : {&rst, &dc, &cs, &busy}) {
    if (!l->dropped) continue;
    const char *name = l == &rst ? "RST" : l == &dc ? "DC" : l == &cs ? "CS" : "BUSY";
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", static_cast<double>(l->dropped_from) / 1e6);
    notes.push_back(std::string(name) + " lane: the first " + fmt_count(kLaneChangesKept) +
                    " changes are drawn; " + fmt_count(l->dropped) + " from " + t + " s on are left out");
  }

  // Bursts: first byte (step from the one before), length, command, bytes.
  o += ",\"bursts\":{\"t\":[";
  // Four arrays of equal length, where one index is one burst. Bursts starting at 100 and 250 give
  // steps 100 and 150; start times must rise, as the subtraction is unsigned.
  std::uint64_t prev = 0;
  const auto &bursts = h.bursts();
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    if (i) o += ',';
    append_u(o, bursts[i].t0 - prev);
    prev = bursts[i].t0;
  }
  o += "],\"d\":[";
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    if (i) o += ',';
    append_u(o, bursts[i].t1 - bursts[i].t0);
  }
  o += "],\"c\":[";
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    if (i) o += ',';
    append_u(o, bursts[i].command);
  }
  o += "],\"n\":[";
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    if (i) o += ',';
    append_u(o, bursts[i].bytes);
  }
  o += "]},\"commands\":{";
  first = true;
  for (int c = 0; c < 256; ++c) {
    const char *name = command_name(static_cast<std::uint8_t>(c));
    if (!name) continue;
    if (!first) o += ',';
    first = false;
    o += '"' + std::to_string(c) + "\":";
    append_string(o, name);
  }
  o += '}';
  if (h.bursts_not_listed())
    notes.push_back("SPI lane: the first " + fmt_count(bursts.size()) + " command groups are drawn; " +
                    fmt_count(h.bursts_not_listed()) + " more are left out");

  // Warnings: time, event, check, text, the frame they concern (the refresh
  // that ends next, or the last one).
  o += ",\"warnings\":[";
  first = true;
  const auto &frames = h.frames();
  for (const auto &w : p.all_warnings()) {
    if (!first) o += ',';
    first = false;
    // Finds the first frame that ends at or after the warning, which needs frames sorted by end
    // time. With ends at 1000 and 2000, a warning at 1500 goes to the second and one at 2500 to
    // the last; without frames the number is 0.
    auto it = std::lower_bound(frames.begin(), frames.end(), w.t_us,
                               [](const FrameRecord &f, std::uint64_t t) { return f.end_us < t; });
    std::size_t frame = it != frames.end() ? it->number : frames.empty() ? 0 : frames.back().number;
    o += '[';
    append_u(o, w.t_us);
    o += ',';
    append_u(o, w.event_index);
    o += ',';
    append_string(o, check_name(w.check));
    o += ',';
    append_string(o, w.text);
    o += ',';
    append_u(o, frame);
    o += ']';
  }
  o += "],\"warning_count\":";
  append_u(o, p.warning_count() + p.end_warnings().size());
  for (const auto &[check, n] : p.warnings_not_listed())
    notes.push_back(fmt_count(n) + " more '" + check_name(check) + "' warnings are counted, not listed");

  // Console.
  o += ",\"console\":[";
  // Without a log the list is empty and console_known is false, which tells a run with no console
  // record from a program that printed nothing.
  if (console) {
    first = true;
    for (const auto &l : console->all_lines()) {
      if (!first) o += ',';
      first = false;
      o += '[';
      append_u(o, l.t_us);
      o += ',';
      append_string(o, l.text);
      o += ']';
    }
    if (console->not_kept())
      notes.push_back("console: the first " + fmt_count(console->lines().size()) + " lines are shown; " +
                      fmt_count(console->not_kept()) + " more are left out");
  }
  o += "],\"console_known\":";
  o += console ? "true" : "false";

  o += ",\"notes\":[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i) o += ',';
    append_string(o, notes[i]);
  }
  o += "]}";
  return o;
}

}  // namespace

// An unfinished line waits in open_ for the next call. Writing "ab" at time 10 and then "c" and
// two newlines at time 20 keeps abc at 10 and an empty line at 20, the time of its own newline.
void ConsoleLog::write(std::uint64_t t_us, std::string_view text) {
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (lines_.size() < kConsoleLinesKept) {
        lines_.push_back({has_open_ ? open_t_us_ : t_us, std::move(open_)});
      } else {
        ++dropped_;
      }
      // A moved-from string has no guaranteed content, and a dropped line was not moved at all, so
      // both need clearing.
      open_.clear();
      has_open_ = false;
      continue;
    }
    if (!has_open_) {
      has_open_ = true;
      open_t_us_ = t_us;
    }
    if (open_.size() < kConsoleLineLength) open_ += c;
  }
}

// Works on a copy, so the open line stays open and later writes still add to it.
std::vector<ConsoleLine> ConsoleLog::all_lines() const {
  std::vector<ConsoleLine> all = lines_;
  if (has_open_ && all.size() < kConsoleLinesKept) all.push_back({open_t_us_, open_});
  return all;
}

std::string report_html(const wire::Recording &r, const Panel &p, const ConsoleLog *console,
                        const std::string &what_ran) {
  const std::string_view page(kInkpanelReportPage, kInkpanelReportPageSize);
  // Looked up before the JSON is built, so a page without the mark fails before any picture is
  // encoded. Only the first mark is replaced.
  const std::size_t at = page.find(kDataMark);
  if (at == std::string_view::npos)
    throw std::runtime_error("the report page has no place for the run's data");
  std::string out;
  const std::string data = run_json(r, p, console, what_ran);
  out.reserve(page.size() + data.size());
  out.append(page.substr(0, at));
  out.append(data);
  out.append(page.substr(at + kDataMark.size()));
  return out;
}

void write_report(const files::Place &path, const wire::Recording &r, const Panel &p,
                  const ConsoleLog *console, const std::string &what_ran) {
  // The page is complete before the output file is opened, so a failure to build it does not touch
  // path.
  const std::string html = report_html(r, p, console, what_ran);
  files::OutFile f(path);
  f.stream().write(html.data(), static_cast<std::streamsize>(html.size()));
  f.commit();
}

std::string this_command_line() {
  constexpr std::size_t kLongest = 300;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return {};
  std::string all(4096, '\0');
  // A short read sets the stream's fail state, which is expected here; gcount tells how much
  // arrived, at most 4096 bytes.
  in.read(&all[0], static_cast<std::streamsize>(all.size()));
  all.resize(static_cast<std::size_t>(in.gcount()));
  std::string line;
  std::size_t start = 0;
  for (bool first = true; start < all.size(); first = false) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string arg = all.substr(start, end - start);
    start = end + 1;
    if (first) {
      const std::size_t slash = arg.rfind('/');
      if (slash != std::string::npos) arg.erase(0, slash + 1);
    } else if (arg.empty() || arg.find_first_of(" '\"\t") != std::string::npos) {
      // An empty argument shows as ''. A single quote inside closes the quoting, adds an escaped
      // quote and opens it again, so it's becomes 'it'\''s'.
      std::string quoted = "'";
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      arg = quoted + "'";
    }
    line += (line.empty() ? "" : " ") + arg;
  }
  // The cut counts bytes and can split a UTF-8 character; append_string replaces the broken piece
  // when the line reaches the report.
  if (line.size() > kLongest) line = line.substr(0, kLongest) + "...";
  return line;
}

}  // namespace inkpanel::panel
