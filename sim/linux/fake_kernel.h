// The kernel's spidev nodes and GPIO character devices as one object, over
// the virtual panel, in virtual time: it answers open, close, read, write,
// ioctl, nanosleep and time as the kernel documents those calls
// (Documentation/spi/spidev.rst, the comments of <linux/gpio.h> and, in newer
// kernels, Documentation/userspace-api/gpio/), on the kernel's own structs,
// errors included. sim/linux/README.md lists the answers and the settings.
//
// The panel hangs on one spidev node and three lines of one chip: what
// reaches them goes to the virtual panel session, one chip-select frame per
// SPI message. The object has no state outside itself and never ends the
// process: calls return a count or -errno as system calls do, and what only
// the process can do (a descriptor number, the call log's file, a signal, the
// end of the run) it asks of its Host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/linux/nodes.h"
#include "sim/linux/settings.h"

struct spi_ioc_transfer;
struct gpio_v2_line_request;

namespace inkpanel::linuxsim {

using PanelSession = panel::LivePanel;

// The process around the fake kernel: the LD_PRELOAD layer, or a test.
class Host {
 public:
  virtual ~Host() = default;
  // A descriptor number of the process that no other file has, or -errno:
  // for a node (its path; empty for a GPIO line request) one that flock()
  // treats as an open of that node, so two opens of one node exclude each
  // other as on the kernel.
  virtual int new_fd(const std::string &node) = 0;
  // One line of the call log, without the line end.
  virtual void log_line(const std::string &line) = 0;
  // The real wall clock in microseconds since 1970, and a real pause: the
  // clock stage with WALL=real.
  virtual std::int64_t real_now_us() = 0;
  virtual void real_pause_us(std::uint64_t us) = 0;
  // The panel session's own file work (while it starts and finishes) begins
  // or ends: its calls are the process's own, not the program's.
  virtual void session_work(bool begins) = 0;
  // The panel session has started: it must be finished when the process ends.
  virtual void session_started() = 0;
  // The signal of SIGNAL is due now.
  virtual void deliver_signal(int signal) = 0;
  // LIMIT_S or the end of the clock stage is reached: the run ends.
  virtual void run_over() = 0;
};

class FakeKernel {
 public:
  FakeKernel(Settings settings, Host &host);
  ~FakeKernel();
  FakeKernel(const FakeKernel &) = delete;
  FakeKernel &operator=(const FakeKernel &) = delete;

  // The paths it answers for: its nodes, spidev's bufsiz parameter and any
  // other /dev/spidev* or /dev/gpiochip* (which is not there).
  bool owns(const std::string &path) const;
  bool owns_fd(int fd) const;

  // The system calls on its paths and descriptors: a descriptor, a count or
  // 0, or -errno.
  int open(const std::string &path, int flags);
  void close(int fd);  // the Host's number is then free again
  long read(int fd, void *buf, std::size_t n);
  long write(int fd, const void *buf, std::size_t n);
  int ioctl(int fd, unsigned long request, void *arg);
  // The names in /dev that readdir gives: ".", "..", the chips, the spidev
  // nodes in /dev and "null".
  std::vector<std::string> dev_names();
  int nanosleep(const struct timespec *req, struct timespec *rem);
  // time(): the simulated wall clock; it runs from the first read on.
  time_t time();
  // The process ends with _exit(status) (logged).
  void exiting(int status);

  // Whether a panel session ran and is not finished yet.
  bool finishable() const;
  // Writes the panel session's files. The lines for standard error: what
  // ended the run and where the files are, or what could not be written.
  struct Finished {
    bool written = false;
    std::string report;
  };
  Finished finish();

  std::uint64_t now_us() const;
  const Settings &settings() const { return settings_; }
  // The live session, once something reached the panel; panel k > 0: the
  // session of Settings::more_panels[k - 1].
  const PanelSession *session(std::size_t panel = 0) const {
    return panel == 0 ? session_.get() : panel <= more_.size() ? more_[panel - 1].get() : nullptr;
  }

 private:
  enum class Kind { Spi, Chip, Request, Text };
  struct Fd {
    Kind kind;
    std::size_t index = 0;  // SpiNode or Chip
    LineRequest request;
    std::string text;  // a sysfs file
    std::size_t pos = 0;
  };

  void log(const std::string &text);
  // The session of panel k (0: the first), made at its first use, its clock
  // brought up to the kernel's.
  PanelSession &wire(std::size_t panel = 0);
  // The panel on that node, or on that line of the header chip in that role.
  std::optional<std::size_t> panel_of_node(const std::string &path) const;
  enum class Role { Rst, Dc, Busy };
  std::optional<std::size_t> panel_of_line(unsigned offset, Role role) const;
  void check_limits();
  int new_fd(Fd fd, const std::string &node);
  int ok(int fd, const std::string &what);
  int fail(int fd, const std::string &what, int err);
  int refuse(const std::string &what, int err);

  // spidev.cpp
  int spi_ioctl(int fd, SpiNode &node, unsigned long request, void *arg);
  int spi_message(int fd, SpiNode &node, struct spi_ioc_transfer *t, std::size_t n, bool message = true);
  // gpio.cpp
  int chip_ioctl(int fd, std::size_t chip_index, unsigned long request, void *arg);
  int line_request(int fd, std::size_t chip_index, struct gpio_v2_line_request *req);
  int request_ioctl(int fd, const LineRequest &lr, unsigned long request, void *arg);
  void drive(std::size_t chip_index, unsigned offset, int level);
  void release(const LineRequest &lr);
  // clock.cpp
  void sleep_us(std::uint64_t us);

  Settings settings_;
  Host &host_;
  std::unique_ptr<PanelSession> session_;
  std::vector<std::unique_ptr<PanelSession>> more_;  // Settings::more_panels
  std::vector<int> more_dc_;                         // their DC levels, as dc_level_
  std::map<int, Fd> fds_;
  bool finished_ = false;
  bool signal_sent_ = false;
  std::string end_reason_ = "program ended";
  std::uint64_t messages_ = 0;
  std::uint64_t spi_frac_ps_ = 0;  // wire time below one microsecond, carried over
  int dc_level_ = -1;              // what the panel's DC line carries, -1 before the request

  // The wall clock of the clock stage.
  bool clock_started_ = false;
  std::uint64_t clock_start_us_ = 0;
  std::int64_t wall_start_us_ = 0;
};

}  // namespace inkpanel::linuxsim
