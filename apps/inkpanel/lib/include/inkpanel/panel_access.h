// Opening a panel for the inkpanel command and the Python module: which back
// end (the kernel's spidev + GPIO, the bcm2835 library, or the virtual
// panel), the panel's exclusive lock, the cache of what it shows, and on the
// virtual panel its state kept in a folder between invocations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "inkpanel/board.h"
#include "inkpanel/cache.h"
#include "inkpanel/kernel_io.h"
#include "inkpanel/lock.h"

namespace inkpanel::app {

enum class Backend { Linux, Bcm2835, Virtual };
const char *backend_name(Backend b);  // "linux", "bcm2835", "virtual"

constexpr double kDefaultWaitS = 5.0;
constexpr const char *kDefaultVirtualDir = "inkpanel-virtual";

struct OpenOptions {
  std::optional<Backend> backend;  // none: linux where the SPI node exists, else virtual
  std::string spidev;              // empty: INKPANEL_SPIDEV, else /dev/spidev0.0
  std::string gpiochip;            // empty: INKPANEL_GPIOCHIP, else found by line names
  std::string pins;                // "RST,DC,BUSY"; empty: INKPANEL_PINS, else 17,25,24
  std::uint32_t spi_hz = 0;        // 0: INKPANEL_SPI_HZ, else the back end's default
  std::string out_dir;             // virtual panel's folder; empty: ./inkpanel-virtual
  double wait_s = kDefaultWaitS;   // how long to wait for the lock
  // One-line notes for stderr (the back end picked by default, a long wait).
  std::function<void(const std::string &)> note;
  // Called once the panel's lock is held, before anything else of the back
  // end is set up (the Python module takes its driver mutex here, so a wait
  // for the lock does not hold up the other panels of the process).
  std::function<void()> locked;
  // Asked while waiting for the lock: true gives up (PanelLock::acquire).
  std::function<bool()> stop_waiting;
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
  // Opens the back end and takes the panel's lock. Throws Failure with the
  // status of what went wrong; nothing stays open then.
  static std::unique_ptr<PanelAccess> open(const OpenOptions &options);
  virtual ~PanelAccess();

  Backend backend() const { return backend_; }
  Board &board() { return *board_; }
  // The cache of what this panel shows.
  const ShownCache &cache() const { return cache_; }
  // "/dev/spidev0.0", "bcm2835 SPI0 CE0", "virtual panel in DIR".
  const std::string &device() const { return device_; }
  // The SPI clock the back end set up (Hz), for the wire time of a show's
  // ShowReport::virtual_us.
  std::uint32_t spi_hz() const { return spi_hz_; }

  // Ends the use of the panel: the virtual panel writes its pictures, event
  // file and state; the lock is released. Returns a summary (virtual panel)
  // or an empty string. Throws Failure(kFailed) when outputs cannot be written.
  std::string close();

  // A console line of the driver (the demo's), for the back end's own record:
  // the virtual panel puts it on report.html's timeline.
  virtual void console_line(const char *line) { (void)line; }

 protected:
  PanelAccess() = default;
  virtual std::string close_backend() = 0;

  Backend backend_ = Backend::Virtual;
  std::unique_ptr<Board> board_;
  ShownCache cache_;
  PanelLock lock_;
  std::string device_;
  std::uint32_t spi_hz_ = 0;
  bool closed_ = false;
};

// True when the node exists (opening it may still be denied).
bool node_exists(const std::string &path);

// "spidev0.0" for "/dev/spidev0.0": a file name for the device's cache.
std::string device_key(const std::string &path);

}  // namespace inkpanel::app
