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
//   INKPANEL_VIRTUAL_SIGNAL=INT@ms | TERM@ms | HUP@ms
//                                the process signals itself at that virtual time
//                                (KILL@ms too: a crash at that moment, for the
//                                tests of what a killed run leaves behind)
//   INKPANEL_VIRTUAL_SCALE=n     pictures n times larger
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "apps/inkpanel/lib/backends.h"
#include "sim/panel/env_settings.h"
#include "inkpanel/signals.h"
#include "sim/panel/live_panel.h"
#include "sim/panel/outputs.h"
#include "util/out_file.h"
#include "util/own_file.h"
#include "sim/panel/render.h"
#include "sim/panel/state.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

namespace {

namespace fs = std::filesystem;

constexpr double kMaxBusyUs = 3.6e9;
// Slower than a hundredth of real time is no use to anyone watching.
constexpr double kMaxPace = 100;
constexpr double kMaxSignalMs = 1e9;

std::optional<std::string> env(const char *key) {
  const char *v = std::getenv((std::string("INKPANEL_VIRTUAL_") + key).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A bad setting names the variable, its value and the range it takes.
[[noreturn]] void bad_setting(const char *key, const std::string &value, const std::string &why,
                              const std::string &range) {
  const std::string shown = value.size() > 64 ? value.substr(0, 64) + "..." : value;
  throw Failure(kUsage, std::string("INKPANEL_VIRTUAL_") + key + "=" + shown + ": " + why +
                            (why.find("..") == std::string::npos ? " (it takes " + range + ")" : ""));
}

// Each value is the whole text, one finite number in its range
// (sim/panel/env_settings.h): NaN, infinity or a number the setting's type
// cannot hold is refused, never cast.
double env_number(const char *key, double fallback, double min, double max, const char *range) {
  auto v = env(key);
  if (!v) return fallback;
  std::string why;
  const std::optional<double> d = sim::parse_real(*v, min, max, why);
  if (!d) bad_setting(key, *v, why, range);
  return *d;
}

long long env_integer(const char *key, long long fallback, long long min, long long max) {
  auto v = env(key);
  if (!v) return fallback;
  std::string why;
  const std::optional<long long> i = sim::parse_integer(*v, min, max, why);
  if (!i) bad_setting(key, *v, why, std::to_string(min) + ".." + std::to_string(max));
  return *i;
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
  } else if (name == "HUP") {
    s.sig = SIGHUP;
  } else if (name == "KILL") {
    s.sig = SIGKILL;
  } else {
    throw Failure(kUsage, "INKPANEL_VIRTUAL_SIGNAL=" + *v + ": expected INT@ms, TERM@ms or HUP@ms");
  }
  if (at == std::string::npos)
    throw Failure(kUsage, "INKPANEL_VIRTUAL_SIGNAL=" + *v + ": expected INT@ms, TERM@ms or HUP@ms");
  std::string why;
  const std::optional<double> ms = sim::parse_real(v->substr(at + 1), 0, kMaxSignalMs, why);
  if (!ms)
    throw Failure(kUsage, "INKPANEL_VIRTUAL_SIGNAL=" + *v +
                              ": expected INT@ms, TERM@ms or HUP@ms, ms 0..1000000000 (" + why + ")");
  s.at_us = static_cast<std::uint64_t>(*ms * 1000.0);
  return s;
}

// Every setting, read and checked before the folder is touched.
struct VirtualSettings {
  panel::Timing timing;
  bool busy_stuck = false;
  int png_scale = 1;
  double pace = 0;
  std::optional<SelfSignal> signal;
};

VirtualSettings virtual_settings() {
  VirtualSettings s;
  auto &t = s.timing;
  // BUSY times up to an hour: far beyond a real panel, well inside 32 bits.
  t.power_on_us = static_cast<std::uint32_t>(
      env_number("BUSY_POWER_ON_US", t.power_on_us, 0, kMaxBusyUs, "0 to 3600000000 microseconds"));
  t.full_us = static_cast<std::uint32_t>(
      env_number("BUSY_FULL_US", t.full_us, 0, kMaxBusyUs, "0 to 3600000000 microseconds"));
  t.partial_us = static_cast<std::uint32_t>(
      env_number("BUSY_PARTIAL_US", t.partial_us, 0, kMaxBusyUs, "0 to 3600000000 microseconds"));
  s.busy_stuck = env_integer("BUSY_STUCK", 0, 0, 1) != 0;
  s.png_scale = static_cast<int>(env_integer("SCALE", 1, 1, 64));  // what the picture writer takes
  s.pace = env_number("PACE", 0, 0, kMaxPace, "0 to 100");
  s.signal = env_signal();
  return s;
}

// Sleeps until the deadline on the real clock, in slices short enough that a
// SIGINT or SIGTERM noted meanwhile ends the sleep within 50 ms.
void sleep_until_unless_signalled(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  for (auto now = clock::now(); now < deadline && !pending_signal(); now = clock::now())
    std::this_thread::sleep_until(std::min(deadline, now + std::chrono::milliseconds(50)));
}

class VirtualBoard : public Board {
 public:
  VirtualBoard(const panel::LivePanelOptions &o, double pace, std::optional<SelfSignal> sig)
      : session(o), pace_(pace), signal_(sig) {
    byte_us_ = (8'000'000ull + o.spi_hz - 1) / o.spi_hz;
  }

  panel::LivePanel session;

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
    if (pace_ > 0) pace(us);
    if (signal_ && session.now_us() >= signal_->at_us) {
      int sig = signal_->sig;
      signal_.reset();
      std::raise(sig);
    }
  }

  // Each event of the panel is due pace_ real seconds per virtual second
  // after the first one: sleeping until that deadline on the real clock
  // neither loses the time spent between events nor adds up each sleep's
  // overshoot. Sleeps shorter than a millisecond are left for the next event.
  // Once SIGINT or SIGTERM is noted the run goes on in virtual time, so the
  // command reaches its stop at once.
  void pace(std::uint64_t us) {
    using namespace std::chrono;
    const std::uint64_t now_us = session.now_us();
    if (!paced_) {
      paced_ = true;
      pace_start_real_ = steady_clock::now();
      pace_start_us_ = now_us - std::min(now_us, us);
    }
    if (pending_signal()) return;
    // A pace so large that the deadline leaves the clock's range waits a year at most.
    constexpr double kLongestUs = 365.0 * 86400e6;
    double real_us = static_cast<double>(now_us - pace_start_us_) * pace_;
    if (!(real_us < kLongestUs)) real_us = kLongestUs;
    const auto due =
        pace_start_real_ + duration_cast<steady_clock::duration>(duration<double, std::micro>(real_us));
    if (due - steady_clock::now() >= milliseconds(1)) sleep_until_unless_signalled(due);
  }

  double pace_;
  std::optional<SelfSignal> signal_;
  std::uint64_t byte_us_ = 2;
  bool paced_ = false;
  std::chrono::steady_clock::time_point pace_start_real_;
  std::uint64_t pace_start_us_ = 0;
};

// The virtual panel's folder, made if missing, opened once and checked
// before the panel is touched, so a folder that cannot take the outputs is
// said before the update (status 4), not by a failed write after it. Every
// file in it is then made, read and removed through the descriptor opened
// here: a folder swapped for a link after the check is not the one written.
//
// The folder may be in a place other users can write in (a shared working
// folder, /tmp): unless the caller says it means it (trust), a folder that is
// a symbolic link, or another user's that others can write in, or one that
// everyone can write in and is not sticky, is refused with the reason, as
// someone else could have put it there or could swap its files.
files::Folder open_folder(const std::string &dir, bool trust) {
  // The errno goes with the message, as a failed system call's would.
  auto fail = [&dir](const std::string &why, int sys_errno) {
    throw Failure(kNoDevice, "cannot use " + files::printable(dir) + " for the virtual panel: " + why,
                  sys_errno);
  };
  auto errno_of = [](const std::error_code &ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value()
                                                                                               : 0;
  };
  // What the caller can do, with the setting named as its front end names it.
  auto refuse = [&dir](const std::string &why, int sys_errno) {
    throw Failure(kNoDevice,
                  "cannot use " + files::printable(dir) + " for the virtual panel: " + why +
                      "; use a folder of your own, or give ",
                  Setting::TrustOut, " if you mean to use this one", sys_errno);
  };
  std::error_code ec;
  const fs::file_status link_status = fs::symlink_status(dir, ec);
  if (fs::is_symlink(link_status)) {
    std::error_code read_ec;
    const fs::path target = fs::read_symlink(dir, read_ec);
    const std::string to = read_ec ? std::string("a target") : files::printable(target.string());
    if (!trust) refuse("it is a symbolic link (to " + to + "), which someone else may have made", ELOOP);
    if (!fs::exists(dir, ec)) {
      if (ec) fail("it is a symbolic link that cannot be followed: " + ec.message(), errno_of(ec));  // a loop
      fail("it is a symbolic link to " + to + ", which does not exist; remove the link or make its target",
           ENOENT);
    }
  }
  fs::create_directories(dir, ec);
  if (ec) fail(ec.message(), errno_of(ec));
  int err = 0;
  files::Folder folder = files::Folder::open(dir, trust, &err);
  if (!folder.is_open()) {
    // A link made between the look above and the open.
    if ((err == ELOOP || err == ENOTDIR) && fs::is_symlink(fs::symlink_status(dir, ec)))
      refuse("it is a symbolic link, which someone else may have made", ELOOP);
    if (err == ENOTDIR) fail("not a folder", ENOTDIR);
    fail(std::strerror(err), err);
  }
  struct stat st {};
  if (::fstat(folder.fd(), &st) != 0) fail(std::strerror(errno), errno);
  if (!trust) {
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && others_write)
      refuse("it belongs to " + files::owner_name(st.st_uid) +
                 " and others can write in it, so they could swap its files",
             EPERM);
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
      refuse("everyone can write in it and it is not sticky, so anyone could swap its files", EPERM);
  }
  // A file made and removed at once: write permission, a read-only mount and
  // a folder that cannot take another file are all seen here. O_TMPFILE
  // leaves no name behind, even if the process is killed right then.
  int fd = ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this filesystem: a name of the form this program's
    // temporaries have, so a killed run's is cleaned up.
    const std::string probe = files::temporary_name("write-check", ::getpid(), "00000000");
    fd = ::openat(folder.fd(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlinkat(folder.fd(), probe.c_str(), 0);
  }
  if (fd < 0) {
    const int e = errno;
    fail(std::string("cannot write in it: ") + std::strerror(e), e);
  }
  ::close(fd);
  return folder;
}

// The names this program writes in the folder, checked with the lock held and
// before the panel is touched: something another user planted under one of
// them that this run could neither replace nor remove (a folder with files in
// it, a file in a sticky folder) would fail the run after the update, and
// every run after it. It is refused now, naming it and its owner. (This
// user's own folder in the way fails the run at its end, naming it.)
void check_planted(const files::Folder &folder) {
  struct stat dir_st {};
  if (::fstat(folder.fd(), &dir_st) != 0) return;
  const bool sticky = (dir_st.st_mode & S_ISVTX) != 0;
  const bool may_remove_any = ::geteuid() == 0 || dir_st.st_uid == ::geteuid() || !sticky;
  const int list_fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (!d) {
    if (list_fd >= 0) ::close(list_fd);
    return;  // the writes that follow say what is wrong
  }
  std::vector<std::string> names;
  while (const dirent *e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (panel::is_output_name(n) || n == "state.txt" || n == "shown.cache") names.push_back(n);
  }
  ::closedir(d);
  for (const auto &n : names) {
    struct stat st {};
    if (::fstatat(folder.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
      continue;
    std::string why;
    if (S_ISDIR(st.st_mode) && ::unlinkat(folder.fd(), n.c_str(), AT_REMOVEDIR) != 0)
      why = "a folder";  // an empty one goes as an earlier run's would
    else if (!S_ISDIR(st.st_mode) && !may_remove_any)
      why = std::string(S_ISLNK(st.st_mode) ? "a symbolic link" : "a file") + " in a sticky folder";
    if (why.empty()) continue;
    throw Failure(kNoDevice,
                  "cannot use " + files::printable(folder.path()) +
                      " for the virtual panel: " + files::printable(folder.file(n)) + " is " + why + " of " +
                      files::owner_name(st.st_uid) +
                      ", which this run cannot replace; no run of inkpanel made it, so remove it "
                      "(or use another --out folder)",
                  EEXIST);
  }
}

// The tag the cache names a state by: a hash of its text as the state file
// holds it (written the same way, so a state read back has the tag it was
// kept with).
StateTag tag_of(const panel::LastingState &s) {
  std::ostringstream text;
  panel::write_state(text, s);
  return state_tag(text.str());
}

class VirtualAccess : public PanelAccess {
 public:
  VirtualAccess(const OpenOptions &o, const std::string &dir) : dir_(dir) {
    backend_ = Backend::Virtual;
    device_ = "virtual panel in " + dir;
    // Settings first: a bad one is a usage error before anything is touched.
    panel::LivePanelOptions so;
    so.out_dir = dir;
    so.source = "inkpanel";
    so.spi_hz = o.spi_hz ? o.spi_hz : kio::kDefaultSpiHz;
    spi_hz_ = so.spi_hz;
    const VirtualSettings settings = virtual_settings();
    so.timing = settings.timing;
    so.busy_stuck = settings.busy_stuck;
    so.png_scale = settings.png_scale;
    png_scale_ = settings.png_scale;
    const double pace = settings.pace;
    const auto sig = settings.signal;

    folder_ = open_folder(dir, o.trust_out_dir);
    so.folder = folder_;
    const auto waiting = [&](const std::string &holder) {
      if (o.note) o.note("waiting for the virtual panel in " + dir + ", in use by " + holder);
    };
    // The panel is locked by the lock file that names the holder, as earlier
    // versions lock it, and then by its folder itself (through the descriptor
    // opened above, which nothing planted in the folder can take away), in
    // that order in every run; PanelLock takes both. When something planted
    // under "lock" cannot be locked (another user's unreadable folder, a
    // link), the folder's lock alone still keeps two runs apart: the run goes
    // on with a note naming what is planted.
    try {
      lock_ = PanelLock::acquire_at(folder_.fd(), "lock", folder_.file("lock"), o.wait_s, waiting,
                                    o.stop_waiting);
    } catch (const Failure &f) {
      if (f.status() != kNoDevice) throw;
      if (o.note) o.note(std::string(f.what()) + "; the panel is locked through its folder instead");
      lock_ = PanelLock::acquire_at(folder_.fd(), ".", folder_.path(), o.wait_s, waiting, o.stop_waiting);
    }
    if (o.locked) o.locked();
    check_planted(folder_);
    auto b = std::make_unique<VirtualBoard>(so, pace, sig);
    // The folder may be shared: a state file that is not one to trust (a
    // link, a FIFO, another user's) is left unread, and the panel starts fresh.
    const files::Place state(folder_, "state.txt");
    std::string refused;
    cache_after_state_ = true;
    state_tag_.reset();  // a fresh panel: no cache describes it
    try {
      if (auto s = panel::load_own_state(state, &refused)) {
        b->session.resume(*s);
        state_tag_ = tag_of(*s);
      }
    } catch (const std::runtime_error &e) {
      throw Failure(kNoDevice, std::string("the virtual panel's state is damaged: ") + e.what() +
                                   "; remove it to start with a fresh panel");
    }
    board_ = std::move(b);
    cache_ = cache_in_folder(folder_, o.note);
    if (!refused.empty()) {
      if (o.note) o.note(refused + ": not read; the virtual panel starts fresh (full refresh)");
      cache_.drop();  // the picture it names is not on a fresh panel
    }
  }

 public:
  // The live model the event file, pictures and state are made of: at the
  // session's clock, as every event feeds it.
  const panel::Panel *virtual_panel() const override {
    return &static_cast<const VirtualBoard &>(*board_).session.panel();
  }

  void console_line(const char *line) override {
    auto &b = static_cast<VirtualBoard &>(*board_);
    b.session.console(line);
    b.session.console("\n");
  }

  void checkpoint() override {
    auto &b = static_cast<VirtualBoard &>(*board_);
    try {
      // The live model as it is, not a finished copy (which would copy the
      // run's whole history each update): the service calls this once the
      // panel's BUSY has fallen, so no command or refresh is open.
      const panel::Panel &now = b.session.panel();
      const panel::LastingState kept = now.lasting_state();
      // The state first, then the cache bound to it: a kill at any point
      // leaves no cache, one bound to the older state (not used), or a pair.
      state_tag_.reset();
      panel::save_state_file(files::Place(folder_, "state.txt"), kept);
      state_tag_ = tag_of(kept);
      cache_kept_state();
      // The frames are written as the refreshes end; what the panel shows now too.
      panel::write_png(files::Place(folder_, "last.png"), now.shown(), png_scale_);
    } catch (const std::runtime_error &e) {
      throw Failure(kFailed, std::string("virtual panel: ") + e.what(), files::sys_errno_of(e));
    }
  }

  void write_outputs() override {
    checkpoint();
    try {
      (void)static_cast<VirtualBoard &>(*board_).session.finish();
    } catch (const std::runtime_error &e) {
      throw Failure(kFailed, std::string("virtual panel: ") + e.what(), files::sys_errno_of(e));
    }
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
      const panel::LastingState kept = done.lasting_state();
      state_tag_.reset();  // until it is kept
      panel::save_state_file(files::Place(folder_, "state.txt"), kept);
      state_tag_ = tag_of(kept);
      return b.session.finish();
    } catch (const std::runtime_error &e) {
      throw Failure(kFailed, std::string("virtual panel: ") + e.what(), files::sys_errno_of(e));
    }
  }

 private:
  std::string dir_;
  int png_scale_ = 1;
  files::Folder folder_;
};

}  // namespace

namespace {

void check_virtual_settings() { (void)virtual_settings(); }

std::unique_ptr<PanelAccess> open_virtual(const OpenOptions &o, const Choice &, const std::string &dir) {
  return std::make_unique<VirtualAccess>(o, dir);
}

BackendEntry g_entry{Backend::Virtual, &open_virtual, &check_virtual_settings, nullptr};
const BackendLink g_link(g_entry);

}  // namespace

}  // namespace inkpanel::app

// Named by the virtual panel's link option (-u inkpanel_virtual_panel), so a
// program that asks for the virtual panel links this file, and so its entry
// in the table of back ends (backends.h), even before anything else
// references it.
extern "C" const int inkpanel_virtual_panel = 1;
