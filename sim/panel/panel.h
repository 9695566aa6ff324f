// Virtual panel: a model of the 2.13-inch panel's controller fed by wire
// events (see wire.h). It frames commands by DC, keeps the registers, the
// waveform table, the RAM window and pointer and a RAM larger than the
// visible panel, drives BUSY after refresh requests, snapshots what the panel
// shows at the end of every refresh, and collects protocol warnings.
//
// What the model does where the driver leaves it open:
//  - RAM starts white (0xFF) and so does the shown picture, as a fresh panel.
//  - A reset (RST low) clears the registers, the waveform table, the window,
//    the pointer and the update sequence, and cuts short a running power-on
//    or refresh. RAM content survives a reset, as it does on the controller.
//    After reset the window is X bytes 0..15, lines 0..249, the pointer is at
//    (0, 0) and the data entry mode is 0x03 (X and Y increment, X first).
//  - Line addresses are 16 bits as sent; X addresses 8 bits. A byte whose
//    address lies outside the 32 x 320 RAM is dropped (one warning per
//    0x24 group). The pointer steps by the data entry mode and returns to the
//    window's start when it leaves the window's end, in both axes.
//  - Window and pointer commands, register writes and 0x32 are accepted while
//    BUSY is high (the driver sends its second partial-refresh window without
//    a BUSY check); RAM data, 0x22 and 0x20 while busy are warned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/panel/history.h"
#include "inkpanel/panel_facts.h"
#include "sim/wire/wire.h"

namespace inkpanel::panel {

constexpr int kVisibleXBytes = kBytesPerLine;  // panel X 0..121 in X bytes 0..15
constexpr int kVisibleWidth = kPanelX;         // pixels along panel X
constexpr int kVisibleLines = kPanelLines;     // lines along panel Y
constexpr int kRamXBytes = 32;                 // RAM is larger than the panel: writes
constexpr int kRamLines = 320;                 //   past it land where nothing is shown

// How long BUSY stays high after 0x20, by what 0x22 selected. Defaults are
// close to a real 2.13-inch panel.
struct Timing {
  std::uint32_t power_on_us = 80'000;
  std::uint32_t full_us = 2'000'000;
  std::uint32_t partial_us = 300'000;
  std::uint32_t power_off_us = 20'000;
};

enum class Waveform { None, Full, Partial, Other };
enum class RefreshKind { Full, Partial };
const char *waveform_name(Waveform w);
const char *refresh_name(RefreshKind k);
// Name of a command byte the controller model knows ("RAM write"), or nullptr.
const char *command_name(std::uint8_t code);

// The 29 waveform bytes of the driver's two tables (after the 0x32).
extern const std::array<std::uint8_t, 29> kWaveformFull;
extern const std::array<std::uint8_t, 29> kWaveformPartial;

// What the panel shows: 16 bytes x 250 lines as in RAM, bit 7 of byte k is
// panel X 8k, 1 = white. Index [line][xbyte], line 0..249.
struct Picture {
  std::array<std::array<std::uint8_t, kVisibleXBytes>, kVisibleLines> bytes{};
  // true = white. x 0..121, line 0..249.
  bool white(int x, int line) const { return (bytes[line][x >> 3] >> (7 - (x & 7))) & 1u; }
  void set(int x, int line, bool is_white);
  // Pixels that differ, counting only the 122 pixels of each line on the panel.
  friend int count_differences(const Picture &a, const Picture &b);
  friend bool operator==(const Picture &a, const Picture &b) { return count_differences(a, b) == 0; }
  friend bool operator!=(const Picture &a, const Picture &b) { return !(a == b); }
  static Picture all_white();
};

struct Frame {
  std::uint64_t t_us = 0;  // end of the refresh
  RefreshKind kind = RefreshKind::Full;
  Waveform waveform = Waveform::None;
  Picture picture;
  std::size_t number = 0;  // 1 for the run's first refresh; 0 = not numbered (its place in a list)
};

// What the checker complains about. Each warning carries one of these.
enum class Check {
  DataWithoutCommand,  // DC-high bytes with no command since reset
  UnknownCommand,      // a command byte the controller model does not know
  ParameterCount,      // a command group with the wrong number of bytes
  NoWaveform,          // a refresh started with no waveform table loaded
  RamWriteWhileBusy,   // 0x24 data while power-on or a refresh runs
  OutsideRam,          // RAM data addressed outside the 32 x 320 RAM
  CommandWhileBusy,    // 0x22 or 0x20 while power-on or a refresh runs
  NoUpdateSequence,    // 0x20 with no 0x22 since reset, or an unknown one
  ByteDuringReset,     // SPI byte while RST is low
  ByteWithCsHigh,      // SPI byte while the panel is not selected
  ResetDuringRefresh,  // RST low cut a refresh short: no frame
  BusySampleMismatch,  // replay: the host read a BUSY level the model did not drive
  TimeBackwards,       // an event older than the one before (taken as the later time)
  ByteWhileAsleep,     // SPI bytes while the controller is in deep sleep (ignored)
  StaleRam,            // a refresh showed RAM not rewritten since deep sleep
  LeftPowered,         // the recording ends with the booster on (no power off)
  PartialUnpowered,    // a partial refresh (0x04, display only) while clock and analog are off
};
const char *check_name(Check c);

struct Warning {
  std::uint64_t t_us = 0;
  std::size_t event_index = 0;  // index of the event that raised it
  Check check = Check::DataWithoutCommand;
  std::string text;
};

// One decoded command group: "0x44 RAM X window 1..2".
struct LogLine {
  std::uint64_t t_us = 0;
  std::string text;
};

struct Window {
  int x_start = 0, x_end = kVisibleXBytes - 1;  // X bytes as sent
  int y_start = 0, y_end = kVisibleLines - 1;   // lines as sent (16 bits)
};
struct Pointer {
  int x = 0;  // X byte, 8 bits
  int y = 0;  // line, 16 bits
};

// A BUSY level change the panel drove.
struct BusyEdge {
  std::uint64_t t_us = 0;
  int level = 0;
};

// Bounds on what the model holds, whatever the length of the stream: the
// checker lists the first warnings of each kind and counts the rest; the log
// keeps its first lines and counts the rest.
constexpr std::size_t kWarningsListedPerCheck = 100;
constexpr std::size_t kLogLinesKept = 100'000;

struct LastingState;  // state.h

class Panel {
 public:
  using FrameSink = std::function<void(const Frame &)>;

  // busy_stuck: the BUSY line reads high whatever the controller does (a
  // wiring fault); the controller itself still finishes its work on time.
  explicit Panel(Timing timing = {}, bool busy_stuck = false);
  ~Panel();
  Panel(const Panel &other);
  Panel &operator=(const Panel &other);
  Panel(Panel &&other) noexcept;
  Panel &operator=(Panel &&other) noexcept;

  // Consumes one event. A time older than the last is warned and taken as the last.
  void feed(const wire::Event &e);
  // Runs the controller's clock to t_us: a refresh that ends by then ends.
  void advance_to(std::uint64_t t_us);
  // End of the recording at t_us: closes the open command group (checking it)
  // and lets a refresh still running finish at its own end time.
  void finish(std::uint64_t t_us);

  // BUSY level the panel drives (or drove) at t_us: 1 while power-on or a
  // refresh runs. Times before the last event are answered from the history.
  int busy(std::uint64_t t_us) const;
  // True while the controller works (power-on or refresh), whatever the line shows.
  bool working(std::uint64_t t_us) const;

  // The frames kept (all of them unless keep_frames() said otherwise), in order.
  const std::vector<Frame> &frames() const;
  // Refreshes finished so far, kept or not.
  std::size_t frame_count() const;
  // Called with every frame as its refresh ends (to write it out then); copied
  // with the panel.
  void on_frame(FrameSink sink);
  // Keep only the first `first` and the most recent `last` frames in frames().
  void keep_frames(std::size_t first, std::size_t last);
  const Picture &shown() const;                 // what the panel shows now
  Picture visible_ram() const;                  // RAM content of the visible area now
  std::uint8_t ram(int xbyte, int line) const;  // any RAM byte, 0..31 x 0..319

  // Parameter bytes last written with a command since reset (empty optional
  // when none): registers 0x01 0x0C 0x2C 0x3A 0x3B 0x11, and 0x22 0x44 0x45 0x4E 0x4F 0x32.
  std::optional<std::vector<std::uint8_t>> reg(std::uint8_t command) const;
  std::uint8_t entry_mode() const;  // data entry mode in force (0x03 after reset)
  Waveform waveform() const;
  Window window() const;
  Pointer pointer() const;
  const Timing &timing() const;
  bool busy_stuck() const;
  // Power: on after a power-on (0x22 C0, 0x20), off after a power off (0x22 03, 0x20).
  bool powered() const;
  // Deep sleep (0x10 with bit 0 set) until the next reset.
  bool asleep() const;
  // Visible RAM bytes not written since the last deep sleep.
  int stale_ram_bytes() const;

  // The warnings listed: at most kWarningsListedPerCheck of each check.
  const std::vector<Warning> &warnings() const;
  std::size_t warning_count() const;  // raised, listed or not
  // Per check, how many warnings were raised beyond those listed.
  std::vector<std::pair<Check, std::size_t>> warnings_not_listed() const;
  // The log keeps its first kLogLinesKept lines; how many more there were.
  std::size_t log_lines_not_kept() const;
  // Warnings about how the run ends, set by finish(): "left powered" when the
  // booster is still on (the demo never powers down, by design). Kept apart
  // from warnings() so strict checks of the protocol stay as they are.
  const std::vector<Warning> &end_warnings() const;
  // warnings() then end_warnings(): what log.txt and warnings.txt list.
  std::vector<Warning> all_warnings() const;
  const std::vector<LogLine> &log() const;
  const std::vector<BusyEdge> &busy_edges() const;  // as driven, stuck or not
  // The run as the report tells it (history.h): refreshes, bursts, power.
  const History &history() const;
  std::size_t events_fed() const;

  // What lasts when the host's run ends (state.h), and continuing from it:
  // the controller keeps RAM, picture, registers, waveform, window, pointer
  // and line levels; time, frames, warnings and the log start afresh.
  LastingState lasting_state() const;
  void resume(const LastingState &s);

  // Adds a warning from outside the model (replay's BUSY check).
  void warn(Check check, std::uint64_t t_us, std::size_t event_index, std::string text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Replays a whole recording and finishes it at the time of its last event.
// BUSY samples in it are compared with the model; disagreements give one
// BusySampleMismatch warning with their count (check_busy false skips this).
Panel replay(const wire::Recording &r, Timing timing = {}, bool check_busy = true);

}  // namespace inkpanel::panel
