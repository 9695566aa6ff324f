// Programs run as child processes by the tests and benchmarks: one way to
// start them (no shell), give them an environment, point their standard
// streams at files, pipes or nothing, and wait for their end.
//
// Header only, no test framework: a benchmark that prints figures uses it as
// a test does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace inkpanel::test_support {

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind {
    Inherit,  // this process's own
    Null,     // /dev/null
    File,     // a file, created or emptied
    Fd,       // a descriptor of this process (a pipe's end, say)
    Closed,   // no descriptor at all, as `>&-` leaves it
    Pipe,     // with run(): read while the child runs, into Ended::out
  };
  Kind kind = Kind::Inherit;
  std::filesystem::path path;
  int fd = -1;

  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::Null, {}, -1}; }
  static Stream file(const std::filesystem::path &p) { return {Kind::File, p, -1}; }
  static Stream descriptor(int d) { return {Kind::Fd, {}, d}; }
  static Stream closed() { return {Kind::Closed, {}, -1}; }
  static Stream pipe() { return {Kind::Pipe, {}, -1}; }
};

// A program to start.
struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program
  // NAME=value entries given to the child in place of the same names of
  // this process's environment.
  std::vector<std::string> env;
  // Entries of this process's environment that start with one of these
  // ("INKPANEL_", "TZ=") are left out.
  std::vector<std::string> drop;
  Stream in, out, err;
  std::filesystem::path cwd;     // empty: this process's folder
  bool search_path = false;      // argv[0] looked up in PATH
  bool default_sigpipe = false;  // SIGPIPE as a shell leaves it, whatever this process does with it
};

// The child's environment: this process's, less what `drop` names and what
// `env` replaces, then `env`.
inline std::vector<std::string> environment_of(const Launch &l) {
  std::vector<std::string> all;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    bool left_out = false;
    for (const std::string &d : l.drop) left_out = left_out || kv.compare(0, d.size(), d) == 0;
    for (const std::string &x : l.env) {
      const std::size_t eq = x.find('=');
      left_out = left_out || (eq != std::string::npos && kv.compare(0, eq + 1, x, 0, eq + 1) == 0);
    }
    if (!left_out) all.push_back(kv);
  }
  all.insert(all.end(), l.env.begin(), l.env.end());
  return all;
}

// Starts the program: its process id, or -1 with the reason in *error (an
// errno value) when it could not be started. A Stream::pipe() is not
// started here; run() makes it.
inline pid_t spawn(const Launch &l, int *error = nullptr) {
  std::vector<std::string> argv_s = l.argv, env_s = environment_of(l);
  std::vector<char *> argv, envp;
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const Stream *streams[] = {&l.in, &l.out, &l.err};
  for (int fd = 0; fd < 3; ++fd) {
    const Stream &s = *streams[fd];
    const int writing = fd == 0 ? O_RDONLY : O_WRONLY;
    switch (s.kind) {
      case Stream::Kind::Null:
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", writing, 0);
        break;
      case Stream::Kind::File:
        posix_spawn_file_actions_addopen(&fa, fd, s.path.c_str(),
                                         fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Stream::Kind::Fd:
        posix_spawn_file_actions_adddup2(&fa, s.fd, fd);
        break;
      case Stream::Kind::Closed:
        posix_spawn_file_actions_addclose(&fa, fd);
        break;
      case Stream::Kind::Inherit:
      case Stream::Kind::Pipe:
        break;
    }
  }
  if (!l.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, l.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (l.default_sigpipe) {
    sigset_t dfl;
    sigemptyset(&dfl);
    sigaddset(&dfl, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  const int rc = l.search_path ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data())
                               : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (error != nullptr) *error = rc;
  return rc == 0 ? pid : -1;
}

// How a child ended.
struct Ended {
  int status = -1;      // exit status, 128 + the signal that ended it, or -1 (not started, no end)
  bool exited = false;  // it called exit (status is its exit status)
  int signal = 0;       // the signal that ended it
  int spawn_error = 0;  // errno of a start that failed
  std::string out;      // with Stream::pipe(): what it wrote on stdout
};

// Waits for the child. With a limit (zero: none), a child still running
// after it is killed and counts as having no end (status -1).
inline Ended wait_for(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  Ended e;
  if (pid <= 0) return e;
  int st = 0;
  if (limit.count() == 0) {
    pid_t got;
    while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid) return e;
  } else {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return e;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  e.exited = WIFEXITED(st);
  e.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  e.status = e.exited ? WEXITSTATUS(st) : 128 + e.signal;
  return e;
}

// Its exit status, 128 + the signal that ended it, or -1 (see wait_for).
inline int wait_status(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  return wait_for(pid, limit).status;
}

// Called once the child runs, with its process id, while its stdout pipe is
// read.
using WhileRunning = std::function<void(pid_t)>;

// Starts the program and waits for its end. With out = Stream::pipe(), its
// stdout is a pipe drained while it runs (so it never blocks on a full one),
// into Ended::out, and while_running is called once it runs.
inline Ended run(Launch l, const WhileRunning &while_running = nullptr) {
  Ended e;
  int fds[2] = {-1, -1};
  if (l.out.kind == Stream::Kind::Pipe) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      e.spawn_error = errno;
      return e;
    }
    l.out = Stream::descriptor(fds[1]);
  }
  const pid_t pid = spawn(l, &e.spawn_error);
  if (fds[1] >= 0) close(fds[1]);
  if (pid < 0) {
    if (fds[0] >= 0) close(fds[0]);
    return e;
  }
  std::string out;
  std::thread reader;
  if (fds[0] >= 0) {
    reader = std::thread([fd = fds[0], &out] {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
      }
      close(fd);
    });
    if (while_running) while_running(pid);
  }
  const int spawn_error = e.spawn_error;
  e = wait_for(pid);
  e.spawn_error = spawn_error;
  if (reader.joinable()) reader.join();
  e.out = std::move(out);
  return e;
}

// A whole file, byte for byte (empty when there is none).
inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace inkpanel::test_support
