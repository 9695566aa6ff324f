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

#include "util/own_file.h"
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

const char *kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file";
}

// What is planted as the lock file, named with its owner, and what to do.
[[noreturn]] void refuse_planted(const std::string &path, const struct stat &st) {
  throw Failure(kNoDevice,
                files::printable(path) + " is " + kind_of(st.st_mode) + " of " +
                    files::owner_name(st.st_uid) +
                    ", not a lock file: cannot lock the panel with it; no run of inkpanel makes "
                    "it, so remove it (or use another folder)",
                EEXIST);
}

// The lock file `name` in the folder open as dir_fd, opened for locking (not
// yet locked); *st is what it is. Something planted under the name that no
// run of this program makes: a folder or a FIFO is taken as it is (every run
// that finds it locks the same one); a symbolic link, a device, a socket or
// another user's thing that cannot be opened is refused, naming it.
int open_lock_file(int dir_fd, const std::string &name, const std::string &path, struct stat *st) {
  // O_NONBLOCK: a FIFO planted as the lock file must not hold us in open().
  int fd =
      ::openat(dir_fd, name.c_str(), O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  // Another user's lock file in a shared folder: locked read-only; a folder
  // planted under the name: locked as it is.
  if (fd < 0 && (errno == EACCES || errno == EISDIR))
    fd = ::openat(dir_fd, name.c_str(), O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY | O_NOFOLLOW);
  // A link, or another user's thing that cannot be opened: named with its owner.
  if (fd < 0 && (errno == ELOOP || errno == EACCES) &&
      ::fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISLNK(st->st_mode) || st->st_uid != geteuid()))
    refuse_planted(path, *st);
  if (fd < 0) {
    int e = errno;
    throw Failure(kNoDevice,
                  "cannot open " + files::printable(path) + " to lock the panel: " + std::strerror(e), e);
  }
  if (fstat(fd, st) != 0) {
    const int e = errno;
    close(fd);
    throw Failure(kNoDevice, "cannot examine " + files::printable(path) + ": " + std::strerror(e), e);
  }
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode) && !S_ISFIFO(st->st_mode)) {
    close(fd);
    refuse_planted(path, *st);
  }
  return fd;
}

// Whether the file open as fd is still the one `name` gives in the folder
// open as dir_fd (not renamed away, removed or replaced since it was opened).
bool still_named(int fd, int dir_fd, const std::string &name) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

PanelLock PanelLock::acquire(const std::string &path, bool create_file, double wait_s,
                             const std::function<void(const std::string &)> &waiting,
                             const std::function<bool()> &stop) {
  if (create_file) return acquire_at(AT_FDCWD, path, path, wait_s, waiting, stop);
  return acquire_fd(AT_FDCWD, path, path, false, wait_s, waiting, stop);
}

PanelLock PanelLock::acquire_at(int dir_fd, const std::string &name, const std::string &path, double wait_s,
                                const std::function<void(const std::string &)> &waiting,
                                const std::function<bool()> &stop) {
  if (std::isnan(wait_s)) throw Failure(kUsage, "the wait for the panel is not a number of seconds");
  // The lock file's folder is opened once (a name with folders in it, or one
  // in the working folder): the identity check and the folder's own lock go
  // through the one descriptor, whatever its path names meanwhile.
  const auto slash = name.rfind('/');
  if (slash == std::string::npos && dir_fd != AT_FDCWD)
    return acquire_fd(dir_fd, name, path, true, wait_s, waiting, stop);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  Fd dir{::openat(dir_fd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    int e = errno;
    throw Failure(kNoDevice,
                  "cannot open " + files::printable(path) + " to lock the panel: " + std::strerror(e), e);
  }
  return acquire_fd(dir.fd, slash == std::string::npos ? name : name.substr(slash + 1), path, true, wait_s,
                    waiting, stop);
}

PanelLock PanelLock::acquire_fd(int dir_fd, const std::string &name, const std::string &path,
                                bool create_file, double wait_s,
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
                      Setting::Wait, "");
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
    held.fd_ = ::openat(dir_fd, name.c_str(), O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY);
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
  // cannot be swapped under a descriptor that is open, so two runs that
  // reached the folder by the same name never both hold it.
  struct stat st {};
  for (int replaced = 0;; ++replaced) {
    Fd fd{open_lock_file(dir_fd, name, path, &st)};
    lock(fd.fd);
    if (still_named(fd.fd, dir_fd, name)) {
      held.fd_ = fd.take();
      break;
    }
    if (replaced == kMaxReplaced)
      throw Failure(kLocked, files::printable(path) + " was replaced " + std::to_string(kMaxReplaced) +
                                 " times while it was being locked: someone keeps changing the panel's "
                                 "folder; try again later");
  }
  // The holder's name goes only into a lock file of ours with no other name.
  const bool ours =
      fstat(held.fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
  // The folder's lock, through the folder's descriptor. A folder this user
  // may enter but not read cannot be locked: the file's lock alone then. The
  // folder itself named as the lock (".") is locked once: a second flock of
  // it from this process would wait on the first.
  Fd dir{::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)};
  struct stat dir_st {};
  if (dir.fd >= 0 && fstat(dir.fd, &dir_st) == 0 &&
      (dir_st.st_dev != st.st_dev || dir_st.st_ino != st.st_ino)) {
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
