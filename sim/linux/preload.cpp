// The LD_PRELOAD layer over the fake kernel: loaded under an unchanged
// program, it replaces open/openat, close, read, write, ioctl,
// opendir/readdir (the /dev listing), nanosleep and clock_nanosleep, time
// and _exit, hands the calls on the fake kernel's paths and descriptors to
// one FakeKernel and every other call to the C library. It is the process
// the fake kernel runs in: descriptor numbers, the call log's file, signals
// and the end of the run are decided here. sim/linux/README.md lists the
// settings.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/linux/fake_kernel.h"
#include "sim/linux/settings.h"

namespace {

using inkpanel::linuxsim::FakeKernel;
using inkpanel::linuxsim::Settings;

// ---- The C library's own functions, behind ours ------------------------------

template <typename F>
F next(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "linux sim: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

struct Real {
  int (*open)(const char *, int, ...) = next<int (*)(const char *, int, ...)>("open");
  int (*openat)(int, const char *, int, ...) = next<int (*)(int, const char *, int, ...)>("openat");
  int (*close)(int) = next<int (*)(int)>("close");
  ssize_t (*read)(int, void *, size_t) = next<ssize_t (*)(int, void *, size_t)>("read");
  ssize_t (*write)(int, const void *, size_t) = next<ssize_t (*)(int, const void *, size_t)>("write");
  int (*ioctl)(int, unsigned long, ...) = next<int (*)(int, unsigned long, ...)>("ioctl");
  DIR *(*opendir)(const char *) = next<DIR *(*)(const char *)>("opendir");
  struct dirent *(*readdir)(DIR *) = next<struct dirent *(*)(DIR *)>("readdir");
  struct dirent64 *(*readdir64)(DIR *) = next<struct dirent64 *(*)(DIR *)>("readdir64");
  int (*closedir)(DIR *) = next<int (*)(DIR *)>("closedir");
  void (*exit_now)(int) = next<void (*)(int)>("_exit");
  int (*nanosleep)(const struct timespec *, struct timespec *) =
      next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
};

const Real &real() {
  static const Real *r = new Real();
  return *r;
}

std::int64_t real_clock_us() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// A system call's answer in the C library's form: -1 and errno for -errno.
template <typename T>
T answer(T result) {
  if (result >= 0) return result;
  errno = static_cast<int>(-result);
  return -1;
}

// The /dev listing of opendir("/dev").
struct FakeDir {
  std::vector<std::string> names;
  std::size_t next = 0;
  struct dirent entry;
  struct dirent64 entry64;
};

// The call log's file: "-" is standard output, in order with the program's
// console; a file that cannot be opened is a bad setting.
std::FILE *open_calls(const std::string &path) {
  if (path == "-") return stdout;
  if (path.empty()) return nullptr;
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) inkpanel::linuxsim::bad_setting("CALLS", path, std::strerror(errno));
  return f;
}

class Process final : public inkpanel::linuxsim::Host {
 public:
  explicit Process(Settings s)
      : calls_path_(s.calls), calls_(open_calls(s.calls)), kernel(std::move(s), *this) {}

  // Each node is an anonymous file of this process, held at a high number so
  // the program's own descriptors are numbered as they would be; every open
  // of the node is a new open of that file. flock() then excludes two opens
  // of one node, as on the kernel, but never the processes of other runs:
  // each process is a machine of its own, as its GPIO lines are (with
  // /dev/null behind every node, two test runs side by side locked each
  // other's panel).
  int new_fd(const std::string &node) override {
    if (node.empty()) {
      const int n = real().open("/dev/null", O_RDONLY | O_CLOEXEC);
      return n < 0 ? -errno : n;
    }
    auto it = backing_.find(node);
    if (it == backing_.end()) {
      const int made = memfd_create("inkpanel-linuxsim-node", MFD_CLOEXEC);
      if (made < 0) return -errno;
      // Under a descriptor limit below kBackingFds it stays where it is.
      int held = fcntl(made, F_DUPFD_CLOEXEC, kBackingFds);
      if (held >= 0)
        real().close(made);
      else
        held = made;
      it = backing_.emplace(node, held).first;
    }
    const std::string again = "/proc/self/fd/" + std::to_string(it->second);
    const int n = real().open(again.c_str(), O_RDONLY | O_CLOEXEC);
    return n < 0 ? -errno : n;
  }

  void log_line(const std::string &line) override {
    if (calls_ == nullptr) return;
    std::fprintf(calls_, "%s\n", line.c_str());
    // A call log that cannot be written is a run whose record is lost. On
    // stdout (CALLS=-) the lines are the program's console's, as its own are.
    const bool written = std::fflush(calls_) == 0;
    if (!written && calls_ != stdout) {
      std::fprintf(stderr, "linux sim: cannot write the call log %s: %s\n", calls_path_.c_str(),
                   std::strerror(errno));
      real().exit_now(1);
    }
  }

  std::int64_t real_now_us() override { return real_clock_us(); }

  void real_pause_us(std::uint64_t us) override {
    struct timespec pause {
      static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000 * 1000)
    };
    real().nanosleep(&pause, nullptr);
  }

  void session_work(bool begins) override { internal = begins; }

  void session_started() override {
    std::atexit([] { end_of_process(); });
  }

  void deliver_signal(int signal) override { (void)std::raise(signal); }

  [[noreturn]] void run_over() override { std::exit(0); }

  // The panel session's files at the end of the process. From _exit the
  // program's stdout buffer stays as it is: _exit drops it.
  void finish(bool flush_stdout) {
    if (!kernel.finishable()) return;
    if (flush_stdout) (void)std::fflush(stdout);  // the program's own console, not the record
    const FakeKernel::Finished end = kernel.finish();
    (void)std::fputs(end.report.c_str(), stderr);
    if (!end.written) {
      (void)std::fflush(stderr);  // nothing left to report a failure to
      real().exit_now(1);
    }
  }

  static void end_of_process();

 private:
  static constexpr int kBackingFds = 900;  // the first number a node's file may be held at
  std::string calls_path_;
  std::FILE *calls_;
  std::map<std::string, int> backing_;  // node path -> its file

 public:
  FakeKernel kernel;
  bool internal = false;  // inside the panel session's own code
  std::set<FakeDir *> dirs;
};

Process &process() {
  static Process *instance =
      new Process(inkpanel::linuxsim::settings_from_env());  // never destroyed: atexit uses it
  return *instance;
}

void Process::end_of_process() { process().finish(true); }

int open_path(const char *path, int flags, mode_t mode) {
  Process &p = process();
  if (path != nullptr && !p.internal && p.kernel.owns(path)) return answer(p.kernel.open(path, flags));
  return real().open(path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// The next entry of a /dev listing, in the form of readdir or readdir64.
template <typename Entry>
Entry *next_entry(FakeDir *d, Entry *entry) {
  if (d->next >= d->names.size()) return nullptr;
  std::memset(entry, 0, sizeof *entry);
  std::strncpy(entry->d_name, d->names[d->next++].c_str(), sizeof entry->d_name - 1);
  entry->d_type = DT_CHR;
  entry->d_reclen = sizeof *entry;
  return entry;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_path(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (path[0] == '/') return open_path(path, flags, mode);
  return real().openat(dirfd, path, flags, mode);
}

// The names a large-file build calls: the same functions under a second name.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

int close(int fd) {
  Process &p = process();
  if (p.kernel.owns_fd(fd)) p.kernel.close(fd);
  return real().close(fd);
}

ssize_t read(int fd, void *buf, size_t n) {
  Process &p = process();
  if (!p.kernel.owns_fd(fd)) return real().read(fd, buf, n);
  return answer<ssize_t>(p.kernel.read(fd, buf, n));
}

ssize_t write(int fd, const void *buf, size_t n) {
  Process &p = process();
  if (!p.kernel.owns_fd(fd)) return real().write(fd, buf, n);
  return answer<ssize_t>(p.kernel.write(fd, buf, n));
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  Process &p = process();
  if (!p.kernel.owns_fd(fd)) return real().ioctl(fd, request, arg);
  return answer(p.kernel.ioctl(fd, request, arg));
}

DIR *opendir(const char *path) {
  Process &p = process();
  if (std::strcmp(path, "/dev") != 0 || p.internal) return real().opendir(path);
  auto *d = new FakeDir();
  d->names = p.kernel.dev_names();
  p.dirs.insert(d);
  return reinterpret_cast<DIR *>(d);
}

struct dirent *readdir(DIR *dir) {
  Process &p = process();
  auto *d = reinterpret_cast<FakeDir *>(dir);
  if (p.dirs.count(d) == 0) return real().readdir(dir);
  return next_entry(d, &d->entry);
}

struct dirent64 *readdir64(DIR *dir) {
  Process &p = process();
  auto *d = reinterpret_cast<FakeDir *>(dir);
  if (p.dirs.count(d) == 0) return real().readdir64(dir);
  return next_entry(d, &d->entry64);
}

int closedir(DIR *dir) {
  Process &p = process();
  auto *d = reinterpret_cast<FakeDir *>(dir);
  if (p.dirs.count(d) == 0) return real().closedir(dir);
  p.dirs.erase(d);
  delete d;
  return 0;
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
  return answer(process().kernel.nanosleep(req, rem));
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
  if (flags & TIMER_ABSTIME) {
    return EINVAL;  // not used by the programs this serves
  }
  (void)clock;
  return nanosleep(req, rem) == 0 ? 0 : errno;
}

// The wall clock of the C library: the clock stage reads the simulated one.
time_t time(time_t *out) noexcept {
  Process &p = process();
  const time_t now = p.internal ? static_cast<time_t>(real_clock_us() / 1'000'000) : p.kernel.time();
  if (out != nullptr) *out = now;
  return now;
}

// A program ending from a signal handler writes no atexit files: the session
// is finished here instead.
void _exit(int status) {
  Process &p = process();
  p.kernel.exiting(status);
  p.finish(false);
  real().exit_now(status);
  std::abort();
}

}  // extern "C"
