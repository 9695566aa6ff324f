// The controller model behind the virtual panel. It follows the wire one
// event at a time: DC frames command groups, parameter bytes are kept per
// command, 0x24 data goes into RAM through the window and pointer, and
// 0x22 + 0x20 start power-on or a refresh that holds BUSY high for a time.
#include "sim/panel/panel.h"

#include "sim/panel/state.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>

namespace inkpanel::panel {

// close_group's 0x32 handling compares the received table with this one byte for byte. All 29
// bytes must match to be named Full; a single different byte makes it Other.
const std::array<std::uint8_t, 29> kWaveformFull = {
    0x22, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x01, 0x00, 0x00, 0x00, 0x00,
};
// The counterpart for Partial. It only names the loaded table: which kind of refresh runs is
// chosen by 0x22, so a full refresh with this table loaded is possible and is recorded that way.
const std::array<std::uint8_t, 29> kWaveformPartial = {
    0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

namespace {

// Bits 0 and 1 set make X and Y count up, and bit 2 clear moves X first. It holds until 0x11 has
// been given a parameter.
constexpr std::uint8_t kEntryModeAfterReset = 0x03;

// Parameter bytes each command takes; -1 = any number (RAM data).
struct CommandInfo {
  std::uint8_t code;
  int params;
  const char *name;
};
// A code missing here is reported as unknown and its bytes have no effect. The parameter count is
// only checked, not enforced: apply still runs when too few or too many bytes came.
constexpr CommandInfo kCommands[] = {
    {0x01, 3, "driver output control"},
    {0x0C, 3, "booster soft start"},
    {0x10, 1, "deep sleep mode"},
    {0x11, 1, "data entry mode"},
    {0x20, 0, "master activation"},
    {0x22, 1, "display update sequence"},
    {0x24, -1, "RAM write"},
    {0x2C, 1, "VCOM voltage"},
    {0x32, 29, "waveform table"},
    {0x3A, 1, "dummy line period"},
    {0x3B, 1, "gate line width"},
    {0x44, 2, "RAM X window"},
    {0x45, 4, "RAM Y window"},
    {0x4E, 1, "RAM X pointer"},
    {0x4F, 2, "RAM Y pointer"},
    {0xFF, 0, "end of request"},
};

const CommandInfo *find_command(std::uint8_t code) {
  for (const auto &c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

// What 0x22 selects for the next 0x20.
enum class Sequence { None, PowerOn, PowerOff, Full, Partial, Unknown };

// Only these exact values are recognised; the bits are not interpreted one by one. Anything else
// becomes Unknown, which activate refuses to run.
Sequence sequence_of(std::uint8_t v) {
  switch (v) {
    case 0xC0:
      return Sequence::PowerOn;
    case 0x03:
      return Sequence::PowerOff;
    case 0xC7:
      return Sequence::Full;
    case 0x04:
      return Sequence::Partial;
    default:
      return Sequence::Unknown;
  }
}

// Shows at most max bytes and marks the rest with dots, so nine bytes print as eight and " ...".
// An empty list gives an empty string.
std::string hex_bytes(const std::vector<std::uint8_t> &b, std::size_t max = 8) {
  std::string s;
  char t[8];
  for (std::size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", static_cast<unsigned>(b[i]));
    s += t;
  }
  if (b.size() > max) s += " ...";
  return s;
}

std::string hex2(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", v & 0xFFu);
  return t;
}

}  // namespace

const char *waveform_name(Waveform w) {
  switch (w) {
    case Waveform::None:
      return "none";
    case Waveform::Full:
      return "full";
    case Waveform::Partial:
      return "partial";
    case Waveform::Other:
      return "other";
  }
  return "?";
}

const char *command_name(std::uint8_t code) {
  const CommandInfo *c = find_command(code);
  return c ? c->name : nullptr;
}

const char *refresh_name(RefreshKind k) { return k == RefreshKind::Full ? "full" : "partial"; }

const char *check_name(Check c) {
  switch (c) {
    case Check::DataWithoutCommand:
      return "data without command";
    case Check::UnknownCommand:
      return "unknown command";
    case Check::ParameterCount:
      return "parameter count";
    case Check::NoWaveform:
      return "no waveform";
    case Check::RamWriteWhileBusy:
      return "RAM write while busy";
    case Check::OutsideRam:
      return "outside RAM";
    case Check::CommandWhileBusy:
      return "command while busy";
    case Check::NoUpdateSequence:
      return "no update sequence";
    case Check::ByteDuringReset:
      return "byte during reset";
    case Check::ByteWithCsHigh:
      return "byte with CS high";
    case Check::ResetDuringRefresh:
      return "reset during refresh";
    case Check::BusySampleMismatch:
      return "BUSY sample mismatch";
    case Check::TimeBackwards:
      return "time backwards";
    case Check::ByteWhileAsleep:
      return "byte while asleep";
    case Check::StaleRam:
      return "stale RAM shown";
    case Check::LeftPowered:
      return "left powered";
    case Check::PartialUnpowered:
      return "partial refresh unpowered";
  }
  return "?";
}

// The leftmost pixel is the highest bit of its byte and a set bit is white. For x = 10 the byte is
// 10 >> 3 = 1 and the bit is 0x80 >> 2 = 0x20. Coordinates are not checked.
void Picture::set(int x, int line, bool is_white) {
  std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
  if (is_white)
    bytes[line][x >> 3] |= bit;
  else
    bytes[line][x >> 3] &= static_cast<std::uint8_t>(~bit);
}

// Compares pixels up to kVisibleWidth rather than whole bytes, so bits beyond the visible width do
// not count as differences.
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

// The whole state of the model. Events enter through feed, which moves time on with advance and
// passes SPI bytes to spi; that opens and closes command groups, whose effect comes from apply,
// ram_byte or activate. A refresh started by activate becomes a frame only in complete_run, once
// time reaches run_end_us. All members can be copied, which Panel's copy operations rely on.
struct Panel::Impl {
  Timing timing;
  bool busy_stuck = false;

  // Without an initialiser here: the constructor fills it with 0xFF, which is white. Neither reset
  // nor deep sleep changes the bytes.
  std::array<std::array<std::uint8_t, kRamXBytes>, kRamLines> ram;
  Picture shown = Picture::all_white();
  std::vector<Frame> frames;
  std::vector<Warning> warnings;
  std::vector<LogLine> log;
  std::vector<BusyEdge> edges;
  History history;  // the report's record of the run

  // Bounds on what a long or hostile stream makes the model hold.
  std::size_t frame_count = 0;
  FrameSink frame_sink;
  // These defaults keep every frame in memory, as the count never reaches keep_first.
  std::size_t keep_first = std::numeric_limits<std::size_t>::max(), keep_last = 0;
  std::map<Check, std::size_t> warnings_by_check;  // raised, listed or not
  std::size_t log_lines_dropped = 0;

  // Lines.
  int rst = 1;
  // Stays -1 until the first DC event; spi takes only 0 as command, so bytes before that event
  // count as data.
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
  // Set apart from sequence because a new 0x22 may change the selection while the run started
  // earlier is still going.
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
  // Data with no command.
  std::size_t orphan_bytes = 0;
  std::uint64_t orphan_t_us = 0;
  std::size_t orphan_event = 0;

  std::uint64_t now_us = 0;
  std::size_t fed = 0;

  // Power and deep sleep. Reset wakes the controller but keeps the booster state.
  bool powered = false;
  // Clock and analog enabled: the sequence 0xC0 turns them on, 0xC7 turns them
  // on for its refresh and off again at its end, 0x03 turns them off. A
  // partial refresh (0x04, display only) needs them on.
  bool analog = false;
  bool asleep = false;
  std::size_t asleep_bytes = 0;  // ignored since deep sleep began, warned at wake or end
  std::uint64_t asleep_t_us = 0;
  std::size_t asleep_event = 0;
  // One mark per visible RAM byte: set for all by deep sleep, cleared one at a time when ram_byte
  // writes there. A reset leaves the marks, as waking up does not bring the contents back.
  std::array<std::array<bool, kVisibleXBytes>, kVisibleLines> stale{};
  bool finished = false;
  std::vector<Warning> end_warnings;  // about the state the run ends in (left powered)

  Impl() {
    for (auto &line : ram) line.fill(0xFF);
  }

  // Counts before it looks at the limit, so warning_count stays exact while the list stays short.
  // The limit is per check, which keeps one noisy check from crowding out the others.
  void warn(Check c, std::uint64_t t, std::size_t ev, std::string text) {
    if (++warnings_by_check[c] > kWarningsListedPerCheck) return;
    warnings.push_back({t, ev, c, std::move(text)});
  }
  void note(std::uint64_t t, std::string text) {
    if (log.size() >= kLogLinesKept) {
      ++log_lines_dropped;
      return;
    }
    log.push_back({t, std::move(text)});
  }

  // A finished refresh: numbered, handed to the sink, kept within bounds.
  void add_frame(Frame f) {
    // The number counts all refreshes, not those kept, and the sink sees every one of them before
    // any is dropped from memory.
    f.number = ++frame_count;
    if (frame_sink) frame_sink(f);
    if (frames.size() < keep_first) {
      frames.push_back(std::move(f));
      return;
    }
    if (keep_last == 0) return;
    // Drops the oldest of the late frames and leaves the first ones alone. With keep_first 2 and
    // keep_last 2, memory holds 1, 2, 3, 4 when frame 5 arrives; index 2, frame 3, goes, and 1, 2,
    // 4, 5 remain.
    if (frames.size() >= keep_first + keep_last)
      frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(keep_first));
    frames.push_back(std::move(f));
  }

  // A stuck BUSY line has its one edge from the start, so the model's own edges are left out.
  void set_busy_edge(std::uint64_t t, int level) {
    if (busy_stuck) return;
    edges.push_back({t, level});
  }

  // Ends the running power-on or refresh at its end time.
  void complete_run() {
    running = false;
    set_busy_edge(run_end_us, 0);
    if (running_kind == Sequence::Full || running_kind == Sequence::Partial) {
      check_stale();
      const Picture before = shown;
      shown = visible();
      Frame f;
      f.t_us = run_end_us;
      f.kind = running_kind == Sequence::Full ? RefreshKind::Full : RefreshKind::Partial;
      f.waveform = waveform;
      f.picture = shown;
      // history.refresh_done runs before add_frame gives out the number, so the same number is
      // worked out in advance.
      f.number = frame_count + 1;
      history.refresh_done(f, before);
      add_frame(f);
      note(run_end_us, std::string("refresh done: ") + refresh_name(f.kind) + ", waveform " +
                           waveform_name(f.waveform) + ", frame " + std::to_string(frame_count));
    } else if (running_kind == Sequence::PowerOff) {
      powered = false;
      analog = false;
      history.power(run_end_us, false);
      note(run_end_us, "power-off done");
    } else {
      powered = true;
      analog = true;
      history.power(run_end_us, true);
      note(run_end_us, "power-on done");
    }
    // A full refresh leaves clock and analog off, so a partial one after it needs another power-on
    // or activate warns.
    if (running_kind == Sequence::Full) analog = false;
  }

  int count_stale() const {
    int n = 0;
    for (const auto &line : stale)
      for (bool b : line) n += b;
    return n;
  }

  void check_stale() {
    const int n = count_stale();
    // Only warns; the refresh still shows the bytes. feed has already counted the current event,
    // hence fed - 1 for its index. The marks stay, so the next refresh warns again unless the
    // bytes are rewritten.
    if (n)
      warn(Check::StaleRam, run_end_us, fed ? fed - 1 : 0,
           "refresh shows " + std::to_string(n) + " RAM byte(s) not rewritten since deep sleep");
  }

  void enter_deep_sleep(std::uint64_t t) {
    asleep = true;
    analog = false;
    history.sleep(t, true);
    for (auto &line : stale) line.fill(true);
    note(t, "deep sleep: only a reset wakes the controller");
  }

  // One warning stands for all bytes ignored during a sleep, placed at the first of them. Setting
  // the count to 0 lets the next sleep start afresh and makes a second call harmless.
  void flush_asleep() {
    if (!asleep_bytes) return;
    warn(Check::ByteWhileAsleep, asleep_t_us, asleep_event,
         std::to_string(asleep_bytes) + " SPI byte(s) while in deep sleep, ignored");
    asleep_bytes = 0;
  }

  void advance(std::uint64_t t) {
    // A run that ends exactly at t is completed, so an event at that time already finds the
    // controller idle. is_working draws the same line with t < run_end_us.
    if (running && run_end_us <= t) complete_run();
    // The clock only moves forward; feed uses it to spot events that go back in time.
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
    if (!orphan_bytes) return;
    warn(Check::DataWithoutCommand, orphan_t_us, orphan_event,
         std::to_string(orphan_bytes) + " data byte(s) with no command since reset");
    note(orphan_t_us, "data without command: " + std::to_string(orphan_bytes) + " bytes");
    orphan_bytes = 0;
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
    if (info->params >= 0 && static_cast<int>(params.size()) != info->params) {
      warn(Check::ParameterCount, group_t_us, group_event,
           hex2(command) + " " + info->name + " takes " + std::to_string(info->params) +
               " parameter byte(s), got " + std::to_string(params.size()));
    }
    apply(*info);
  }

  // A parameter byte or the missing old value.
  int param(std::size_t i, int old) const { return i < params.size() ? params[i] : old; }

  void apply(const CommandInfo &info) {
    const std::string head = hex2(info.code) + " " + info.name;
    switch (info.code) {
      // The bytes are already in RAM, stored by ram_byte; what is left is to log the group and to
      // sum up its busy and dropped bytes in one warning each.
      case 0x24: {
        std::string s = head + " " + std::to_string(ram_bytes) + " bytes";
        if (ram_bytes) s += " from X " + std::to_string(ram_first.x) + " line " + std::to_string(ram_first.y);
        note(group_t_us, s);
        if (ram_busy_bytes)
          warn(Check::RamWriteWhileBusy, group_t_us, group_event,
               std::to_string(ram_busy_bytes) + " of " + std::to_string(ram_bytes) +
                   " RAM byte(s) written while the controller was busy");
        if (ram_outside)
          warn(Check::OutsideRam, group_t_us, group_event,
               std::to_string(ram_outside) + " RAM byte(s) outside RAM dropped, first at X " +
                   std::to_string(outside_first.x) + " line " + std::to_string(outside_first.y));
        return;
      }
      case 0x20:
      case 0xFF:
        return;  // acted on at the command byte
      default:
        break;
    }
    if (!params.empty()) {
      auto &r = regs[info.code];
      // Grows but never shrinks, so the copy has room and a shorter command leaves the later bytes
      // of an earlier one in place. This must come before the switch below, since entry_mode reads
      // 0x11 back from regs.
      if (r.size() < params.size()) r.resize(params.size());
      std::copy(params.begin(), params.end(), r.begin());
    }
    switch (info.code) {
      case 0x32: {
        Waveform w = Waveform::Other;
        // The length is checked first because std::equal reads as many bytes from the table as
        // there are parameters, and the tables hold 29.
        if (params.size() == 29) {
          if (std::equal(params.begin(), params.end(), kWaveformFull.begin()))
            w = Waveform::Full;
          else if (std::equal(params.begin(), params.end(), kWaveformPartial.begin()))
            w = Waveform::Partial;
        }
        waveform = w;
        note(group_t_us, head + " " + std::to_string(params.size()) + " bytes: " + waveform_name(w));
        return;
      }
      case 0x44:
        window.x_start = param(0, window.x_start);
        window.x_end = param(1, window.x_end);
        note(group_t_us, head + " " + std::to_string(window.x_start) + ".." + std::to_string(window.x_end));
        return;
      case 0x45:
        // Low byte first: 0x27 then 0x01 gives 0x27 | 0x100 = 295. A missing byte keeps its half
        // of the old value.
        window.y_start = param(0, window.y_start & 0xFF) | (param(1, window.y_start >> 8) << 8);
        window.y_end = param(2, window.y_end & 0xFF) | (param(3, window.y_end >> 8) << 8);
        note(group_t_us, head + " " + std::to_string(window.y_start) + ".." + std::to_string(window.y_end));
        return;
      case 0x4E:
        pointer.x = param(0, pointer.x);
        note(group_t_us, head + " " + std::to_string(pointer.x));
        return;
      case 0x4F:
        pointer.y = param(0, pointer.y & 0xFF) | (param(1, pointer.y >> 8) << 8);
        note(group_t_us, head + " " + std::to_string(pointer.y));
        return;
      case 0x11: {
        std::uint8_t m = entry_mode();
        char t[64];
        std::snprintf(t, sizeof t, " %02X (X%c, Y%c, %s first)", m, (m & 1) ? '+' : '-', (m & 2) ? '+' : '-',
                      (m & 4) ? "Y" : "X");
        note(group_t_us, head + t);
        return;
      }
      case 0x10:
        note(group_t_us, head + " " + hex_bytes(params));
        // Bit 0 of the parameter decides; with it clear the command is logged and the controller
        // stays awake.
        if (!params.empty() && (params[0] & 0x01)) enter_deep_sleep(group_t_us);
        return;
      case 0x22: {
        std::uint8_t v = params.empty() ? 0 : params[0];
        // With no parameter the earlier selection stands; the 0 in v then serves only the log
        // text.
        sequence = params.empty() ? sequence : sequence_of(v);
        const char *what = "unknown";
        switch (sequence_of(v)) {
          case Sequence::PowerOn:
            what = "power-on";
            break;
          case Sequence::Full:
            what = "full refresh";
            break;
          case Sequence::Partial:
            what = "partial refresh";
            break;
          case Sequence::PowerOff:
            what = "power off";
            break;
          default:
            break;
        }
        note(group_t_us, head + " " + hex_bytes(params) + " (" + what + ")");
        return;
      }
      default:
        note(group_t_us, head + " " + hex_bytes(params));
        return;
    }
  }

  std::uint8_t entry_mode() const {
    auto it = regs.find(0x11);
    return it == regs.end() || it->second.empty() ? kEntryModeAfterReset : it->second[0];
  }

  // Master activation: starts what 0x22 selected.
  void activate(std::uint64_t t, std::size_t ev) {
    std::string s = "0x20 master activation: ";
    // An activation during a run is dropped, not queued, and the run's end time does not move.
    if (is_working(t)) {
      warn(Check::CommandWhileBusy, t, ev, "0x20 master activation while the controller is busy");
      note(t, s + "ignored, busy");
      return;
    }
    if (sequence == Sequence::None || sequence == Sequence::Unknown) {
      warn(Check::NoUpdateSequence, t, ev,
           sequence == Sequence::None ? "0x20 master activation with no 0x22 sequence since reset"
                                      : "0x20 master activation with an unknown 0x22 sequence");
      note(t, s + "nothing to run");
      return;
    }
    std::uint32_t dur = timing.power_on_us;
    const char *what = "power-on";
    if (sequence == Sequence::Full) {
      dur = timing.full_us;
      what = "full refresh";
    } else if (sequence == Sequence::Partial) {
      dur = timing.partial_us;
      what = "partial refresh";
    } else if (sequence == Sequence::PowerOff) {
      dur = timing.power_off_us;
      what = "power off";
    }
    // This and the next check only warn. The refresh still runs and produces its frame, which
    // records the waveform in force when it ends.
    if ((sequence == Sequence::Full || sequence == Sequence::Partial) && waveform == Waveform::None)
      warn(Check::NoWaveform, t, ev, std::string(what) + " with no waveform table loaded");
    if (sequence == Sequence::Partial && !analog)
      warn(Check::PartialUnpowered, t, ev,
           "partial refresh (0x22 0x04, display only) with clock and analog off: no power-on (0xC0) since "
           "the last full refresh (0xC7 ends with them off), power off or deep sleep");
    if (sequence == Sequence::Full || sequence == Sequence::Partial) history.refresh_started(t);
    running = true;
    running_kind = sequence;
    run_end_us = t + dur;
    set_busy_edge(t, 1);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", dur / 1000.0);
    note(t, s + what + ", BUSY for " + ms + " ms");
    // A zero duration ends at once instead of waiting for the next event. It comes after the log
    // line above, so the start is logged before the end.
    if (dur == 0) complete_run();
  }

  void reset(std::uint64_t t, std::size_t ev) {
    // The open group is closed while the registers still exist, so its command is checked and
    // logged as it would be without the reset. Stray and ignored bytes are reported here too,
    // before the state they belong to is gone.
    close_group();
    flush_orphans();
    flush_asleep();
    if (asleep) {
      asleep = false;
      history.sleep(t, false);
      note(t, "reset wakes the controller from deep sleep");
    }
    // The interrupted run never reaches complete_run: a refresh leaves the shown picture as it
    // was, and a power-on or power-off does not change the power state. BUSY drops at the reset
    // and not at the planned end.
    if (running) {
      running = false;
      set_busy_edge(t, 0);
      if (running_kind == Sequence::Full || running_kind == Sequence::Partial)
        warn(Check::ResetDuringRefresh, t, ev, "reset while a refresh ran: no frame");
    }
    // Registers, waveform, window, pointer and selected sequence go back to their defaults. RAM,
    // the shown picture, the stale marks and the power state are left as they are.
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
    // Only counted: a byte written during a run is still stored.
    if (is_working(t)) ++ram_busy_bytes;
    if (pointer.x < kRamXBytes && pointer.y < kRamLines) {
      const bool changed = ram[pointer.y][pointer.x] != b;
      ram[pointer.y][pointer.x] = b;
      if (pointer.x < kVisibleXBytes && pointer.y < kVisibleLines) {
        stale[pointer.y][pointer.x] = false;
        history.ram_written(pointer.x, pointer.y, changed);
      }
    } else {
      if (ram_outside == 0) outside_first = pointer;
      // The byte is dropped, yet the pointer still moves below, so the bytes after it land where
      // they would have anyway.
      ++ram_outside;
    }
    std::uint8_t m = entry_mode();
    bool x_inc = m & 1, y_inc = m & 2, y_first = m & 4;
    bool wrapped = false;
    if (!y_first) {
      pointer.x = step(pointer.x, window.x_start, window.x_end, x_inc, 0xFF, wrapped);
      // The second axis moves only when the first wraps, as in a row by row fill. After the last
      // byte of the window both are back at their start, and further data overwrites from there.
      // The last value of wrapped is not used.
      if (wrapped) pointer.y = step(pointer.y, window.y_start, window.y_end, y_inc, 0xFFFF, wrapped);
    } else {
      pointer.y = step(pointer.y, window.y_start, window.y_end, y_inc, 0xFFFF, wrapped);
      if (wrapped) pointer.x = step(pointer.x, window.x_start, window.x_end, x_inc, 0xFF, wrapped);
    }
  }

  // --- the wire -------------------------------------------------------

  void spi(std::uint8_t b, std::uint64_t t, std::size_t ev) {
    history.spi_byte();
    if (!rst) {
      warn(Check::ByteDuringReset, t, ev, "SPI byte " + hex2(b) + " while RST is low");
      return;
    }
    if (cs) {
      warn(Check::ByteWithCsHigh, t, ev, "SPI byte " + hex2(b) + " while CS is high");
      return;
    }
    if (asleep) {
      if (!asleep_bytes) {
        asleep_t_us = t;
        asleep_event = ev;
      }
      ++asleep_bytes;
      return;
    }
    if (dc == 0) {
      // Has to come before the group fields are overwritten, since the previous command is applied
      // from them. For 0x22 followed by 0x20 this is what sets the sequence before activate reads
      // it.
      close_group();
      flush_orphans();
      in_group = true;
      command = b;
      params.clear();
      group_t_us = t;
      group_event = ev;
      // Counters start over with each group, so apply's totals for 0x24 cover one RAM write only.
      ram_bytes = ram_busy_bytes = ram_outside = 0;
      history.group_begin(t, b);
      if (b == 0x24) history.ram_group_begin();
      const CommandInfo *info = find_command(b);
      command_known = info != nullptr;
      if (!info) warn(Check::UnknownCommand, t, ev, "unknown command " + hex2(b));
      if (b == 0x22 && is_working(t))
        warn(Check::CommandWhileBusy, t, ev, "0x22 display update sequence while the controller is busy");
      if (b == 0x10 && is_working(t))
        warn(Check::CommandWhileBusy, t, ev, "0x10 deep sleep while the controller is busy");
      if (b == 0x20) activate(t, ev);
      if (b == 0xFF) note(t, "0xFF end of request");
      return;
    }
    // DC high (or never driven: taken as data).
    if (!in_group) {
      if (!orphan_bytes) {
        orphan_t_us = t;
        orphan_event = ev;
      }
      ++orphan_bytes;
      return;
    }
    history.group_byte(t);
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
      // Waiting for the next command byte would not work: once asleep, spi ignores all bytes and
      // the group would stay open until a reset or finish.
      close_group();  // deep sleep begins with its parameter
      return;
    }
    // Parameters beyond what the command takes are only counted; keep a bound.
    if (params.size() < 256) params.push_back(b);
  }

  void feed(const wire::Event &in) {
    std::size_t ev = fed++;
    wire::Event e = in;
    // An event that goes back in time is reported with its own time and then treated as happening
    // now. The model's time therefore never decreases, which keeps the BUSY edges in order for
    // Panel::busy.
    if (e.t_us < now_us) {
      warn(Check::TimeBackwards, e.t_us, ev,
           "event at " + std::to_string(e.t_us) + " us after one at " + std::to_string(now_us) + " us");
      e.t_us = now_us;
    }
    // Comes before the event is handled, so a refresh due by now is finished first and a reset at
    // its end time does not cancel it.
    advance(e.t_us);
    switch (e.kind) {
      case wire::Kind::Rst: {
        int level = e.value ? 1 : 0;
        // Only a falling edge resets; a repeated low level does nothing.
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
      // These two change nothing in the model beyond moving its time. Comparing BUSY samples is
      // left to replay.
      case wire::Kind::Busy:
      case wire::Kind::Delay:
        break;
    }
  }
};

Panel::Panel(Timing timing, bool busy_stuck) : impl_(std::make_unique<Impl>()) {
  impl_->timing = timing;
  impl_->busy_stuck = busy_stuck;
  if (busy_stuck) impl_->edges.push_back({0, 1});
}
Panel::~Panel() = default;
// A full copy of the state, frame sink included, so feeding the copy hands its frames to a sink
// like the original's. The source must not have been moved from, as its impl_ is then null.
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
  impl_->flush_asleep();
  // A run still going is carried to its end even past t_us, so a refresh started just before the
  // recording stops still gives a frame.
  if (impl_->running) impl_->advance(impl_->run_end_us);
  // The finished flag keeps a second call from adding this again. It goes to end_warnings, which
  // warning_count leaves out, so a total has to add the two.
  if (impl_->powered && !impl_->finished)
    impl_->end_warnings.push_back(
        {impl_->now_us, impl_->fed ? impl_->fed - 1 : 0, Check::LeftPowered,
         "the recording ends with the panel powered up (no power off, no deep sleep)"});
  impl_->finished = true;
}

int Panel::busy(std::uint64_t t_us) const {
  if (impl_->busy_stuck) return 1;
  // The level at t_us from the edges so far; a run still going counts until its end.
  const auto &edges = impl_->edges;
  // Finds the first edge after t_us; the one before it gives the level, and with none before it
  // BUSY is low. Of two edges at the same time the later one counts.
  auto it = std::upper_bound(edges.begin(), edges.end(), t_us,
                             [](std::uint64_t t, const BusyEdge &e) { return t < e.t_us; });
  int level = it == edges.begin() ? 0 : std::prev(it)->level;
  // The falling edge is recorded only when the run completes, so a question about a time past the
  // planned end is answered here without changing the model.
  if (level && impl_->running && t_us >= impl_->run_end_us) level = 0;
  return level;
}
bool Panel::working(std::uint64_t t_us) const { return impl_->is_working(t_us); }
const std::vector<Frame> &Panel::frames() const { return impl_->frames; }
std::size_t Panel::frame_count() const { return impl_->frame_count; }
void Panel::on_frame(FrameSink sink) { impl_->frame_sink = std::move(sink); }
void Panel::keep_frames(std::size_t first, std::size_t last) {
  impl_->keep_first = first;
  impl_->keep_last = last;
}
// Sums what was raised, including warnings left out of the list, so it can exceed
// warnings().size().
std::size_t Panel::warning_count() const {
  std::size_t n = 0;
  for (const auto &[check, count] : impl_->warnings_by_check) n += count;
  return n;
}
std::vector<std::pair<Check, std::size_t>> Panel::warnings_not_listed() const {
  std::vector<std::pair<Check, std::size_t>> out;
  for (const auto &[check, count] : impl_->warnings_by_check)
    if (count > kWarningsListedPerCheck) out.emplace_back(check, count - kWarningsListedPerCheck);
  return out;
}
std::size_t Panel::log_lines_not_kept() const { return impl_->log_lines_dropped; }
const Picture &Panel::shown() const { return impl_->shown; }
Picture Panel::visible_ram() const { return impl_->visible(); }
std::uint8_t Panel::ram(int xbyte, int line) const {
  // Out of range reads give 0, which cannot be told from a stored 0.
  if (xbyte < 0 || xbyte >= kRamXBytes || line < 0 || line >= kRamLines) return 0;
  return impl_->ram[line][xbyte];
}
// Holds a value only after the command came with at least one parameter since the last reset. RAM
// data, 0x20 and 0xFF are not stored.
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
const std::vector<Warning> &Panel::warnings() const { return impl_->warnings; }
const std::vector<Warning> &Panel::end_warnings() const { return impl_->end_warnings; }
std::vector<Warning> Panel::all_warnings() const {
  std::vector<Warning> all = impl_->warnings;
  all.insert(all.end(), impl_->end_warnings.begin(), impl_->end_warnings.end());
  return all;
}
const std::vector<LogLine> &Panel::log() const { return impl_->log; }
const std::vector<BusyEdge> &Panel::busy_edges() const { return impl_->edges; }
const History &Panel::history() const { return impl_->history; }
std::size_t Panel::events_fed() const { return impl_->fed; }
void Panel::warn(Check check, std::uint64_t t_us, std::size_t event_index, std::string text) {
  impl_->warn(check, t_us, event_index, std::move(text));
}

// Leaves out work in progress: a running refresh, an open command group and the time. Calling
// finish first settles these, otherwise they are lost on resume.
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
  // Built from scratch so that frames, warnings, log, history and clock start empty, and swapped
  // in at the end because settings are still read from the old one.
  auto fresh = std::make_unique<Impl>();
  fresh->timing = impl_->timing;
  fresh->busy_stuck = impl_->busy_stuck;
  // Where this run's frames go and how many it keeps are the run's, not the panel's.
  fresh->frame_sink = std::move(impl_->frame_sink);
  fresh->keep_first = impl_->keep_first;
  fresh->keep_last = impl_->keep_last;
  if (fresh->busy_stuck) fresh->edges.push_back({0, 1});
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
  // The new history begins empty, so it is told at time 0 which power and sleep state the run
  // starts in.
  fresh->history.power(0, s.powered);
  fresh->history.sleep(0, s.asleep);
  // What 0x22 selected for the next 0x20 is kept with the registers.
  auto seq = s.regs.find(0x22);
  // Lets a 0x20 at the start of this run use a 0x22 sent in the last one, unless a reset cleared
  // it.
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
      // Brings the model up to the sample's time before the comparison, and the event is fed only
      // afterwards.
      p.advance_to(e.t_us);
      if ((e.value ? 1 : 0) != p.busy(e.t_us)) {
        // True for the first mismatch only, whose place is kept. The others are just counted, so a
        // recording with wrong timing gives one warning and not one per sample.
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
  // Ends at the time of the last event, or at 0 for an empty recording. Must come after the loop,
  // as it closes the last command group and lets a running refresh finish.
  p.finish(r.events.empty() ? 0 : r.events.back().t_us);
  return p;
}

}  // namespace inkpanel::panel
