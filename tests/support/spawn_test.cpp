// The tests' one way of running a program (spawn.h): the environment it
// gets, where its standard streams go, how its end is told, a program that
// cannot start, and the folder, PATH and SIGPIPE options.
#include "tests/support/spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace support = inkpanel::test_support;
using support::Launch;
using support::Stream;

fs::path scratch() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path d = fs::path(::testing::TempDir()) / ("inkpanel-spawn-" + std::to_string(getpid())) / info->name();
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

Launch shell(const std::string &script) {
  Launch l;
  l.argv = {"/bin/sh", "-c", script};
  return l;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int count(const std::vector<std::string> &lines, const std::string &line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(Spawn, EnvironmentReplacesAndDropsOnlyWhatItNames) {
  ASSERT_EQ(setenv("INKPANEL_SPAWN_A", "1", 1), 0);
  ASSERT_EQ(setenv("INKPANEL_SPAWN_AB", "2", 1), 0);
  ASSERT_EQ(setenv("INKPANEL_SPAWN_DROPPED", "3", 1), 0);
  Launch l;
  l.argv = {"/usr/bin/env"};
  l.env = {"INKPANEL_SPAWN_A=9", "INKPANEL_SPAWN_NEW=5"};
  l.drop = {"INKPANEL_SPAWN_DROP"};
  l.out = Stream::pipe();
  const support::Ended end = support::run(l);
  ASSERT_EQ(end.status, 0);
  const auto env = lines_of(end.out);
  EXPECT_EQ(count(env, "INKPANEL_SPAWN_A=9"), 1) << end.out;
  EXPECT_EQ(count(env, "INKPANEL_SPAWN_A=1"), 0) << "the replaced entry stayed";
  EXPECT_EQ(count(env, "INKPANEL_SPAWN_AB=2"), 1) << "a longer name that starts alike is another variable";
  EXPECT_EQ(count(env, "INKPANEL_SPAWN_NEW=5"), 1);
  EXPECT_EQ(count(env, "INKPANEL_SPAWN_DROPPED=3"), 0);
  EXPECT_GE(count(env, std::string("PATH=") + std::getenv("PATH")), 1) << "the rest is inherited";
}

TEST(Spawn, StreamsGoWhereTheyAreSent) {
  const fs::path d = scratch();
  const struct {
    const char *name;
    Stream stream;
    std::string seen;  // what fd 1 of the child is
  } cases[] = {
      {"null", Stream::null(), "/dev/null"},
      {"file", Stream::file(d / "out.txt"), (d / "out.txt").string()},
      {"closed", Stream::closed(), "closed"},
  };
  for (const auto &c : cases) {
    // The shell's own fd 1 ($$ in the command substitution is still the shell).
    Launch l =
        shell("if [ -e /dev/fd/1 ]; then echo \"$(readlink /proc/$$/fd/1)\" >&2; else echo closed >&2; fi");
    l.out = c.stream;
    l.err = Stream::file(d / "err.txt");
    EXPECT_EQ(support::run(l).status, 0) << c.name;
    EXPECT_EQ(support::slurp(d / "err.txt"), c.seen + "\n") << c.name;
  }
  // stdin from /dev/null reads nothing; a file gives its bytes.
  std::ofstream(d / "in.txt") << "from the file";
  for (const auto &[in, want] : {std::pair{Stream::null(), std::string()},
                                 std::pair{Stream::file(d / "in.txt"), std::string("from the file")}}) {
    Launch l;
    l.argv = {"/bin/cat"};
    l.in = in;
    l.out = Stream::pipe();
    EXPECT_EQ(support::run(l).out, want);
  }
}

TEST(Spawn, APipeIsReadWhileTheProgramRuns) {
  // More than a pipe holds: a program written to a pipe nobody reads would block.
  Launch l = shell("head -c 300000 /dev/zero; printf end");
  l.out = Stream::pipe();
  pid_t seen = 0;
  const support::Ended end = support::run(l, [&seen](pid_t pid) { seen = pid; });
  EXPECT_EQ(end.status, 0);
  EXPECT_GT(seen, 0);
  ASSERT_EQ(end.out.size(), 300003u);
  EXPECT_EQ(end.out.substr(300000), "end");
}

TEST(Spawn, TheEndIsAnExitStatusASignalOrNone) {
  support::Ended e = support::run(shell("exit 7"));
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 7);
  EXPECT_EQ(e.signal, 0);

  e = support::run(shell("kill -TERM $$"));
  EXPECT_FALSE(e.exited);
  EXPECT_EQ(e.signal, SIGTERM);
  EXPECT_EQ(e.status, 128 + SIGTERM);

  // Still running at the limit: killed, and no end to tell.
  const pid_t pid = support::spawn(shell("exec sleep 30"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(support::wait_status(pid, std::chrono::milliseconds(100)), -1);
  EXPECT_EQ(kill(pid, 0), -1) << "the child was left running";
}

TEST(Spawn, AProgramThatCannotStartSaysWhy) {
  Launch l;
  l.argv = {"/nonexistent/program"};
  int error = 0;
  EXPECT_EQ(support::spawn(l, &error), -1);
  EXPECT_EQ(error, ENOENT);
  const support::Ended e = support::run(l);
  EXPECT_EQ(e.spawn_error, ENOENT);
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(support::wait_status(-1), -1);
}

TEST(Spawn, FolderPathAndSigpipeOptions) {
  const fs::path d = scratch();
  Launch l = shell("pwd");
  l.cwd = d;
  l.out = Stream::pipe();
  EXPECT_EQ(support::run(l).out, fs::canonical(d).string() + "\n");

  // A bare name is looked up in PATH only when asked.
  Launch bare;
  bare.argv = {"sh", "-c", "exit 3"};
  bare.cwd = d;  // no ./sh here
  EXPECT_EQ(support::run(bare).spawn_error, ENOENT);
  bare.search_path = true;
  EXPECT_EQ(support::run(bare).status, 3);

  // An ignored SIGPIPE is inherited, unless default_sigpipe sets it back.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  for (const bool dfl : {false, true}) {
    Launch g;
    g.argv = {"/bin/grep", "^SigIgn:", "/proc/self/status"};
    g.out = Stream::pipe();
    g.default_sigpipe = dfl;
    const std::string line = support::run(g).out;
    ASSERT_GT(line.size(), 8u) << line;
    const unsigned long long mask = std::stoull(line.substr(8), nullptr, 16);
    EXPECT_EQ((mask >> (SIGPIPE - 1)) & 1u, dfl ? 0u : 1u) << line;
  }
  ASSERT_EQ(sigaction(SIGPIPE, &before, nullptr), 0);
}

}  // namespace
