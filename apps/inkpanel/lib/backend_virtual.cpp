// The virtual panel as a back end: the controller model of sim/panel behind
// the board I/O contract, in virtual time. Its folder holds the panel between
// invocations, so a `show` then a `text --partial` build on each other as on
// a real panel:
//   state.txt     the controller's lasting state (RAM, picture, registers)
//   shown.cache   the host's cache of what the panel shows (as on a Pi)
//   lock          the panel's lock, naming its holder
// and after each invocation, what that invocation did (sim/panel/outputs.h):
// last.png, events.txt, frame-NNN-*.png, contact.png, trace.vcd, log.txt,
// warnings.txt.
//
// Settings for tests and benchmarks, all optional:
//   INKPANEL_VIRTUAL_BUSY_POWER_ON_US, _BUSY_FULL_US, _BUSY_PARTIAL_US
//                                how long BUSY stays high after 0x20
//   INKPANEL_VIRTUAL_BUSY_STUCK=1 BUSY reads high whatever the controller does
//   INKPANEL_VIRTUAL_PACE=f      each virtual second also takes f real seconds
//   INKPANEL_VIRTUAL_SIGNAL=INT@ms | TERM@ms
//                                the process signals itself at that virtual time
//   INKPANEL_VIRTUAL_SCALE=n     pictures n times larger
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "backends.h"
#include "session.h"
#include "signals.h"
#include "state.h"
#include "status.h"

namespace inkpanel::app {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char *key) {
  const char *v = std::getenv((std::string("INKPANEL_VIRTUAL_") + key).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

double env_number(const char *key, double fallback, double min) {
  auto v = env(key);
  if (!v) return fallback;
  char *end = nullptr;
  errno = 0;
  double d = std::strtod(v->c_str(), &end);
  if (errno != 0 || end == v->c_str() || *end != '\0' || d < min)
    throw Failure(kUsage, std::string("INKPANEL_VIRTUAL_") + key + "=" + *v + ": not a number of at least " +
                              std::to_string(static_cast<long long>(min)));
  return d;
}

struct SelfSignal {
  int sig = 0;
  std::uint64_t at_us = 0;
};

std::optional<SelfSignal> env_signal() {
  auto v = env("SIGNAL");
  if (!v) return std::nullopt;
  SelfSignal s;
  auto at = v->find('@');
  std::string name = v->substr(0, at);
  if (name == "INT") {
    s.sig = SIGINT;
  } else if (name == "TERM") {
    s.sig = SIGTERM;
  } else {
    throw Failure(kUsage, "INKPANEL_VIRTUAL_SIGNAL=" + *v + ": expected INT@ms or TERM@ms");
  }
  if (at == std::string::npos)
    throw Failure(kUsage, "INKPANEL_VIRTUAL_SIGNAL=" + *v + ": expected INT@ms or TERM@ms");
  char *end = nullptr;
  double ms = std::strtod(v->c_str() + at + 1, &end);
  if (end == v->c_str() + at + 1 || *end != '\0' || ms < 0)
    throw Failure(kUsage, "INKPANEL_VIRTUAL_SIGNAL=" + *v + ": expected INT@ms or TERM@ms");
  s.at_us = static_cast<std::uint64_t>(ms * 1000.0);
  return s;
}

class VirtualBoard : public Board {
 public:
  VirtualBoard(const panel::SessionOptions &o, double pace, std::optional<SelfSignal> sig)
      : session(o), pace_(pace), signal_(sig) {
    byte_us_ = (8'000'000ull + o.spi_hz - 1) / o.spi_hz;
  }

  panel::Session session;

  void rst(int level) override { session.rst(level); }
  void dc(int level) override { session.dc(level); }
  int busy() override { return session.busy(); }
  void spi(std::uint8_t byte) override {
    // One chip-select frame a byte, 8 clocks at the SPI clock.
    session.cs(0);
    session.spi(byte);
    session.advance_us(byte_us_);
    session.cs(1);
    after(byte_us_);
  }
  void delay_ms(std::uint32_t ms) override {
    session.delay_ms(ms);
    after(std::uint64_t{ms} * 1000);
  }
  std::uint64_t now_us() const override { return session.now_us(); }
  bool virtual_time() const override { return pace_ <= 0; }

 private:
  void after(std::uint64_t us) {
    if (pace_ > 0) {
      pending_real_us_ += static_cast<double>(us) * pace_;
      if (pending_real_us_ >= 1000) {
        // In slices that look for SIGINT and SIGTERM: a signal ends the wait,
        // and the rest of the run goes at virtual speed to its end.
        sleep_ms_unless_signalled(static_cast<std::uint32_t>(std::min(pending_real_us_ / 1000, 4e9)));
        pending_real_us_ = 0;
      }
    }
    if (signal_ && session.now_us() >= signal_->at_us) {
      int sig = signal_->sig;
      signal_.reset();
      std::raise(sig);
    }
  }

  double pace_;
  std::optional<SelfSignal> signal_;
  std::uint64_t byte_us_ = 2;
  double pending_real_us_ = 0;
};

// The virtual panel's folder, made if missing and checked before the panel
// is touched, so a folder that cannot take the outputs is said before the
// update (status 4), not by a failed write after it.
void check_folder(const std::string &dir) {
  auto fail = [&dir](const std::string &why) {
    throw Failure(kNoDevice, "cannot use " + dir + " for the virtual panel: " + why);
  };
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec)) {
    if (ec) fail("it is a symbolic link that cannot be followed: " + ec.message());  // a loop
    std::error_code read_ec;
    const fs::path target = fs::read_symlink(dir, read_ec);
    fail("it is a symbolic link to " + (read_ec ? std::string("a target") : target.string()) +
         ", which does not exist; remove the link or make its target");
  }
  fs::create_directories(dir, ec);
  if (ec) fail(ec.message());
  if (!fs::is_directory(dir, ec)) fail("not a folder");
  // A file made and removed at once: write permission, a read-only mount and
  // a folder that cannot take another file are all seen here. O_TMPFILE
  // leaves no name behind, even if the process is killed right then.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string probe = dir + "/.write-check-XXXXXX";  // no unnamed files on this filesystem
    fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(probe.c_str());
  }
  if (fd < 0) {
    const int e = errno;
    fail(std::string("cannot write in it: ") + std::strerror(e));
  }
  ::close(fd);
}

class VirtualAccess : public PanelAccess {
 public:
  VirtualAccess(const OpenOptions &o, const std::string &dir) : dir_(dir) {
    backend_ = Backend::Virtual;
    device_ = "virtual panel in " + dir;
    // Settings first: a bad one is a usage error before anything is touched.
    panel::SessionOptions so;
    so.out_dir = dir;
    so.source = "inkpanel";
    so.spi_hz = o.spi_hz ? o.spi_hz : kio::kDefaultSpiHz;
    auto &t = so.timing;
    t.power_on_us = static_cast<std::uint32_t>(env_number("BUSY_POWER_ON_US", t.power_on_us, 0));
    t.full_us = static_cast<std::uint32_t>(env_number("BUSY_FULL_US", t.full_us, 0));
    t.partial_us = static_cast<std::uint32_t>(env_number("BUSY_PARTIAL_US", t.partial_us, 0));
    so.busy_stuck = env_number("BUSY_STUCK", 0, 0) != 0;
    so.png_scale = static_cast<int>(env_number("SCALE", 1, 1));
    const double pace = env_number("PACE", 0, 0);
    const auto sig = env_signal();

    check_folder(dir);
    lock_ = PanelLock::acquire(
        dir + "/lock", true, o.wait_s,
        [&](const std::string &holder) {
          if (o.note) o.note("waiting for the virtual panel in " + dir + ", in use by " + holder);
        },
        o.stop_waiting);
    if (o.locked) o.locked();
    auto b = std::make_unique<VirtualBoard>(so, pace, sig);
    const std::string state = dir + "/state.txt";
    if (fs::exists(state)) {
      try {
        b->session.resume(panel::load_state_file(state));
      } catch (const std::runtime_error &e) {
        throw Failure(kNoDevice, std::string("the virtual panel's state is damaged: ") + e.what() +
                                     "; remove it to start with a fresh panel");
      }
    }
    board_ = std::move(b);
    cache_ = cache_in_folder(dir);
    set_board(board_.get());
  }

 protected:
  std::string close_backend() override {
    auto &b = static_cast<VirtualBoard &>(*board_);
    try {
      // The session cleared the earlier invocation's frames before its first
      // one and wrote this invocation's as they happened.
      // What the next invocation builds on comes first: a folder that fills
      // up on the pictures or the trace still holds the panel's state.
      panel::Panel done = b.session.panel();
      done.finish(b.session.now_us());
      panel::save_state_file(dir_ + "/state.txt", done.lasting_state());
      return b.session.finish();
    } catch (const std::runtime_error &e) {
      throw Failure(kFailed, std::string("virtual panel: ") + e.what());
    }
  }

 private:
  std::string dir_;
};

}  // namespace

std::unique_ptr<PanelAccess> open_virtual(const OpenOptions &o, const std::string &dir) {
  return std::make_unique<VirtualAccess>(o, dir);
}

void sleep_ms_unless_signalled(std::uint32_t ms) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::milliseconds(ms);
  while (clock::now() < end && !pending_signal()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace inkpanel::app
