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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sim/panel/render.h"
#include "tests/panel/second_user.h"
#include "sim/panel/state.h"
#include "apps/inkpanel/tests/support.h"
#include "sim/wire/wire.h"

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

// A folder in /tmp that the second user can reach (mode 0755, root's).
fs::path reachable_scratch() {
  std::string t = (fs::temp_directory_path() / "inkpanel-shared-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  if (chmod(t.c_str(), 0755) != 0) throw std::runtime_error("chmod");
  return t;
}

// `program` run as uid:gid (no other groups) in `dir`; stderr goes to a file
// there. Before the program starts, plant(pid) runs with its pid known: the
// attacker who aims at a name made from the victim's pid.
Outcome run_as(uid_t uid, gid_t gid, const fs::path &dir, const std::string &program,
               const std::vector<std::string> &args, const std::function<void(pid_t)> &plant = {}) {
  const fs::path err = dir / ("stderr-" + std::to_string(uid) + ".txt");
  int go[2];
  if (pipe(go) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c = 0;
    if (read(go[0], &c, 1) != 1) _exit(96);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0) _exit(95);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
      _exit(99);
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(94);
  }
  close(go[0]);
  if (plant) plant(pid);
  if (write(go[1], "g", 1) != 1) ADD_FAILURE() << "could not start the program";
  close(go[1]);
  Outcome r;
  r.status = support::wait_status(pid, std::chrono::seconds(30));
  r.err = slurp(err);
  return r;
}

// The second user's plants, made in a child that runs as that user.
void plant_as(uid_t uid, const std::function<void()> &plant) {
  ASSERT_EQ(second_user::as_user(uid, uid,
                                 [&] {
                                   plant();
                                   return 0;
                                 }),
            0);
}

// img2ram run by root in a shared folder: links planted as the fixed
// "OUT.tmp" of -o and as "PREVIEW.tmp<pid>" of --preview (aimed at the run's
// own pid) must not turn a root-only file into the outputs.
TEST(UntrustedImg2ram, OutputsNeverGoThroughLinksPlantedInASharedFolder) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = reachable_scratch(), shared = d / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  put(d / "root-only", "root's secret");
  ASSERT_EQ(chmod((d / "root-only").c_str(), 0600), 0);
  inkpanel::panel::write_png((d / "in.png").string(), inkpanel::panel::Picture{});
  const Outcome r = run_as(
      0, 0, d, INKPANEL_IMG2RAM,
      {(d / "in.png").string(), "-o", (shared / "out.h").string(), "--preview", (shared / "p.png").string()},
      [&](pid_t pid) {
        plant_as(kNobody, [&] {
          std::error_code ec;
          fs::create_symlink(d / "root-only", shared / "out.h.tmp", ec);
          fs::create_symlink(d / "root-only", shared / ("p.png.tmp" + std::to_string(pid)), ec);
        });
      });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(d / "root-only"), "root's secret");
  EXPECT_NE(slurp(shared / "out.h").find("vorlane"), std::string::npos);
  EXPECT_EQ(slurp(shared / "p.png").substr(0, 4), "\x89PNG");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared / "out.h.tmp"))) << "the second user's link stays";
  fs::remove_all(d);
}

// fontgen's outputs in a shared folder: the header and the preview sheet
// with links planted under their names must not reach a victim's file.
TEST(UntrustedFontgen, OutputsNeverGoThroughPlantedLinks) {
  const char *sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(sans)) GTEST_SKIP() << sans << " is not installed";
  const fs::path d = scratch();
  put(d / "victim", "the victim's notes");
  for (const char *name : {"out.h", "sheet.png", "sheet.png.tmp", "out.h.tmp"})
    fs::create_symlink(d / "victim", d / name);
  const fs::path err = d / "fontgen-err.txt";
  const int status = support::wait_status(
      support::spawn_program(INKPANEL_FONTGEN,
                             {"--from", sans, "--pixels", "12", "--ranges", "0x41-0x43", "--name", "t", "-o",
                              (d / "out.h").string(), "--preview", (d / "sheet.png").string()},
                             {}, {}, err),
      std::chrono::seconds(30));
  ASSERT_EQ(status, 0) << slurp(err);
  EXPECT_EQ(slurp(d / "victim"), "the victim's notes");
  EXPECT_EQ(slurp(d / "sheet.png").substr(0, 4), "\x89PNG");
  EXPECT_NE(slurp(d / "out.h").find("t"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "sheet.png")));
}

// A link planted as the --out folder (or as ./inkpanel-virtual in a shared
// working folder) leads the victim's run into a folder of the attacker's
// choosing: refused, naming the link, unless the user says it means it.
TEST(UntrustedFolder, ALinkAsTheOutFolderIsRefusedUnlessTrusted) {
  const fs::path d = scratch(), docs = d / "docs";
  fs::create_directory(docs);
  put(docs / "log.txt", "my log");
  put(docs / "frame-007-partial.png", "my picture");
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  fs::create_symlink(docs, d / "panel");
  const Outcome r = run(d, virt(d / "panel", {"text", "hi"}));
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(
      r.err.find("cannot use " + (d / "panel").string() + " for the virtual panel: it is a symbolic link"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--trust-out"), std::string::npos) << r.err;
  // The default folder in a shared working folder.
  fs::create_directory(d / "cwd");
  fs::create_symlink(docs, d / "cwd" / "inkpanel-virtual");
  Outcome def;
  def.status =
      support::wait_status(support::spawn_program(INKPANEL_COMMAND, {"--backend", "virtual", "text", "hi"},
                                                  {}, {}, d / "err.txt", d / "cwd"),
                           std::chrono::seconds(30));
  def.err = slurp(d / "err.txt");
  EXPECT_EQ(def.status, 4) << def.err;
  EXPECT_NE(def.err.find("inkpanel-virtual for the virtual panel: it is a symbolic link"), std::string::npos)
      << def.err;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(slurp(docs / "log.txt"), "my log");
  EXPECT_EQ(slurp(docs / "frame-007-partial.png"), "my picture");
  // Meant: --trust-out writes where the link points.
  const Outcome meant =
      run(d, {"--backend", "virtual", "--out", (d / "panel").string(), "--trust-out", "text", "hi"});
  EXPECT_EQ(meant.status, 0) << meant.err;
  EXPECT_TRUE(fs::exists(docs / "last.png"));
}

// Folders others can write in, not made by this user: another user's that
// others can write in, or anyone's that everyone can write in without the
// sticky bit. Refused with the reason before anything is written, unless
// trusted.
TEST(UntrustedFolder, AFolderOthersCouldHaveMadeOrCouldSwapIsRefused) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = reachable_scratch();
  struct Case {
    const char *name;
    uid_t owner;
    mode_t mode;
    const char *why;  // empty: used
  };
  const Case cases[] = {
      {"nobodys-open", kNobody, 0777, "it belongs to uid 65534"},
      {"nobodys-sticky", kNobody, 01777, "it belongs to uid 65534"},
      {"nobodys-group", kNobody, 02775, "it belongs to uid 65534"},
      {"roots-open", 0, 0777, "everyone can write in it and it is not sticky"},
      {"nobodys-closed", kNobody, 0755, ""},  // only its owner can change it
      {"roots-sticky", 0, 01777, ""},         // as /tmp
  };
  for (const Case &c : cases) {
    const fs::path out = d / c.name;
    fs::create_directory(out);
    ASSERT_EQ(chown(out.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    const Outcome r = run(d, virt(out, {"text", "hi"}));
    if (*c.why == '\0') {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 4) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("cannot use " + out.string() + " for the virtual panel: " + c.why),
              std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(out)) << c.name << ": written";
    const Outcome meant =
        run(d, {"--backend", "virtual", "--out", out.string(), "--trust-out", "text", "hi"});
    EXPECT_EQ(meant.status, 0) << c.name << ": " << meant.err;
  }
  fs::remove_all(d);
}

// Cleanup of killed runs' temporaries takes only the names this program
// makes: a user's own "*.<digits>.<8 chars>.part" files in the folder stay.
TEST(UntrustedFolder, CleanupRemovesOnlyThisProgramsOwnTemporaries) {
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> users = {"mythesis.docx." + dead + ".abcdefgh.part",
                                          "log.txt." + dead + ".abcdefgh.part", "last.png.tmp",
                                          "state.txt." + dead + ".part"};
  for (const auto &n : users) put(out / n, "the user's own");
  const std::string ours = ".log.txt.inkpanel-" + dead + "-abcdefgh.part";
  put(out / ours, "half a log");
  const Outcome r = run(d, virt(out, {"text", "hi"}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &n : users) EXPECT_EQ(slurp(out / n), "the user's own") << n;
  EXPECT_FALSE(fs::exists(out / ours)) << "a killed run's temporary of ours";
}

// What a second user plants in a shared --out folder that the victim's run
// cannot replace is named, with its owner, before the panel is touched; a
// folder or FIFO planted as the lock does not stop the panel from working.
TEST(UntrustedFolder, PlantsThatCannotBeReplacedAreNamedBeforeTheUpdate) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = second_user::cannot_run(INKPANEL_COMMAND); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = reachable_scratch();
  constexpr uid_t kOther = second_user::kOther;
  struct Case {
    const char *what;
    mode_t folder_mode;
    std::function<void(const fs::path &)> plant;  // as root, then given to kOther
    int status;                                   // 0: the run works (with a note)
    const char *says;
  };
  const auto give = [](const fs::path &p) {
    if (lchown(p.c_str(), kOther, kOther) != 0) ADD_FAILURE() << "lchown " << p;
  };
  const Case cases[] = {
      {"a file in a sticky folder", 01777,
       [&](const fs::path &out) {
         fs::remove(out / "last.png");
         put(out / "last.png", "theirs");
         give(out / "last.png");
       },
       4, "last.png is a file in a sticky folder of uid 65533"},
      {"a link in a sticky folder", 01777,
       [&](const fs::path &out) {
         // Planted before the victim's first run, as it must be in a sticky folder.
         fs::remove(out / "state.txt");
         fs::create_symlink("/etc/passwd", out / "state.txt");
         give(out / "state.txt");
       },
       4, "state.txt is a symbolic link in a sticky folder of uid 65533"},
      {"a folder with a file in it", 02770,
       [&](const fs::path &out) {
         fs::remove(out / "events.txt");
         fs::create_directory(out / "events.txt");
         put(out / "events.txt" / "x", "x");
         give(out / "events.txt" / "x");
         give(out / "events.txt");
         chmod((out / "events.txt").c_str(), 0700);
       },
       4, "events.txt is a folder of uid 65533"},
      {"a folder as the lock", 01777,
       [&](const fs::path &out) {
         fs::create_directory(out / "lock");
         put(out / "lock" / "x", "x");
         give(out / "lock");
         chmod((out / "lock").c_str(), 0700);
       },
       0, "lock is a folder of uid 65533"},
      {"a FIFO as the lock", 01777,
       [&](const fs::path &out) {
         mkfifo((out / "lock").c_str(), 0666);
         give(out / "lock");
       },
       0, ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    const fs::path out = d / ("out-" + std::to_string(++n));
    fs::create_directory(out);
    ASSERT_EQ(chown(out.c_str(), 0, kNobody), 0);
    ASSERT_EQ(chmod(out.c_str(), c.folder_mode), 0);
    // The victim's panel shows a first picture.
    const Outcome first = run_as(kNobody, kNobody, d, INKPANEL_COMMAND, virt(out, {"clear"}));
    ASSERT_EQ(first.status, 0) << c.what << ": " << first.err;
    const std::string state = slurp(out / "state.txt");
    fs::remove(out / "lock");
    c.plant(out);
    const Outcome r = run_as(kNobody, kNobody, d, INKPANEL_COMMAND, virt(out, {"text", "hi"}));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (*c.says != '\0') {
      EXPECT_NE(r.err.find((out / c.says).string()), std::string::npos) << c.what << ": " << r.err;
      EXPECT_NE(r.err.find("remove it"), std::string::npos) << c.what << ": " << r.err;
    }
    if (c.status == 0) {
      EXPECT_NE(slurp(out / "state.txt"), state) << c.what << ": the panel did not take the text";
      continue;
    }
    if (fs::is_regular_file(fs::symlink_status(out / "state.txt"))) {
      EXPECT_EQ(slurp(out / "state.txt"), state) << c.what << ": the panel was touched";
    }
  }
  fs::remove_all(d);
}

// With something unusable planted as DIR/lock, two runs are still kept
// apart (by the folder's own lock): the second one is told who holds it.
TEST(UntrustedFolder, APlantedLockStillKeepsTwoRunsApart) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = second_user::cannot_run(INKPANEL_COMMAND); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = reachable_scratch(), out = d / "out";
  fs::create_directory(out);
  ASSERT_EQ(chmod(out.c_str(), 01777), 0);
  fs::create_directory(out / "lock");
  ASSERT_EQ(chown((out / "lock").c_str(), second_user::kOther, second_user::kOther), 0);
  ASSERT_EQ(chmod((out / "lock").c_str(), 0700), 0);
  // The first run holds the panel for seconds (paced), the second tries once.
  const pid_t first = fork();
  if (first == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(99);
    setenv("INKPANEL_VIRTUAL_PACE", "20", 1);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<std::string> a = {INKPANEL_COMMAND};
    for (const auto &x : virt(out, {"clear"})) a.push_back(x);
    std::vector<char *> argv;
    for (auto &x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    execv(INKPANEL_COMMAND, argv.data());
    _exit(94);
  }
  // Until the first run holds the folder's lock (its state is not written before its end).
  Outcome second;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second = run_as(kNobody, kNobody, d, INKPANEL_COMMAND,
                    {"--wait", "0", "--backend", "virtual", "--out", out.string(), "text", "hi"});
    if (second.status != 0) break;
  }
  kill(first, SIGTERM);
  int st = 0;
  waitpid(first, &st, 0);
  EXPECT_EQ(second.status, 6) << second.err;
  EXPECT_NE(second.err.find("the panel is in use by pid " + std::to_string(first)), std::string::npos)
      << second.err;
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
