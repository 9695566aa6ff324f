// The inkpanel command in folders another local user can write in, as on a
// Pi whose panel several users and cron jobs share: links planted where the
// command and the virtual panel write, and /dev/zero, FIFOs and other users'
// files where they read. Each run must end (no hang, no runaway memory),
// write only its own files, say in one line what it did not trust and make
// a full refresh instead.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "second_user.h"
#include "state.h"
#include "support.h"
#include "wire.h"

extern char **environ;

namespace fs = std::filesystem;
namespace wire = inkpanel::wire;

namespace {

constexpr uid_t kNobody = second_user::kNobody;

namespace support = inkpanel::test_support;
using support::put;
using support::slurp;
using support::virt;

fs::path scratch() { return support::scratch("untrusted"); }

struct Outcome {
  int status = -1;  // -1: still running after the time limit (killed)
  std::string err;
};

// The command with extra environment settings; killed after 30 s.
Outcome run(const fs::path &dir, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {}) {
  const fs::path err = dir / "stderr.txt";
  Outcome r;
  r.status = support::wait_status(support::spawn_program(INKPANEL_COMMAND, args, env, {}, err),
                                  std::chrono::seconds(30));
  r.err = slurp(err);
  return r;
}

// Whether the run's event file has a full refresh (display update sequence 0xC7).
bool full_refresh(const fs::path &events) {
  int dc = 1;
  bool after_22 = false;
  for (const auto &e : wire::read_file(events.string()).events) {
    if (e.kind == wire::Kind::Dc) dc = static_cast<int>(e.value);
    if (e.kind != wire::Kind::Spi) continue;
    if (dc == 1 && after_22 && e.value == 0xC7) return true;
    after_22 = dc == 0 && e.value == 0x22;
  }
  return false;
}

int lines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

void open_fifo_writer(const fs::path &p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

TEST(UntrustedFolder, TheVirtualPanelWritesAroundPlantedLinks) {
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  // A victim's private files, and links to them under every name the
  // command writes or an earlier writer used as a fixed temporary.
  std::vector<fs::path> victims;
  for (const char *name : {"state.txt", "state.txt.tmp", "shown.cache", "shown.cache.tmp", "last.png",
                           "events.txt", "log.txt", "warnings.txt", "contact.png", "frame-001-partial.png"}) {
    const fs::path v = d / (std::string("victim-") + name);
    put(v, "private notes");
    ASSERT_EQ(chmod(v.c_str(), 0600), 0);
    fs::remove(out / name);
    fs::create_symlink(v, out / name);
    victims.push_back(v);
  }
  const Outcome r = run(d, virt(out, {"text", "--partial", "Hi"}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &v : victims) EXPECT_EQ(slurp(v), "private notes") << v;
  for (const char *name : {"state.txt", "shown.cache", "last.png", "events.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name))) << name;
  }
  // The planted state and cache were links: not read, a full refresh.
  EXPECT_NE(r.err.find((out / "state.txt").string() + " is a symbolic link: not read"), std::string::npos)
      << r.err;
  EXPECT_TRUE(full_refresh(out / "events.txt"));
  // And the next run trusts the files this one wrote.
  const Outcome again = run(d, virt(out, {"text", "--partial", "--at", "0,60", "Ho"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_FALSE(full_refresh(out / "events.txt"));
}

TEST(UntrustedFolder, PlantedStateOrCacheIsNotReadAndTheUpdateIsFull) {
  const fs::path d = scratch(), out = d / "panel";
  struct Case {
    const char *what;
    const char *file;
    std::function<void(const fs::path &)> plant;
    const char *why;
  };
  const Case cases[] = {
      {"state: a link to /dev/zero", "state.txt",
       [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a symbolic link"},
      {"state: a FIFO", "state.txt", [](const fs::path &p) { mkfifo(p.c_str(), 0666); },
       "is not a regular file"},
      {"cache: a link to /dev/zero", "shown.cache",
       [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a symbolic link"},
      {"cache: a FIFO", "shown.cache", [](const fs::path &p) { mkfifo(p.c_str(), 0666); },
       "is not a regular file"},
      {"state: huge", "state.txt",
       [](const fs::path &p) {
         put(p, "inkpanel-panel-state 1\n");
         if (truncate(p.c_str(), off_t{1} << 34) != 0) ADD_FAILURE() << "truncate";
       },
       "is larger than"},
  };
  for (const Case &c : cases) {
    fs::remove_all(out);
    ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0) << c.what;
    const fs::path p = out / c.file;
    fs::remove(p);
    c.plant(p);
    const Outcome r = run(d, virt(out, {"text", "--partial", "Hi"}));
    if (r.status == -1) open_fifo_writer(p);
    ASSERT_EQ(r.status, 0) << c.what << " (-1: hung)\n" << r.err;
    EXPECT_NE(r.err.find(p.string() + " " + c.why), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(lines(r.err), 1) << c.what << ": " << r.err;
    EXPECT_TRUE(full_refresh(out / "events.txt")) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)))
        << c.what << ": replaced by the command's own file";
  }
}

TEST(UntrustedFolder, ASecondUsersPlantsInASharedFolderDoNotReachRootsFiles) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  // In /tmp: the second user must be able to reach the folder.
  std::string t = (fs::temp_directory_path() / "inkpanel-shared-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(t.data()));
  const fs::path d = t, out = d / "shared";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  // The folder is shared (sticky, as /tmp); a root-only file outside it.
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.c_str(), 01777), 0);
  put(d / "root-only", "root's secret");
  ASSERT_EQ(chmod((d / "root-only").c_str(), 0600), 0);
  fs::remove(out / "state.txt");
  fs::remove(out / "shown.cache");
  fs::remove(out / "last.png");
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(99);
    std::error_code ec;
    fs::create_symlink(d / "root-only", out / "state.txt.tmp", ec);
    fs::create_symlink(d / "root-only", out / "last.png", ec);
    // Files that look right, but are another user's.
    std::ofstream(out / "state.txt") << "inkpanel-panel-state 1\n";
    std::ofstream(out / "shown.cache") << "inkpanel-shown 1\n";
    _exit(ec ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "second user's plants: status " << st;
  const Outcome r = run(d, virt(out, {"text", "--partial", "Hi"}));
  // In a sticky folder root could remove nobody's files, but the state is not read.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(d / "root-only"), "root's secret");
  EXPECT_NE(r.err.find((out / "state.txt").string() + " belongs to another user (uid 65534)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(full_refresh(out / "events.txt"));
  fs::remove_all(d);
}

// A folder shared as /run/inkpanel is, mode 2770 root:<group of nobody>, in
// a folder of /tmp the second user can reach: the group's members may create,
// rename and remove any file in it.
fs::path group_folder(fs::path *top) {
  std::string t = (fs::temp_directory_path() / "inkpanel-group-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  *top = t;
  const fs::path g = *top / "panel";
  fs::create_directories(g);
  if (chmod(top->c_str(), 0755) != 0 || chown(g.c_str(), 0, kNobody) != 0 || chmod(g.c_str(), 02770) != 0)
    throw std::runtime_error("cannot share " + g.string());
  return g;
}

// What the panel shows, from its state file.
inkpanel::panel::Picture shown(const fs::path &out) {
  return inkpanel::panel::load_state_file((out / "state.txt").string()).shown;
}

TEST(UntrustedFolder, ACacheAGroupMemberPutsBackIsNotTakenForWhatThePanelShows) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  fs::path d;
  const fs::path out = group_folder(&d);
  const fs::path plain = d / "plain";  // the same updates, nobody meddling
  for (const fs::path &o : {out, plain}) ASSERT_EQ(run(d, virt(o, {"text", "FIRST"})).status, 0);
  // The second user keeps the cache of the first picture aside (a rename
  // keeps its owner: it is still root's own file)...
  ASSERT_EQ(
      second_user::as_user(kNobody, kNobody,
                           [&] { return rename((out / "shown.cache").c_str(), (out / ".kept").c_str()); }),
      0);
  for (const fs::path &o : {out, plain}) ASSERT_EQ(run(d, virt(o, {"text", "SECOND", "picture"})).status, 0);
  ASSERT_EQ(shown(out), shown(plain));
  // ...and puts it back over the cache of the second.
  ASSERT_EQ(
      second_user::as_user(kNobody, kNobody,
                           [&] { return rename((out / ".kept").c_str(), (out / "shown.cache").c_str()); }),
      0);
  // Below the first picture's text: over a cache wrongly taken, both would show.
  const Outcome r = run(d, virt(out, {"text", "--partial", "--at", "0,80", "third"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find((out / "shown.cache").string() + " names a picture of another state of the panel"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(full_refresh(out / "events.txt")) << "the put-back cache was used for a partial update";
  // The panel shows the text on white, as a panel whose picture is not known
  // gets it, not over a mixture of the first and second pictures.
  const fs::path fresh = d / "fresh";
  ASSERT_EQ(run(d, virt(fresh, {"text", "--at", "0,80", "third"})).status, 0);
  EXPECT_EQ(count_differences(shown(out), shown(fresh)), 0);
  // Unmeddled, the same partial update builds on the second picture.
  ASSERT_EQ(run(d, virt(plain, {"text", "--partial", "--at", "0,80", "third"})).status, 0);
  EXPECT_FALSE(full_refresh(plain / "events.txt"));
  fs::remove_all(d);
}

TEST(UntrustedFolder, ALockFileAGroupMemberSwapsDoesNotLetTwoRunsDriveThePanel) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  fs::path d;
  const fs::path out = group_folder(&d);
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  // A run that holds the panel for a while: a full refresh of 60 s, paced
  // in real time (SIGTERM ends it early).
  const pid_t first = support::spawn_program(
      INKPANEL_COMMAND, virt(out, {"text", "FIRST"}),
      {"INKPANEL_VIRTUAL_PACE=1", "INKPANEL_VIRTUAL_BUSY_FULL_US=60000000"}, {}, d / "first.txt");
  ASSERT_GT(first, 0);
  const std::string holder = "pid " + std::to_string(first);
  for (int i = 0; i < 1000 && slurp(out / "lock").rfind(holder, 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(slurp(out / "lock").rfind(holder, 0), 0u) << "the first run never named itself in the lock";
  // The group member moves the lock file away.
  ASSERT_EQ(second_user::as_user(kNobody, kNobody,
                                 [&] { return rename((out / "lock").c_str(), (out / "lock.away").c_str()); }),
            0);
  const Outcome second = run(d, virt(out, {"--wait", "0", "text", "SECOND"}));
  kill(first, SIGTERM);
  EXPECT_EQ(support::wait_status(first, std::chrono::seconds(30)), 143);
  EXPECT_EQ(second.status, 6) << "a second run drove the panel while the first held it: " << second.err;
  EXPECT_NE(second.err.find("in use by " + holder), std::string::npos) << second.err;
  fs::remove_all(d);
}

// A FIFO given where a file is read: no run may wait in open() for a writer
// that never comes. The runs are killed after 30 s (status -1), so a hang
// fails the test instead of holding it.
TEST(UntrustedInput, AFifoToShowIsWaitedOnForWaitSecondsThenRefused) {
  const fs::path d = scratch(), out = d / "panel", fifo = d / "picture.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome r = run(d, virt(out, {"--wait", "0.5", "show", fifo.string()}));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find(fifo.string() + " is a FIFO that no program wrote to within 0.5 s"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out / "state.txt")) << "the panel was touched";
  // A signal ends the wait.
  const pid_t pid = support::spawn_program(INKPANEL_COMMAND,
                                           virt(out, {"--wait", "60", "show", fifo.string()}), {}, {}, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  EXPECT_EQ(support::wait_status(pid, std::chrono::seconds(30)), 130);
  // A program that writes to it later: the picture is shown.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(fifo, std::ios::binary) << slurp(fs::path(INKPANEL_SOURCE_DIR) / "assets" / "vorlane.png");
  });
  const Outcome shown = run(d, virt(out, {"show", fifo.string()}));
  writer.join();
  EXPECT_EQ(shown.status, 0) << shown.err;
  fs::remove_all(d);
}

TEST(UntrustedInput, AFifoNamedAsTheSpiNodeInTheEnvironmentFailsAsWithSpi) {
  const fs::path d = scratch(), fifo = d / "spidev";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome named = run(d, {"--spi", fifo.string(), "text", "hi"});
  const Outcome from_env = run(d, {"text", "hi"}, {"INKPANEL_SPIDEV=" + fifo.string()});
  EXPECT_NE(from_env.status, -1) << "INKPANEL_SPIDEV naming a FIFO hung";
  EXPECT_EQ(from_env.status, named.status) << from_env.err;
  EXPECT_NE(from_env.status, 0);
  fs::remove_all(d);
}

TEST(UntrustedFolder, TheRuntimeCacheAsAFifoOrLinkIsNotWaitedOn) {
  if (fs::exists("/run/inkpanel"))
    GTEST_SKIP() << "/run/inkpanel exists here and comes before $XDG_RUNTIME_DIR: not planting in it";
  const fs::path d = scratch();
  fs::create_directories(d / "runtime" / "inkpanel");
  ASSERT_EQ(chmod((d / "runtime" / "inkpanel").c_str(), 0700), 0);
  const fs::path cache = d / "runtime" / "inkpanel" / "spidev0.0.shown";
  const std::vector<std::string> env = {
      "LD_PRELOAD=" INKPANEL_SIM_PRELOAD, "INKPANEL_LINUXSIM_SPIDEVS=/dev/spidev0.0",
      "INKPANEL_LINUXSIM_OUT=" + (d / "sim").string(), "XDG_RUNTIME_DIR=" + (d / "runtime").string()};
  for (const char *plant : {"fifo", "zero"}) {
    fs::remove(cache);
    if (std::string(plant) == "fifo") {
      ASSERT_EQ(mkfifo(cache.c_str(), 0666), 0);
    } else {
      fs::create_symlink("/dev/zero", cache);
    }
    const Outcome r = run(d, {"text", "--partial", "Hi"}, env);
    if (r.status == -1) open_fifo_writer(cache);
    ASSERT_EQ(r.status, 0) << plant << " (-1: hung)\n" << r.err;
    EXPECT_NE(r.err.find(cache.string() + " is"), std::string::npos) << plant << ": " << r.err;
    EXPECT_NE(r.err.find("picture cache not used, full refresh"), std::string::npos) << r.err;
    EXPECT_TRUE(full_refresh(d / "sim" / "events.txt")) << plant;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache))) << plant;
  }
}

}  // namespace

namespace {

TEST(UntrustedText, FileNamesInMessagesReachTheTerminalEscaped) {
  const fs::path d = scratch(), out = d / "panel";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string evil = (d / "a\x1b[2J\x1b]0;owned\x07b.png").string();
  put(d / "not-a-picture\x1b[31m.png", "text");
  const Case cases[] = {
      {virt(out, {"show", evil}), 3},                                                 // missing
      {virt(out, {"show", (d / "not-a-picture\x1b[31m.png").string()}), 3},           // not a picture
      {{"--backend", "virtual", "--out", (d / "file\x1b[2J").string(), "clear"}, 4},  // not a folder
  };
  put(d / "file\x1b[2J", "x");
  for (const Case &c : cases) {
    const Outcome r = run(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b["), std::string::npos) << r.err;
  }
}

}  // namespace
