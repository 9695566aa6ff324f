#include "inkpanel/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "own_file.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

std::string describe_process(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string cmd;
  for (char c : raw) cmd += c == '\0' ? ' ' : c;
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  // Only the program's base name.
  auto space = cmd.find(' ');
  auto slash = cmd.rfind('/', space);
  if (slash != std::string::npos) cmd.erase(0, slash + 1);
  // Another user's arguments: escape sequences in them must not reach this
  // user's terminal.
  cmd = files::printable(cmd);
  if (cmd.size() > 120) {
    std::size_t cut = 117;
    while (cut > 0 && (static_cast<unsigned char>(cmd[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    cmd = cmd.substr(0, cut) + "...";
  }
  std::string s = "pid " + std::to_string(pid);
  if (!cmd.empty()) s += " (" + cmd + ")";
  return s;
}

long lock_holder_pid(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF"; waiters carry "->".
    std::istringstream f(line);
    std::string id, type, mode, rw, dev;
    long pid = 0;
    if (!(f >> id >> type)) continue;
    if (type == "->") continue;
    if (!(f >> mode >> rw >> pid >> dev)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(dev.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (type == "FLOCK" && maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino && pid > 0)
      return pid;
  }
  return 0;
}

std::string lock_holder(int fd) {
  // Ourselves: a panel opened before in this program (a notebook's earlier
  // cell) and not closed.
  if (const long pid = lock_holder_pid(fd); pid > 0)
    return (pid == getpid() ? "this process, " : "") + describe_process(pid);
  // A lock file says who took it.
  char buf[256];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n > 0) {
    std::string s(buf, static_cast<std::size_t>(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.rfind("pid ", 0) == 0) return files::printable(s);
  }
  return "another process";
}

PanelLock::PanelLock(PanelLock &&other) noexcept
    : fd_(other.fd_), folder_fd_(other.folder_fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.folder_fd_ = -1;
}
PanelLock &PanelLock::operator=(PanelLock &&other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    folder_fd_ = other.folder_fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.folder_fd_ = -1;
  }
  return *this;
}
PanelLock::~PanelLock() { release(); }

void PanelLock::release() {
  for (int *fd : {&folder_fd_, &fd_}) {
    if (*fd < 0) continue;
    flock(*fd, LOCK_UN);
    close(*fd);
    *fd = -1;
  }
}

namespace {

// Closes a descriptor when it goes out of scope, unless taken.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int take() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// How many times the lock file may turn out replaced under a lock just
// taken before the attempt is given up: someone keeps changing the folder.
constexpr int kMaxReplaced = 20;

// The lock file at `path`, opened for locking (not yet locked).
int open_lock_file(const std::string &path) {
  // O_NONBLOCK: a FIFO planted as the lock file must not hold us in open().
  int fd = ::open(path.c_str(), O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  // Another user's lock file in a shared folder: locked read-only.
  if (fd < 0 && errno == EACCES)
    fd = ::open(path.c_str(), O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    throw Failure(kNoDevice,
                  "cannot open " + files::printable(path) + " to lock the panel: " + std::strerror(e), e);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw Failure(kNoDevice,
                  files::printable(path) + " is not a regular file: cannot lock the panel with it");
  }
  return fd;
}

// Whether the file open as fd is still the one named `path` (not renamed
// away, removed or replaced since it was opened).
bool still_named(int fd, const std::string &path) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The folder holding `path`.
std::string folder_of(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PanelLock PanelLock::acquire(const std::string &path, bool create_file, double wait_s,
                             const std::function<void(const std::string &)> &waiting,
                             const std::function<bool()> &stop) {
  if (std::isnan(wait_s)) throw Failure(kUsage, "the wait for the panel is not a number of seconds");
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // The wait is compared in seconds as a double: a wait of 1e10 s or more
  // does not fit the clock's nanoseconds, and infinity waits for as long as
  // it takes.
  auto waited_s = [&start](clock::time_point now) {
    return std::chrono::duration<double>(now - start).count();
  };
  bool told = false;
  // An exclusive flock on fd within what is left of the wait.
  auto lock = [&](int fd) {
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        int e = errno;
        throw Failure(kNoDevice, "cannot lock " + path + ": " + std::strerror(e), e);
      }
      if (int sig = pending_signal())
        throw Failure(status_of_signal(sig), std::string("interrupted while waiting for ") + path);
      if (stop && stop()) throw Failure(kInterrupt, std::string("interrupted while waiting for ") + path);
      const auto now = clock::now();
      if (waited_s(now) >= wait_s) {
        throw Failure(kLocked,
                      "the panel is in use by " + lock_holder(fd) + " (lock on " + path +
                          "); try again later or wait longer with ",
                      Named::Wait, "");
      }
      if (!told && now - start >= std::chrono::seconds(1)) {
        told = true;
        if (waiting) waiting(lock_holder(fd));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };

  PanelLock held;
  held.path_ = path;
  if (!create_file) {
    // A device node: /dev is no folder others may rename in.
    held.fd_ = ::open(path.c_str(), O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY);
    if (held.fd_ < 0) {
      int e = errno;
      throw Failure(kNoDevice,
                    "cannot open " + files::printable(path) + " to lock the panel: " + std::strerror(e), e);
    }
    lock(held.fd_);
    return held;
  }

  // A lock file in a folder others may rename files in (a shared runtime or
  // virtual panel folder): the file locked must still be the one the name
  // gives once the lock is taken, else whoever waited on a file renamed away
  // would hold a lock nobody else asks for. Then the folder itself is
  // locked too: a name can be given to another file at any time, a folder
  // cannot be swapped under a path that is open, so two runs that reached
  // the folder by the same name never both hold it.
  for (int replaced = 0;; ++replaced) {
    Fd fd{open_lock_file(path)};
    lock(fd.fd);
    if (still_named(fd.fd, path)) {
      held.fd_ = fd.take();
      break;
    }
    if (replaced == kMaxReplaced)
      throw Failure(kLocked, files::printable(path) + " was replaced " + std::to_string(kMaxReplaced) +
                                 " times while it was being locked: someone keeps changing the panel's "
                                 "folder; try again later");
  }
  struct stat st {};
  // The holder's name goes only into a lock file of ours with no other name.
  const bool ours = fstat(held.fd_, &st) == 0 && st.st_uid == geteuid() && st.st_nlink == 1;
  const std::string folder = folder_of(path);
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)};
  // A folder this user may enter but not read cannot be locked: the file's
  // lock alone then.
  if (dir.fd >= 0) {
    lock(dir.fd);
    held.folder_fd_ = dir.take();
  }
  if (ours) {
    // Name the holder for whoever waits next; tolerated if it fails.
    std::string me = describe_process(getpid()) + "\n";
    if (ftruncate(held.fd_, 0) == 0) {
      ssize_t ignored = pwrite(held.fd_, me.data(), me.size(), 0);
      (void)ignored;
    }
  }
  return held;
}

}  // namespace inkpanel::app
