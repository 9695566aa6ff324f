// What the tests of the inkpanel command and its library share: a fresh
// folder for each test, whole files written, a byte pattern, and a program
// (the command) run as a child process with its exit status (over the tests'
// one way of running programs, tests/support/spawn.h).
// Header only: INKPANEL_TEST_SCRATCH is each test program's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/spawn.h"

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
  Launch l;
  l.argv = {program};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.env = env;
  l.out = out.empty() ? Stream::null() : Stream::file(out);
  l.err = err.empty() ? Stream::null() : Stream::file(err);
  l.cwd = cwd;
  return spawn(l);
}

// The global options of the virtual panel in `out`, then `rest`.
inline std::vector<std::string> virt(const fs::path &out, std::vector<std::string> rest) {
  std::vector<std::string> a = {"--backend", "virtual", "--out", out.string()};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

}  // namespace inkpanel::test_support
