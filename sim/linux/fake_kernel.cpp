// The fake kernel's descriptors: which paths it answers for, open and close,
// read and write and the ioctl of each kind of node, the call log, the end of
// the run. The spidev nodes are in spidev.cpp, the GPIO chips and line
// requests in gpio.cpp, the clocks in clock.cpp.
#include "sim/linux/fake_kernel.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

namespace inkpanel::linuxsim {

FakeKernel::FakeKernel(Settings settings, Host &host) : settings_(std::move(settings)), host_(host) {}

FakeKernel::~FakeKernel() = default;

std::uint64_t FakeKernel::now_us() const {
  // One clock for every panel: the one that is furthest on.
  std::uint64_t now = session_ ? session_->now_us() : 0;
  for (const auto &m : more_)
    if (m && m->now_us() > now) now = m->now_us();
  return now;
}

void FakeKernel::log(const std::string &text) {
  host_.log_line("#linux " + std::to_string(now_us()) + " " + text);
}

PanelSession &FakeKernel::wire(std::size_t panel) {
  more_.resize(settings_.more_panels.size());
  more_dc_.resize(settings_.more_panels.size(), -1);
  std::unique_ptr<PanelSession> &session = panel == 0 ? session_ : more_.at(panel - 1);
  if (!session) {
    const std::uint64_t now = now_us();
    panel::LivePanelOptions options = settings_.session;
    const std::string &node = panel == 0 ? settings_.panel_spidev : settings_.more_panels[panel - 1].spidev;
    if (panel > 0) options.out_dir = settings_.more_panels[panel - 1].out_dir;
    // The trace's bit timing: the clock the panel's node was set to.
    for (const SpiNode &n : settings_.spidevs) {
      if (n.path == node && n.max_hz != SpiNode{}.max_hz) options.spi_hz = n.max_hz;
    }
    if (panel == 0) settings_.session.spi_hz = options.spi_hz;
    host_.session_work(true);
    session = std::make_unique<PanelSession>(options);
    host_.session_work(false);
    session->cs(1);                         // CE idles high
    if (now > 0) session->advance_us(now);  // a panel touched later joins the kernel's clock
    host_.session_started();
  }
  // Another panel's wire time or BUSY wait moved the kernel's clock on.
  const std::uint64_t now = now_us();
  if (session->now_us() < now) session->advance_us(now - session->now_us());
  return *session;
}

std::optional<std::size_t> FakeKernel::panel_of_node(const std::string &path) const {
  if (path == settings_.panel_spidev) return 0;
  for (std::size_t i = 0; i < settings_.more_panels.size(); ++i)
    if (settings_.more_panels[i].spidev == path) return i + 1;
  return std::nullopt;
}

std::optional<std::size_t> FakeKernel::panel_of_line(unsigned offset, Role role) const {
  auto of = [role](unsigned rst, unsigned dc, unsigned busy) {
    return role == Role::Rst ? rst : role == Role::Dc ? dc : busy;
  };
  if (offset == of(settings_.panel_rst, settings_.panel_dc, settings_.panel_busy)) return 0;
  for (std::size_t i = 0; i < settings_.more_panels.size(); ++i) {
    const Settings::MorePanel &m = settings_.more_panels[i];
    if (offset == of(m.rst, m.dc, m.busy)) return i + 1;
  }
  return std::nullopt;
}

bool FakeKernel::finishable() const {
  bool any = session_ != nullptr;
  for (const auto &m : more_) any = any || m != nullptr;
  return any && !finished_;
}

FakeKernel::Finished FakeKernel::finish() {
  Finished out;
  if (!finishable()) return out;
  finished_ = true;
  host_.session_work(true);
  try {
    const std::uint64_t now = now_us();
    std::string summary;
    if (session_) summary = session_->finish();
    for (auto &m : more_) {
      if (!m) continue;
      if (!summary.empty() && summary.back() != '\n') summary += '\n';
      summary += m->finish();
    }
    char head[160];
    std::snprintf(head, sizeof head, "linux sim: %s at %.3f s virtual\n", end_reason_.c_str(),
                  static_cast<double>(now) / 1e6);
    out.report = head + summary;
    if (!summary.empty() && summary.back() != '\n') out.report += '\n';
    out.written = true;
  } catch (const std::exception &e) {
    out.report = std::string("linux sim: could not write the panel's files: ") + e.what() + "\n";
  }
  host_.session_work(false);
  return out;
}

// After each call that moved virtual time: the signal, the run limit, the
// end of the clock stage.
void FakeKernel::check_limits() {
  if (settings_.signal != 0 && !signal_sent_ && now_us() >= settings_.signal_at_us) {
    signal_sent_ = true;
    log(std::string("signal ") + (settings_.signal == SIGTERM ? "TERM" : "INT"));
    end_reason_ = "stopped by a signal";
    host_.deliver_signal(settings_.signal);
  }
  if (settings_.limit_us && now_us() >= *settings_.limit_us) {
    end_reason_ = "run limit reached";
    host_.run_over();
    return;
  }
  if (clock_started_ && settings_.clock_us != 0 && now_us() - clock_start_us_ >= settings_.clock_us) {
    end_reason_ = "clock stage over";
    host_.run_over();
  }
}

// ---- Paths and descriptors ------------------------------------------------------

bool FakeKernel::owns(const std::string &path) const {
  if (path.rfind("/dev/spidev", 0) == 0 || path.rfind("/dev/gpiochip", 0) == 0 || path == kBufsizPath)
    return true;
  for (const auto &n : settings_.spidevs) {
    if (n.path == path) return true;
  }
  for (const auto &c : settings_.chips) {
    if (c.path == path) return true;
  }
  return false;
}

bool FakeKernel::owns_fd(int fd) const { return fds_.count(fd) != 0; }

int FakeKernel::new_fd(Fd fd, const std::string &node) {
  const int n = host_.new_fd(node);
  if (n < 0) return n;
  fds_.emplace(n, std::move(fd));
  return n;
}

int FakeKernel::open(const std::string &path, int flags) {
  int result = -1, err = 0;
  Fd fd{Kind::Text, 0, {}, {}, 0};
  bool exists = false;
  for (std::size_t i = 0; i < settings_.spidevs.size(); ++i) {
    if (settings_.spidevs[i].path == path) {
      fd.kind = Kind::Spi;
      fd.index = i;
      exists = true;
    }
  }
  for (std::size_t i = 0; i < settings_.chips.size(); ++i) {
    if (settings_.chips[i].path == path) {
      fd.kind = Kind::Chip;
      fd.index = i;
      exists = true;
    }
  }
  if (path == kBufsizPath && settings_.bufsiz) {
    fd.text = std::to_string(*settings_.bufsiz) + "\n";
    exists = true;
  }
  if (!exists) {
    err = ENOENT;
  } else if (settings_.deny.count(path) != 0 || (fd.kind == Kind::Text && (flags & O_ACCMODE) != O_RDONLY)) {
    err = EACCES;  // sysfs parameters are 0444
  } else {
    result = new_fd(std::move(fd), path);
    if (result < 0) err = -result;
  }
  log("open " + path +
      (result >= 0 ? " -> " + std::to_string(result) : " -> " + std::string(strerrorname_np(err))));
  return result >= 0 ? result : -err;
}

void FakeKernel::close(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return;
  if (it->second.kind == Kind::Request) {
    release(it->second.request);
    log("close " + std::to_string(fd) + " (lines released)");
  } else {
    log("close " + std::to_string(fd));
  }
  fds_.erase(it);
}

long FakeKernel::read(int fd, void *buf, std::size_t n) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return -EBADF;
  Fd &f = it->second;
  if (f.kind == Kind::Spi) {
    // A half-duplex read clocks out zeros and reads MISO, which the panel
    // never drives: zeros here.
    struct spi_ioc_transfer t;
    std::memset(&t, 0, sizeof t);
    t.rx_buf = reinterpret_cast<std::uintptr_t>(buf);
    t.len = static_cast<std::uint32_t>(n);
    if (settings_.bufsiz && n > *settings_.bufsiz) return refuse("read " + std::to_string(fd), EMSGSIZE);
    return spi_message(fd, settings_.spidevs[f.index], &t, 1, false);
  }
  // A chip or line request has no read here (edge events are not modelled).
  if (f.kind != Kind::Text) return -EINVAL;
  const std::size_t left = f.text.size() - f.pos;
  const std::size_t k = n < left ? n : left;
  std::memcpy(buf, f.text.data() + f.pos, k);
  f.pos += k;
  return static_cast<long>(k);
}

long FakeKernel::write(int fd, const void *buf, std::size_t n) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return -EBADF;
  const Fd &f = it->second;
  // The sysfs file is opened read-only; the GPIO nodes take no write.
  if (f.kind != Kind::Spi) return f.kind == Kind::Text ? -EBADF : -EINVAL;
  // A half-duplex write: one message of n bytes.
  if (settings_.bufsiz && n > *settings_.bufsiz) return refuse("write " + std::to_string(fd), EMSGSIZE);
  struct spi_ioc_transfer t;
  std::memset(&t, 0, sizeof t);
  t.tx_buf = reinterpret_cast<std::uintptr_t>(buf);
  t.len = static_cast<std::uint32_t>(n);
  return spi_message(fd, settings_.spidevs[f.index], &t, 1, false);
}

int FakeKernel::ioctl(int fd, unsigned long request, void *arg) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return -EBADF;
  Fd &f = it->second;
  switch (f.kind) {
    case Kind::Spi:
      return spi_ioctl(fd, settings_.spidevs[f.index], request, arg);
    case Kind::Chip:
      return chip_ioctl(fd, f.index, request, arg);
    case Kind::Request:
      return request_ioctl(fd, f.request, request, arg);
    case Kind::Text:
      break;
  }
  return fail(fd, "ioctl on a sysfs file", ENOTTY);
}

std::vector<std::string> FakeKernel::dev_names() {
  std::vector<std::string> names = {".", ".."};
  for (const auto &c : settings_.chips) names.push_back(c.path.substr(5));
  for (const auto &n : settings_.spidevs) {
    if (n.path.rfind("/dev/", 0) == 0) names.push_back(n.path.substr(5));
  }
  names.emplace_back("null");
  log("opendir /dev");
  return names;
}

void FakeKernel::exiting(int status) { log("_exit " + std::to_string(status)); }

int FakeKernel::ok(int fd, const std::string &what) {
  log("ioctl " + std::to_string(fd) + " " + what + " -> 0");
  return 0;
}

// A read or write the node refuses.
int FakeKernel::refuse(const std::string &what, int err) {
  log(what + " -> " + strerrorname_np(err));
  return -err;
}

int FakeKernel::fail(int fd, const std::string &what, int err) {
  log("ioctl " + std::to_string(fd) + " " + what + " -> " + strerrorname_np(err));
  return -err;
}

}  // namespace inkpanel::linuxsim
