// fontgen --from with inputs that are not font files: a FIFO nobody writes
// to, and a link to /dev/zero, by both readers (BDF by the name's ending,
// FreeType otherwise). Each must be refused at once, naming the file. The
// program runs as a child watched for time and memory, so that a reader that
// waits or reads without end fails the test instead of hanging it or
// filling the machine's memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawn.h"

namespace fs = std::filesystem;
namespace support = inkpanel::test_support;

namespace {

struct Outcome {
  int status = -1;
  std::string err;
  std::string stopped;  // why the watch ended the program, if it did
};

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") return (in >> value) ? value : 0;
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

// Runs fontgen; stops it after 20 s or once it holds 512 MiB.
Outcome run_watched(const fs::path &dir, const std::vector<std::string> &args) {
  support::Launch l;
  l.argv = {FONTGEN_PROGRAM};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  const fs::path err = dir / "stderr.txt";
  l.out = support::Stream::null();
  l.err = support::Stream::file(err);
  Outcome r;
  const pid_t pid = support::spawn(l);
  if (pid < 0) return r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) r.stopped = "still running after 20 s";
    if (rss_kib(pid) > 512 * 1024) r.stopped = "held more than 512 MiB";
    if (!r.stopped.empty()) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.err = support::slurp(err);
  return r;
}

TEST(FontgenInputs, AFifoOrALinkToDevZeroIsRefusedAtOnce) {
  const fs::path d = fs::temp_directory_path() / ("fontgen-inputs-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  struct Case {
    const char *name;
    bool fifo;  // else a link to /dev/zero
    const char *why;
  };
  const Case cases[] = {
      {"fifo.ttf", true, "is not a regular file"},
      {"fifo.bdf", true, "is not a regular file"},
      {"zero.ttf", false, "is not a regular file"},
      {"zero.bdf", false, "is not a regular file"},
  };
  for (const Case &k : cases) {
    const fs::path p = d / k.name;
    if (k.fifo)
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", p);
    const Outcome r = run_watched(
        d, {"--from", p.string(), "--name", "x", "--pixels", "12", "--output", (d / "x.h").string()});
    EXPECT_EQ(r.stopped, "") << k.name;
    EXPECT_NE(r.status, 0) << k.name;
    EXPECT_NE(r.err.find(p.string() + " " + k.why), std::string::npos) << k.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(d / "x.h")) << k.name;
  }
  fs::remove_all(d);
}

}  // namespace
