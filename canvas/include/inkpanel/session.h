// Panel session: shows canvases on the 2.13-inch panel through the driver's
// command layer (Inc/EPD_panel.h), waits for every refresh to end, sends only
// the changed window on partial updates and powers the panel down.
//
// A session works over the driver it is given (BasicSession<Driver>): a
// panel of its own (epd::RuntimePanel over its board, the Linux programs),
// or the seed's C functions (epd::CApiPanel, the firmware). Two sessions over
// two panels share nothing. Nothing here prints; the driver's console lines
// go where the panel's board sends them (for the C API instance, the
// optional log callback when the build uses the quiet console profile). No
// heap, no exceptions, no RTTI: the session holds one canvas, the picture the
// panel shows now.
//
// The session's code (canvas/src/session.cpp) is compiled in each build
// together with the driver it runs over: see inkpanel_add_driver(... CANVAS).
#ifndef INKPANEL_SESSION_H
#define INKPANEL_SESSION_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "inkpanel/canvas.h"

// The drivers a session runs over (Inc/EPD_panel.h); session.cpp, compiled
// with the driver, is the one file that needs them whole.
namespace epd {
template <class Board>
class Panel;
class BoardRef;
struct CApiPanel;
using RuntimePanel = Panel<BoardRef>;
}  // namespace epd

namespace inkpanel {

enum class Update : std::uint8_t {
  Full,     // whole panel, full waveform (flashes; clears ghosting)
  Partial,  // only the window that changed, partial waveform (no flash)
  Auto,     // Partial, and Full after every SessionOptions::full_every partial ones
};

// The updates by name: the Python module's mode= takes these, the inkpanel
// command names its --full and --partial flags after them (Auto is what it
// does without either), and each words its own messages about them.
struct UpdateName {
  Update update;
  const char *name;
};
inline constexpr UpdateName kUpdateNames[] = {
    {Update::Auto, "auto"},
    {Update::Full, "full"},
    {Update::Partial, "partial"},
};

// "auto", "full" or "partial".
constexpr const char *update_name(Update u) {
  for (const UpdateName &t : kUpdateNames)
    if (t.update == u) return t.name;
  return "";
}

// The update of that exact name; none for any other word.
constexpr std::optional<Update> update_from_name(std::string_view name) {
  for (const UpdateName &t : kUpdateNames)
    if (name == t.name) return t.update;
  return std::nullopt;
}

enum class Error : std::uint8_t {
  Ok = 0,
  BusyTimeout,  // BUSY did not fall within the time-out of the step (power-on, refresh, power-off)
};
const char *error_name(Error e);  // "ok", "BUSY time-out"

// A console line of the driver, without line end.
using LogFn = void (*)(const char *line, void *context);

struct SessionOptions {
  // Auto: a full refresh after this many partial ones in a row (0: never).
  std::uint16_t full_every = 10;
  // Longest waits for BUSY to fall, each fitted to what the controller does
  // (a real 2.13-inch panel: power-on about 80 ms, full refresh about 2 s,
  // partial about 0.3 s, power-off a few ms).
  std::uint32_t power_on_timeout_ms = 1000;
  std::uint32_t full_timeout_ms = 5000;
  std::uint32_t partial_timeout_ms = 2000;
  std::uint32_t power_off_timeout_ms = 1000;
  // BUSY is sampled this often while waiting (ms, at least 1).
  std::uint32_t busy_poll_ms = 1;
  // The SPI clock (Hz), for the wire time in ShowReport::virtual_us; 0 leaves
  // the wire time out.
  std::uint32_t spi_hz = 0;
  // Driver console lines of the C API instance (quiet profile builds); null
  // drops them. A panel of its own sends its lines to its board's console.
  LogFn log = nullptr;
  void *log_context = nullptr;
  // The destructor puts a panel the session woke into deep sleep (as end());
  // false leaves it as it is, powered, for a program that ends with the
  // panel kept awake on purpose (`inkpanel --stay-awake`). end() and sleep()
  // called by the program always power down.
  bool power_down_at_end = true;
};

// What the last show() did, for logs, tests and benchmarks.
struct ShowReport {
  Update done = Update::Full;  // Full or Partial; what was sent
  bool sent = false;           // false: nothing had changed, nothing went out
  bool woke = false;           // the controller was reset and initialised first
  bool restored = false;       // RAM was rewritten with the shown picture first
  // The window sent: X bytes and panel lines, both inclusive; a full update
  // sends the whole panel (X bytes 0..15, lines 0..249); nothing sent: all 0.
  // canvas_box() gives it in a canvas's x and y.
  std::uint8_t x_byte_first = 0, x_byte_last = 0;
  std::uint16_t line_first = 0, line_last = 0;
  std::uint32_t busy_ms = 0;  // time spent waiting for BUSY (polls x poll interval)
  std::uint32_t bytes = 0;    // SPI bytes the call put on the wire
  // How long the call kept the panel, in the panel's time: the reset's delays,
  // the BUSY waits and the wire time of the bytes at SessionOptions::spi_hz.
  std::uint32_t virtual_us = 0;
};

// A window in a canvas's own coordinates: top-left corner, width and height
// (0 x 0 when nothing was sent).
struct CanvasBox {
  int x = 0, y = 0, width = 0, height = 0;
};
// The window of a report on a canvas of rotation r (panel X bytes cover 8
// pixels each, the last one the 2 on the glass; line 249 is landscape x 0).
CanvasBox canvas_box(const ShowReport &r, Rotation rotation);

// The C API instance as each kind of driver (session.cpp): the seed's
// functions themselves, or in a build whose boards are chosen at run time
// its panel over the default board (epd::default_panel).
const epd::CApiPanel &default_driver(const epd::CApiPanel *);
const epd::RuntimePanel &default_driver(const epd::RuntimePanel *);

template <class Driver>
class BasicSession {
 public:
  // Over the driver given, which outlives the session.
  explicit BasicSession(const Driver &driver, const SessionOptions &options = SessionOptions{});
  // Over the seed's C API instance of the build (its default board).
  template <class D = Driver, class = decltype(default_driver(static_cast<const D *>(nullptr)))>
  explicit BasicSession(const SessionOptions &options = SessionOptions{})
      : BasicSession(default_driver(static_cast<const D *>(nullptr)), options) {}
  // Leaves the panel asleep (as end()), unless SessionOptions::power_down_at_end is false.
  ~BasicSession();
  BasicSession(const BasicSession &) = delete;
  BasicSession &operator=(const BasicSession &) = delete;

  const Driver &driver() const { return *driver_; }

  // Resets and initialises the controller and powers it on. With a picture
  // handed in (assume_shown) RAM is rewritten with it, so the first show can be
  // partial. Called by show() when needed.
  Error begin();

  // Shows the canvas and returns when the panel shows it (or with the error).
  // Partial and Auto fall back to Full while the picture shown is unknown.
  // Nothing changed: nothing is sent, Ok. Asleep: wakes the panel first.
  Error show(const Canvas &canvas, Update mode = Update::Auto);

  // Power off (0x22 0x03, 0x20, wait for BUSY), then deep sleep (0x10 0x01).
  // The picture stays; the next show() wakes the panel. Runs to the end even
  // when BUSY does not fall (then returns BusyTimeout). A session that has not
  // touched the panel yet resets the controller first (it may be asleep already).
  Error sleep();

  // Power off (0x22 0x03, 0x20, wait for BUSY) without deep sleep: the
  // controller keeps its registers, waveform table and RAM, so the next
  // partial update needs only the power-on and the refresh (an always-on
  // panel between updates). Its BUSY wait and bytes are added to
  // last_report(). Nothing to do unless the panel is powered.
  Error power_off();

  // Leaves the panel asleep; the session can begin again later.
  void end();

  // The picture the panel shows, as known to the session: after a successful
  // show, or handed in by the caller (from a cache) before begin / show.
  void assume_shown(const Canvas &picture);
  void forget_shown();  // unknown: the next update is a full refresh
  bool shown_known() const { return shown_known_; }
  const Canvas &shown() const { return shown_; }  // meaningful when shown_known()

  bool awake() const { return state_ != State::Asleep && state_ != State::Idle; }
  bool asleep() const { return state_ == State::Asleep; }
  // Partial refreshes since the last full one.
  std::uint16_t partials_since_full() const { return partials_; }
  const ShowReport &last_report() const { return report_; }

  const SessionOptions &options() const { return options_; }
  void set_options(const SessionOptions &options);

 private:
  enum class State : std::uint8_t {
    Idle,          // not touched since construction
    Unsure,        // touched, but power-on was not seen to end: state unknown
    FullReady,     // set up, full waveform loaded (booster off after a full refresh)
    PartialReady,  // set up, partial waveform loaded, powered
    Standby,       // set up, partial waveform loaded, RAM kept, booster off (power_off)
    Asleep,        // deep sleep: only a reset wakes it, RAM not to be trusted
  };

  Error wake(State wanted);
  Error use_waveform(State wanted, std::uint32_t busy_timeout_ms);
  void start_report();
  Error end_report(Error e);
  Error show_full(const Canvas &canvas);
  Error show_partial(const Canvas &canvas);
  void restore_ram();
  bool wait_busy(std::uint32_t timeout_ms);

  const Driver *driver_;
  SessionOptions options_;
  Canvas shown_;
  bool shown_known_ = false;
  bool ram_trusted_ = false;  // controller RAM holds shown_
  bool full_window_ = false;  // the controller's RAM window is the whole panel
  State state_ = State::Idle;
  std::uint16_t partials_ = 0;
  std::uint32_t delay_ms_ = 0;  // the driver's reset delays in this report
  ShowReport report_;
};

// The session of a build's driver: over a panel of its own in the builds
// whose boards are chosen at run time, over the seed's C functions on a seed
// target (the firmware). Each is compiled once, in session.cpp.
#if defined(EPD_BOARD_RUNTIME)
using Session = BasicSession<epd::RuntimePanel>;
#else
using Session = BasicSession<epd::CApiPanel>;
#endif

// Where the console lines of the C API instance go in quiet profile builds
// (a session over it sets this from its options; a program without a session
// may set it itself).
void set_driver_log(LogFn log, void *context);

}  // namespace inkpanel

#endif
