// A panel for the inkpanel command, the Python module and a program of one's
// own, as ONE object: PanelAccess owns the open back end (the kernel's spidev
// + GPIO, the bcm2835 library, or the virtual panel), the panel's exclusive
// lock, the cache of what it shows, on the virtual panel its state kept in a
// folder between invocations, and the panel session (canvas + session) that
// draws on it. An application holds that one object and goes no further down:
//
//   auto panel = PanelAccess::open(options);  // back end, lock, cached picture
//   panel->show(canvas, Update::Auto);         // returns when the panel shows it
//   panel->close();                            // deep sleep, outputs, lock released
//
// Each panel access owns its board and the driver over it (an
// epd::RuntimePanel with its own staging buffer) and its session over that
// driver; the driver's console lines go to this panel's record. Two panels
// of one process share nothing, and two threads may drive two panels at
// once. One panel is one thread's at a time: a program that shares a panel
// between threads holds a lock of its own around every call on it (as the
// Python module does, one lock a panel).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "inkpanel/board.h"
#include "inkpanel/cache.h"
#include "inkpanel/canvas.h"
#include "inkpanel/kernel_io.h"
#include "inkpanel/lock.h"
#include "inkpanel/session.h"
#include "inkpanel/status.h"

namespace inkpanel::panel {
class Panel;  // the virtual panel's controller model (sim/panel/panel.h)
}

namespace inkpanel::app {

// Service: the panel is another process's, `inkpanel serve`, and every
// operation is a request to it (serve_client.h); open() chooses it when a
// service holds the panel the options name (OpenOptions::use_service).
enum class Backend { Linux, Bcm2835, Virtual, Service };
const char *backend_name(Backend b);  // "linux", "bcm2835", "virtual", "service"

constexpr double kDefaultWaitS = 5.0;
constexpr const char *kDefaultVirtualDir = "inkpanel-virtual";

struct OpenOptions {
  std::optional<Backend> backend;  // none: linux where the SPI node exists, else virtual
  std::string spidev;              // empty: INKPANEL_SPIDEV, else /dev/spidev0.0
  std::string gpiochip;            // empty: INKPANEL_GPIOCHIP, else found by line names
  std::string pins;                // "RST,DC,BUSY"; empty: INKPANEL_PINS, else 17,25,24
  std::uint32_t spi_hz = 0;        // 0: INKPANEL_SPI_HZ, else the back end's default
  std::string out_dir;             // virtual panel's folder; empty: ./inkpanel-virtual
  // Use out_dir although it is a symbolic link, or a folder that others can
  // write in and so could have made or could swap (another user's, or one
  // everyone can write in that is not sticky): the caller means it.
  bool trust_out_dir = false;
  double wait_s = kDefaultWaitS;  // how long to wait for the lock
  // One-line notes for stderr (the back end picked by default, a long wait).
  std::function<void(const std::string &)> note;
  // How the notes and failures name a setting (inkpanel/failure.h): a
  // program of one's own names its OpenOptions fields (kProgramNames), the
  // command its options (kCommandNames), Python its arguments
  // (kPythonNames); a value not given is named by the INKPANEL_* variable it
  // came from.
  SettingNames names = kProgramNames;
  // Called once the panel's lock is held, before anything else of the back
  // end is set up (the Python module keeps its signal handlers from here on).
  std::function<void()> locked;
  // Asked while waiting for the lock: true gives up (PanelLock::acquire).
  std::function<bool()> stop_waiting;
  // When `inkpanel serve` holds the panel these options name, hand every
  // operation to it (Backend::Service) instead of waiting for its lock; the
  // service itself opens the panel with false.
  bool use_service = true;
};

// What the default choice would be and why, without opening anything.
struct Choice {
  Backend backend = Backend::Virtual;
  std::string why;
  kio::Config config;  // the kernel back end's settings after environment and options
};
// Throws Failure(kUsage) for a bad setting.
Choice choose_backend(const OpenOptions &options);

// Every setting of the back end that open() would use (the environment's
// and the options'), checked without opening anything, so a command can
// refuse a bad one (Failure(kUsage)) before it touches the panel or the
// virtual panel's folder.
void check_settings(const OpenOptions &options);

class PanelAccess {
 public:
  // Opens the back end, takes the panel's lock and starts the session with
  // the picture the cache names. log: the driver's console lines (nullptr
  // drops them). Throws Failure with the status of what went wrong; nothing
  // stays open then.
  static std::unique_ptr<PanelAccess> open(const OpenOptions &options, LogFn log = nullptr,
                                           void *log_context = nullptr);
  // As finish(); a failure it cannot throw goes to OpenOptions::note. The
  // lock is released. Only close() writes the virtual panel's outputs.
  virtual ~PanelAccess();
  PanelAccess(const PanelAccess &) = delete;
  PanelAccess &operator=(const PanelAccess &) = delete;

  Backend backend() const { return backend_; }
  // The back end's board: its clock (now_us, virtual_time) for the demo.
  Board &board() { return *board_; }
  // The cache of what this panel shows.
  const ShownCache &cache() const { return cache_; }
  // "/dev/spidev0.0", "bcm2835 SPI0 CE0", "virtual panel in DIR".
  const std::string &device() const { return device_; }
  // The SPI clock the back end set up (Hz), for the wire time of a show's
  // ShowReport::virtual_us.
  std::uint32_t spi_hz() const { return spi_hz_; }

  // ---- The panel session --------------------------------------------------
  // It is handed the cached picture at open(); the cache is dropped before
  // the first byte goes out and stored again once the panel shows the new
  // picture (the virtual panel's at close(), after its state).

  // What the panel shows, from the cache; none when unknown.
  const std::optional<Canvas> &known() const { return known_; }

  // Shows the canvas; returns when the panel shows it. Throws
  // Failure(kBusyTimeout) when BUSY does not fall, Failure(kNoDevice) when
  // the link failed; the cache is dropped then. After close(), show(),
  // forget() and sleep() throw Failure(kFailed): the lock is no longer held.
  virtual const ShowReport &show(const Canvas &canvas, Update mode);

  // The driver's own operations (the demo): the picture becomes unknown.
  void forget();
  // Runs the driver's own operations (the demo's stages, its clock face) on
  // this panel's driver, which sends its console lines to this panel's
  // record and log. The session does not see them: forget() what the panel
  // shows before the first. Throws Failure(kFailed) after close().
  virtual void drive(const std::function<void(const epd::RuntimePanel &)> &operations);

  // Power off and deep sleep now, whatever the session knows (the `sleep`
  // command). Throws Failure(kBusyTimeout).
  virtual void sleep();
  // Power off without deep sleep (`inkpanel serve` between updates): the
  // controller keeps its RAM, so the next partial update needs only the
  // power-on and the refresh; its cost is added to the last ShowReport.
  // Throws Failure(kBusyTimeout).
  void power_down();
  // What the back end keeps between invocations, written now (the virtual
  // panel's state.txt), so a process killed later leaves it as the panel is:
  // the long-running service calls it after each update.
  virtual void checkpoint() {}
  // checkpoint(), and the back end's record of the run so far (the virtual
  // panel's event file, report.html, trace): a long run's outputs between
  // its updates, rewritten each time.
  virtual void write_outputs() { checkpoint(); }

  // The end of a command: deep sleep if the panel was woken, unless
  // keep_awake(). Throws Failure(kBusyTimeout).
  void finish();
  // Leave the panel powered at the end (--stay-awake): the session's
  // SessionOptions::power_down_at_end.
  void keep_awake();

  Session &session() { return *session_; }
  const Session &session() const { return *session_; }

  // The virtual panel's controller model as it is now, the same one the
  // command's outputs come from (what it shows, deep sleep); nullptr on
  // hardware. Valid while this object lives.
  virtual const panel::Panel *virtual_panel() const { return nullptr; }

  // Ends the use of the panel: finish(), then the virtual panel writes its
  // pictures, event file and state; the lock is released. Returns a summary
  // (virtual panel) or an empty string. Throws Failure(kFailed) when outputs
  // cannot be written, or finish()'s failure. Safe to call twice.
  std::string close();

  // A console line of the driver (the demo's), for the back end's own record:
  // the virtual panel puts it on report.html's timeline.
  virtual void console_line(const char *line) { (void)line; }

 protected:
  PanelAccess();  // in panel_access.cpp, where Driver is whole
  virtual std::string close_backend() = 0;
  void check_open() const;
  // What the panel shows now, as shown elsewhere (the service).
  void assume_shown(const Canvas &picture);
  // After the back end kept its state (state_tag_ names it): the cache
  // written for that state, or dropped when the picture is not known. The
  // service's checkpoint calls it so that a kill between updates leaves a
  // cache the next command can use.
  void cache_kept_state();

  // Set up by each back end's constructor. The board belongs to this base,
  // so it outlives the back end's own members (the destructor still reaches
  // the panel through it).
  Backend backend_ = Backend::Virtual;
  std::unique_ptr<Board> board_;
  ShownCache cache_;
  // The state of the panel the cache must name to be used (kUnkeptState on
  // hardware; none: a fresh virtual panel, no cache can describe it).
  std::optional<StateTag> state_tag_ = kUnkeptState;
  // The virtual panel keeps its state at close(): the cache is written after
  // it, bound to it (close_backend() sets state_tag_ to what it kept), never
  // before, so that no moment leaves a cache ahead of the state.
  bool cache_after_state_ = false;
  PanelLock lock_;
  std::string device_;
  std::uint32_t spi_hz_ = 0;

 private:
  void start_session(LogFn log, void *log_context);
  // Each driver line goes to the back end's record, then to the caller's log.
  static void relay(const char *line, void *access);

  LogFn log_ = nullptr;
  void *log_context_ = nullptr;
  // OpenOptions::note: where the destructor reports what it cannot throw.
  std::function<void(const std::string &)> note_;
  // This panel's driver (panel_access.cpp): an epd::RuntimePanel over
  // board_, its lines to relay(), its own staging buffer.
  struct Driver;
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<Session> session_;
  std::optional<Canvas> known_;
  bool closed_ = false;
};

// True when the node exists (opening it may still be denied).
bool node_exists(const std::string &path);

// "spidev0.0" for "/dev/spidev0.0": a file name for the device's cache.
std::string device_key(const std::string &path);

}  // namespace inkpanel::app
