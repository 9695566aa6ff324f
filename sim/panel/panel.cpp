// The controller model behind the virtual panel. It follows the wire one
// event at a time: DC frames command groups, parameter bytes are kept per
// command, 0x24 data goes into RAM through the window and pointer, and
// 0x22 + 0x20 start power-on or a refresh that holds BUSY high for a time.
#include "sim/panel/panel.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "sim/panel/checker.h"
#include "sim/panel/commands.h"
#include "sim/panel/run_record.h"
#include "sim/panel/state.h"

namespace inkpanel::panel {

void Picture::set(int x, int line, bool is_white) {
  std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
  if (is_white)
    bytes[line][x >> 3] |= bit;
  else
    bytes[line][x >> 3] &= static_cast<std::uint8_t>(~bit);
}

int count_differences(const Picture &a, const Picture &b) {
  int n = 0;
  for (int line = 0; line < kVisibleLines; ++line)
    for (int x = 0; x < kVisibleWidth; ++x) n += a.white(x, line) != b.white(x, line);
  return n;
}

Picture Picture::all_white() {
  Picture p;
  for (auto &line : p.bytes) line.fill(0xFF);
  return p;
}

struct Panel::Impl {
  Timing timing;
  bool busy_stuck = false;

  std::array<std::array<std::uint8_t, kRamXBytes>, kRamLines> ram;
  Picture shown = Picture::all_white();
  Checker check;  // the protocol's rules, and the warnings
  RunRecord out;  // log, frames, BUSY edges, history

  // Lines.
  int rst = 1;
  int dc = -1;
  int cs = 0;  // a source that never drives CS keeps the panel selected

  // Controller state cleared by reset.
  std::map<std::uint8_t, std::vector<std::uint8_t>> regs;
  Waveform waveform = Waveform::None;
  Window window;
  Pointer pointer;
  Sequence sequence = Sequence::None;

  // Work in progress: power-on or refresh.
  bool running = false;
  Sequence running_kind = Sequence::None;
  std::uint64_t run_end_us = 0;

  // The open command group.
  bool in_group = false;
  std::uint8_t command = 0;
  bool command_known = false;
  std::vector<std::uint8_t> params;  // parameter bytes (not RAM data)
  std::uint64_t group_t_us = 0;
  std::size_t group_event = 0;
  // 0x24 accounting for the group.
  std::size_t ram_bytes = 0;
  std::size_t ram_busy_bytes = 0;
  std::size_t ram_outside = 0;
  Pointer ram_first;
  Pointer outside_first;

  std::uint64_t now_us = 0;
  std::size_t fed = 0;

  // Power and deep sleep. Reset wakes the controller but keeps the booster state.
  bool powered = false;
  // Clock and analog enabled: the sequence 0xC0 turns them on, 0xC7 turns them
  // on for its refresh and off again at its end, 0x03 turns them off. A
  // partial refresh (0x04, display only) needs them on.
  bool analog = false;
  bool asleep = false;
  std::array<std::array<bool, kVisibleXBytes>, kVisibleLines> stale{};
  bool finished = false;

  Impl() {
    for (auto &line : ram) line.fill(0xFF);
  }

  void note(std::uint64_t t, std::string text) { out.note(t, std::move(text)); }

  void set_busy_edge(std::uint64_t t, int level) {
    if (busy_stuck) return;
    out.busy_edge(t, level);
  }

  // Ends the running power-on or refresh at its end time.
  void complete_run() {
    running = false;
    set_busy_edge(run_end_us, 0);
    if (running_kind == Sequence::Full || running_kind == Sequence::Partial) {
      check.stale_ram(count_stale(), run_end_us, fed ? fed - 1 : 0);
      const Picture before = shown;
      shown = visible();
      Frame f;
      f.t_us = run_end_us;
      f.kind = running_kind == Sequence::Full ? RefreshKind::Full : RefreshKind::Partial;
      f.waveform = waveform;
      f.picture = shown;
      f.number = out.frame_count() + 1;
      out.history().refresh_done(f, before);
      out.add_frame(f);
      note(run_end_us, std::string("refresh done: ") + refresh_name(f.kind) + ", waveform " +
                           waveform_name(f.waveform) + ", frame " + std::to_string(out.frame_count()));
    } else if (running_kind == Sequence::PowerOff) {
      powered = false;
      analog = false;
      out.history().power(run_end_us, false);
      note(run_end_us, "power-off done");
    } else {
      powered = true;
      analog = true;
      out.history().power(run_end_us, true);
      note(run_end_us, "power-on done");
    }
    if (running_kind == Sequence::Full) analog = false;
  }

  int count_stale() const {
    int n = 0;
    for (const auto &line : stale)
      for (bool b : line) n += b;
    return n;
  }

  void enter_deep_sleep(std::uint64_t t) {
    asleep = true;
    analog = false;
    out.history().sleep(t, true);
    for (auto &line : stale) line.fill(true);
    note(t, "deep sleep: only a reset wakes the controller");
  }

  void advance(std::uint64_t t) {
    if (running && run_end_us <= t) complete_run();
    if (t > now_us) now_us = t;
  }

  bool is_working(std::uint64_t t) const { return running && t < run_end_us; }

  Picture visible() const {
    Picture p;
    for (int line = 0; line < kVisibleLines; ++line)
      for (int x = 0; x < kVisibleXBytes; ++x) p.bytes[line][x] = ram[line][x];
    return p;
  }

  void flush_orphans() {
    const Checker::Run run = check.end_data_without_command();
    if (run.bytes) note(run.t_us, "data without command: " + std::to_string(run.bytes) + " bytes");
  }

  // --- command groups -------------------------------------------------

  void close_group() {
    if (!in_group) return;
    in_group = false;
    const CommandInfo *info = find_command(command);
    if (!info) {
      note(group_t_us, hex2(command) + " unknown command, " + std::to_string(params.size()) + " bytes");
      return;
    }
    check.parameter_count(*info, params.size(), group_t_us, group_event);
    apply(*info);
  }

  // A parameter byte or the missing old value.
  int param(std::size_t i, int old) const { return i < params.size() ? params[i] : old; }

  // A closed group: the state it sets, then its line in the log.
  void apply(const CommandInfo &info) {
    if (info.code == 0x20 || info.code == 0xFF) return;  // acted on at the command byte
    if (info.code == 0x24) {
      note(group_t_us, group_words(info));
      check.ram_group(ram_bytes, ram_busy_bytes, ram_outside, outside_first, group_t_us, group_event);
      return;
    }
    set_registers(info);
    note(group_t_us, group_words(info));
    if (info.code == 0x10 && !params.empty() && (params[0] & 0x01)) enter_deep_sleep(group_t_us);
  }

  // The register a group writes, and the state it stands for.
  void set_registers(const CommandInfo &info) {
    if (!params.empty()) {
      auto &r = regs[info.code];
      if (r.size() < params.size()) r.resize(params.size());
      std::copy(params.begin(), params.end(), r.begin());
    }
    switch (info.code) {
      case 0x32:
        waveform = waveform_of(params);
        return;
      case 0x44:
        window.x_start = param(0, window.x_start);
        window.x_end = param(1, window.x_end);
        return;
      case 0x45:
        window.y_start = param(0, window.y_start & 0xFF) | (param(1, window.y_start >> 8) << 8);
        window.y_end = param(2, window.y_end & 0xFF) | (param(3, window.y_end >> 8) << 8);
        return;
      case 0x4E:
        pointer.x = param(0, pointer.x);
        return;
      case 0x4F:
        pointer.y = param(0, pointer.y & 0xFF) | (param(1, pointer.y >> 8) << 8);
        return;
      case 0x22:
        if (!params.empty()) sequence = sequence_of(params[0]);
        return;
      default:
        return;
    }
  }

  // A closed group's line in the log, from the state it left.
  std::string group_words(const CommandInfo &info) const {
    const std::string head = hex2(info.code) + " " + info.name;
    switch (info.code) {
      case 0x24: {
        std::string s = head + " " + std::to_string(ram_bytes) + " bytes";
        if (ram_bytes) s += " from X " + std::to_string(ram_first.x) + " line " + std::to_string(ram_first.y);
        return s;
      }
      case 0x32:
        return head + " " + std::to_string(params.size()) + " bytes: " + waveform_name(waveform);
      case 0x44:
        return head + " " + std::to_string(window.x_start) + ".." + std::to_string(window.x_end);
      case 0x45:
        return head + " " + std::to_string(window.y_start) + ".." + std::to_string(window.y_end);
      case 0x4E:
        return head + " " + std::to_string(pointer.x);
      case 0x4F:
        return head + " " + std::to_string(pointer.y);
      case 0x11: {
        const std::uint8_t m = entry_mode();
        char t[64];
        std::snprintf(t, sizeof t, " %02X (X%c, Y%c, %s first)", m, (m & 1) ? '+' : '-', (m & 2) ? '+' : '-',
                      (m & 4) ? "Y" : "X");
        return head + t;
      }
      case 0x22:
        return head + " " + hex_bytes(params) + " (" +
               sequence_words(sequence_of(params.empty() ? 0 : params[0])) + ")";
      default:
        return head + " " + hex_bytes(params);
    }
  }

  std::uint8_t entry_mode() const {
    auto it = regs.find(0x11);
    return it == regs.end() || it->second.empty() ? kEntryModeAfterReset : it->second[0];
  }

  // Master activation: starts what 0x22 selected.
  void activate(std::uint64_t t, std::size_t ev) {
    std::string s = "0x20 master activation: ";
    if (is_working(t)) {
      check.command_while_busy(0x20, t, ev);
      note(t, s + "ignored, busy");
      return;
    }
    if (sequence == Sequence::None || sequence == Sequence::Unknown) {
      check.no_update_sequence(sequence == Sequence::None, t, ev);
      note(t, s + "nothing to run");
      return;
    }
    const std::uint32_t dur = sequence == Sequence::Full       ? timing.full_us
                              : sequence == Sequence::Partial  ? timing.partial_us
                              : sequence == Sequence::PowerOff ? timing.power_off_us
                                                               : timing.power_on_us;
    const char *what = sequence_words(sequence);
    check.refresh_start(sequence, what, waveform, analog, t, ev);
    if (sequence == Sequence::Full || sequence == Sequence::Partial) out.history().refresh_started(t);
    running = true;
    running_kind = sequence;
    run_end_us = t + dur;
    set_busy_edge(t, 1);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", dur / 1000.0);
    note(t, s + what + ", BUSY for " + ms + " ms");
    if (dur == 0) complete_run();
  }

  void reset(std::uint64_t t, std::size_t ev) {
    close_group();
    flush_orphans();
    check.end_asleep_bytes();
    if (asleep) {
      asleep = false;
      out.history().sleep(t, false);
      note(t, "reset wakes the controller from deep sleep");
    }
    if (running) {
      running = false;
      set_busy_edge(t, 0);
      if (running_kind == Sequence::Full || running_kind == Sequence::Partial)
        check.reset_during_refresh(t, ev);
    }
    regs.clear();
    waveform = Waveform::None;
    window = Window{};
    pointer = Pointer{};
    sequence = Sequence::None;
    note(t, "RST low: reset");
  }

  // --- RAM data -------------------------------------------------------

  static int step(int v, int start, int end, bool inc, int mask, bool &wrapped) {
    wrapped = false;
    if (v == end) {
      wrapped = true;
      return start;
    }
    return (inc ? v + 1 : v - 1) & mask;
  }

  void ram_byte(std::uint8_t b, std::uint64_t t) {
    if (ram_bytes == 0) ram_first = pointer;
    ++ram_bytes;
    if (is_working(t)) ++ram_busy_bytes;
    if (pointer.x < kRamXBytes && pointer.y < kRamLines) {
      const bool changed = ram[pointer.y][pointer.x] != b;
      ram[pointer.y][pointer.x] = b;
      if (pointer.x < kVisibleXBytes && pointer.y < kVisibleLines) {
        stale[pointer.y][pointer.x] = false;
        out.history().ram_written(pointer.x, pointer.y, changed);
      }
    } else {
      if (ram_outside == 0) outside_first = pointer;
      ++ram_outside;
    }
    std::uint8_t m = entry_mode();
    bool x_inc = m & 1, y_inc = m & 2, y_first = m & 4;
    bool wrapped = false;
    if (!y_first) {
      pointer.x = step(pointer.x, window.x_start, window.x_end, x_inc, 0xFF, wrapped);
      if (wrapped) pointer.y = step(pointer.y, window.y_start, window.y_end, y_inc, 0xFFFF, wrapped);
    } else {
      pointer.y = step(pointer.y, window.y_start, window.y_end, y_inc, 0xFFFF, wrapped);
      if (wrapped) pointer.x = step(pointer.x, window.x_start, window.x_end, x_inc, 0xFF, wrapped);
    }
  }

  // --- the wire -------------------------------------------------------

  void spi(std::uint8_t b, std::uint64_t t, std::size_t ev) {
    out.history().spi_byte();
    if (!rst) {
      check.byte_during_reset(b, t, ev);
      return;
    }
    if (cs) {
      check.byte_with_cs_high(b, t, ev);
      return;
    }
    if (asleep) {
      check.byte_while_asleep(t, ev);  // ignored
      return;
    }
    if (dc == 0) {
      close_group();
      flush_orphans();
      in_group = true;
      command = b;
      params.clear();
      group_t_us = t;
      group_event = ev;
      ram_bytes = ram_busy_bytes = ram_outside = 0;
      out.history().group_begin(t, b);
      if (b == 0x24) out.history().ram_group_begin();
      const CommandInfo *info = find_command(b);
      command_known = info != nullptr;
      if (!info) check.unknown_command(b, t, ev);
      if ((b == 0x22 || b == 0x10) && is_working(t)) check.command_while_busy(b, t, ev);
      if (b == 0x20) activate(t, ev);
      if (b == 0xFF) note(t, "0xFF end of request");
      return;
    }
    // DC high (or never driven: taken as data).
    if (!in_group) {
      check.data_without_command(t, ev);
      return;
    }
    out.history().group_byte(t);
    if (!command_known) {
      if (params.size() < 256) params.push_back(b);
      return;
    }
    if (command == 0x24) {
      ram_byte(b, t);
      return;
    }
    if (command == 0x10 && params.empty()) {
      params.push_back(b);
      close_group();  // deep sleep begins with its parameter
      return;
    }
    // Parameters beyond what the command takes are only counted; keep a bound.
    if (params.size() < 256) params.push_back(b);
  }

  void feed(const wire::Event &in) {
    std::size_t ev = fed++;
    wire::Event e = in;
    if (e.t_us < now_us) {
      check.time_backwards(e.t_us, ev, now_us);
      e.t_us = now_us;
    }
    advance(e.t_us);
    switch (e.kind) {
      case wire::Kind::Rst: {
        int level = e.value ? 1 : 0;
        if (rst && !level) reset(e.t_us, ev);
        if (!rst && level) note(e.t_us, "RST high: running");
        rst = level;
        break;
      }
      case wire::Kind::Dc:
        dc = e.value ? 1 : 0;
        break;
      case wire::Kind::Cs:
        cs = e.value ? 1 : 0;
        break;
      case wire::Kind::Spi:
        spi(static_cast<std::uint8_t>(e.value), e.t_us, ev);
        break;
      case wire::Kind::Busy:
      case wire::Kind::Delay:
        break;
    }
  }
};

Panel::Panel(Timing timing, bool busy_stuck) : impl_(std::make_unique<Impl>()) {
  impl_->timing = timing;
  impl_->busy_stuck = busy_stuck;
  if (busy_stuck) impl_->out.busy_edge(0, 1);
}
Panel::~Panel() = default;
Panel::Panel(const Panel &other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Panel &Panel::operator=(const Panel &other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
Panel::Panel(Panel &&other) noexcept = default;
Panel &Panel::operator=(Panel &&other) noexcept = default;

void Panel::feed(const wire::Event &e) { impl_->feed(e); }
void Panel::advance_to(std::uint64_t t_us) { impl_->advance(t_us); }

void Panel::finish(std::uint64_t t_us) {
  impl_->advance(t_us);
  impl_->close_group();
  impl_->flush_orphans();
  impl_->check.end_asleep_bytes();
  if (impl_->running) impl_->advance(impl_->run_end_us);
  if (impl_->powered && !impl_->finished)
    impl_->check.left_powered(impl_->now_us, impl_->fed ? impl_->fed - 1 : 0);
  impl_->finished = true;
}

int Panel::busy(std::uint64_t t_us) const {
  if (impl_->busy_stuck) return 1;
  // The level at t_us from the edges so far; a run still going counts until its end.
  const auto &edges = impl_->out.busy_edges();
  auto it = std::upper_bound(edges.begin(), edges.end(), t_us,
                             [](std::uint64_t t, const BusyEdge &e) { return t < e.t_us; });
  int level = it == edges.begin() ? 0 : std::prev(it)->level;
  if (level && impl_->running && t_us >= impl_->run_end_us) level = 0;
  return level;
}
bool Panel::working(std::uint64_t t_us) const { return impl_->is_working(t_us); }
const std::vector<Frame> &Panel::frames() const { return impl_->out.frames(); }
std::size_t Panel::frame_count() const { return impl_->out.frame_count(); }
void Panel::on_frame(FrameSink sink) { impl_->out.on_frame(std::move(sink)); }
void Panel::keep_frames(std::size_t first, std::size_t last) { impl_->out.keep_frames(first, last); }
std::size_t Panel::warning_count() const { return impl_->check.count(); }
std::vector<std::pair<Check, std::size_t>> Panel::warnings_not_listed() const {
  return impl_->check.not_listed();
}
std::size_t Panel::log_lines_not_kept() const { return impl_->out.log_lines_dropped(); }
const Picture &Panel::shown() const { return impl_->shown; }
Picture Panel::visible_ram() const { return impl_->visible(); }
std::uint8_t Panel::ram(int xbyte, int line) const {
  if (xbyte < 0 || xbyte >= kRamXBytes || line < 0 || line >= kRamLines) return 0;
  return impl_->ram[line][xbyte];
}
std::optional<std::vector<std::uint8_t>> Panel::reg(std::uint8_t command) const {
  auto it = impl_->regs.find(command);
  if (it == impl_->regs.end()) return std::nullopt;
  return it->second;
}
std::uint8_t Panel::entry_mode() const { return impl_->entry_mode(); }
Waveform Panel::waveform() const { return impl_->waveform; }
Window Panel::window() const { return impl_->window; }
Pointer Panel::pointer() const { return impl_->pointer; }
const Timing &Panel::timing() const { return impl_->timing; }
bool Panel::busy_stuck() const { return impl_->busy_stuck; }
bool Panel::powered() const { return impl_->powered; }
bool Panel::asleep() const { return impl_->asleep; }
int Panel::stale_ram_bytes() const { return impl_->count_stale(); }
const std::vector<Warning> &Panel::warnings() const { return impl_->check.warnings(); }
const std::vector<Warning> &Panel::end_warnings() const { return impl_->check.end_warnings(); }
std::vector<Warning> Panel::all_warnings() const {
  std::vector<Warning> all = warnings();
  all.insert(all.end(), end_warnings().begin(), end_warnings().end());
  return all;
}
const std::vector<LogLine> &Panel::log() const { return impl_->out.log(); }
const std::vector<BusyEdge> &Panel::busy_edges() const { return impl_->out.busy_edges(); }
const History &Panel::history() const { return impl_->out.history(); }
std::size_t Panel::events_fed() const { return impl_->fed; }
void Panel::warn(Check check, std::uint64_t t_us, std::size_t event_index, std::string text) {
  impl_->check.warn(check, t_us, event_index, std::move(text));
}

LastingState Panel::lasting_state() const {
  LastingState s;
  s.ram = impl_->ram;
  s.shown = impl_->shown;
  s.rst = impl_->rst;
  s.dc = impl_->dc;
  s.cs = impl_->cs;
  s.regs = impl_->regs;
  s.waveform = impl_->waveform;
  s.window = impl_->window;
  s.pointer = impl_->pointer;
  s.powered = impl_->powered;
  s.asleep = impl_->asleep;
  s.stale = impl_->stale;
  return s;
}

void Panel::resume(const LastingState &s) {
  auto fresh = std::make_unique<Impl>();
  fresh->timing = impl_->timing;
  fresh->busy_stuck = impl_->busy_stuck;
  // Where this run's frames go and how many it keeps are the run's, not the panel's.
  fresh->out.take_frame_settings(impl_->out);
  if (fresh->busy_stuck) fresh->out.busy_edge(0, 1);
  fresh->ram = s.ram;
  fresh->shown = s.shown;
  fresh->rst = s.rst;
  fresh->dc = s.dc;
  fresh->cs = s.cs;
  fresh->regs = s.regs;
  fresh->waveform = s.waveform;
  fresh->window = s.window;
  fresh->pointer = s.pointer;
  fresh->powered = s.powered;
  // Not kept in the lasting state: a controller left powered is taken as
  // ready for a partial refresh.
  fresh->analog = s.powered && !s.asleep;
  fresh->asleep = s.asleep;
  fresh->stale = s.stale;
  fresh->out.history().power(0, s.powered);
  fresh->out.history().sleep(0, s.asleep);
  // What 0x22 selected for the next 0x20 is kept with the registers.
  auto seq = s.regs.find(0x22);
  if (seq != s.regs.end() && !seq->second.empty()) fresh->sequence = sequence_of(seq->second[0]);
  impl_ = std::move(fresh);
}

Panel replay(const wire::Recording &r, Timing timing, bool check_busy) {
  Panel p(timing, r.header.busy_stuck);
  std::size_t mismatches = 0, first = 0;
  std::uint64_t first_t = 0;
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    const auto &e = r.events[i];
    if (check_busy && e.kind == wire::Kind::Busy) {
      p.advance_to(e.t_us);
      if ((e.value ? 1 : 0) != p.busy(e.t_us)) {
        if (!mismatches++) {
          first = i;
          first_t = e.t_us;
        }
      }
    }
    p.feed(e);
  }
  if (mismatches)
    p.warn(Check::BusySampleMismatch, first_t, first,
           std::to_string(mismatches) +
               " BUSY sample(s) differ from the level the model drove, first at event " +
               std::to_string(first));
  p.finish(r.events.empty() ? 0 : r.events.back().t_us);
  return p;
}

}  // namespace inkpanel::panel
