// What the tests of the inkpanel command and its library share: a fresh
// folder for each test, whole files read and written, a byte pattern, and a
// program (the command) run as a child process with its exit status.
// Header only: INKPANEL_TEST_SCRATCH is each test program's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace inkpanel::test_support {

namespace fs = std::filesystem;

#ifdef INKPANEL_TEST_SCRATCH
// An empty folder for the running test: SCRATCH/<group>-<pid>/<suite>.<test>
// (a parameterised test's '/' made '_').
inline fs::path scratch(const std::string &group) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name)
    if (c == '/') c = '_';
  fs::path p = fs::path(INKPANEL_TEST_SCRATCH) / (group + "-" + std::to_string(getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}
#endif

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

// Bytes i * step + seed: a picture (a RAM image of the cache) that differs
// from one seed to the next in every byte.
template <typename Bytes>
Bytes pattern(std::uint8_t seed, std::uint8_t step) {
  Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * step + seed);
  return b;
}

// Starts `program` with `args`, no shell, in this process's environment with
// `env` (NAME=value) in place of the same names, in the folder `cwd` (empty:
// this one); stdout and stderr go to the files given (created), an empty
// path to /dev/null. -1 when it could not be started.
inline pid_t spawn_program(const std::string &program, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const fs::path &out, const fs::path &err,
                           const fs::path &cwd = {}) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  for (char **e = environ; *e; ++e) {
    std::string kv = *e;
    bool overridden = false;
    for (const auto &x : env)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) overridden = true;
    if (!overridden) env_s.push_back(kv);
  }
  std::vector<char *> envp;
  for (auto &e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const auto redirect = [&fa](int fd, const fs::path &path) {
    if (path.empty())
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_addopen(&fa, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  };
  redirect(1, out);
  redirect(2, err);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the child: its exit status, 128 + the signal that ended it, or
// -1 when there is none or it still ran after `limit` (then killed; zero:
// no limit).
inline int wait_status(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  if (pid <= 0) return -1;
  int st = 0;
  if (limit.count() == 0) {
    if (waitpid(pid, &st, 0) != pid) return -1;
  } else {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The global options of the virtual panel in `out`, then `rest`.
inline std::vector<std::string> virt(const fs::path &out, std::vector<std::string> rest) {
  std::vector<std::string> a = {"--backend", "virtual", "--out", out.string()};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

}  // namespace inkpanel::test_support
