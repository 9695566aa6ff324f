// The command's library against another local user: links, FIFOs and
// /dev/zero planted as the picture cache or the lock file, runtime folders
// that are not safe to share, and escape sequences in the lock holder's
// command line. The second user's side runs as root (as CI does) dropping to
// nobody in a forked child; without root those parts are skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "inkpanel/cache.h"
#include "inkpanel/lock.h"
#include "tests/panel/second_user.h"
#include "inkpanel/status.h"
#include "apps/inkpanel/tests/support.h"

namespace fs = std::filesystem;
using namespace inkpanel::app;

namespace {

using second_user::as_user;
constexpr uid_t kOtherUid = second_user::kOther;
constexpr uid_t kNobody = second_user::kNobody;

fs::path scratch() {
  std::string t = (fs::temp_directory_path() / "untrusted-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

using inkpanel::test_support::put;
using inkpanel::test_support::slurp;

// Runs fn with a time limit; a FIFO that made it hang is opened from the
// other side so that the test ends.
template <typename Fn>
auto without_hanging(const fs::path &fifo, Fn fn) {
  auto f = std::async(std::launch::async, fn);
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on " << fifo;
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return f.get();
}

ShownPicture pattern(std::uint8_t seed) { return inkpanel::test_support::pattern<ShownPicture>(seed, 5); }

TEST(UntrustedCache, IsWrittenAroundPlantedLinksAndReadOnlyWhenOurs) {
  const fs::path d = scratch();
  put(d / "notes.txt", "the victim's notes");
  std::vector<std::string> notes;
  const ShownCache c = cache_in_folder(d.string(), [&](const std::string &n) { notes.push_back(n); });
  // The names a writer with a fixed temporary would use, and the file itself.
  fs::create_symlink(d / "notes.txt", c.file() + ".tmp");
  fs::create_symlink(d / "notes.txt", c.file());
  ASSERT_TRUE(c.store(pattern(1)));
  EXPECT_EQ(slurp(d / "notes.txt"), "the victim's notes");
  EXPECT_FALSE(fs::is_symlink(c.file()));
  ASSERT_TRUE(c.load());
  EXPECT_EQ(*c.load(), pattern(1));
  EXPECT_TRUE(notes.empty());
  const std::string good = slurp(c.file());
  EXPECT_EQ(good.size(), kShownFileBytes);

  struct Case {
    const char *what;
    std::function<void()> plant;
    std::string why;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", c.file()); }, "is a symbolic link"},
      {"a link to a good cache",
       [&] {
         put(d / "elsewhere", good);
         fs::create_symlink(d / "elsewhere", c.file());
       },
       "is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(c.file().c_str(), 0666), 0); }, "is not a regular file"},
      {"a huge file",
       [&] {
         put(c.file(), good);
         ASSERT_EQ(truncate(c.file().c_str(), 1 << 30), 0);
       },
       "is larger than " + std::to_string(kShownFileBytes) + " bytes"},
  };
  for (const Case &k : cases) {
    fs::remove(c.file());
    k.plant();
    notes.clear();
    EXPECT_FALSE(without_hanging(c.file(), [&] { return c.load(); })) << k.what;
    ASSERT_EQ(notes.size(), 1u) << k.what;
    EXPECT_EQ(notes[0], c.file() + " " + k.why + ": picture cache not used, full refresh") << k.what;
    // The next picture replaces the plant, whatever it is.
    ASSERT_TRUE(without_hanging(c.file(), [&] { return c.store(pattern(2)); })) << k.what;
    EXPECT_EQ(*c.load(), pattern(2)) << k.what;
  }
  if (second_user::unavailable().empty()) {
    // Another user's file, as one in a folder the panel's group shares.
    fs::remove(c.file());
    put(c.file(), good);
    ASSERT_EQ(chown(c.file().c_str(), kOtherUid, kOtherUid), 0);
    notes.clear();
    EXPECT_FALSE(c.load());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("belongs to another user (uid 65533)"), std::string::npos) << notes[0];

    // In a sticky shared folder a second user cannot drop that file: said
    // in one line, and the new picture is not stored over it.
    ASSERT_EQ(chmod(d.c_str(), 01777), 0);
    EXPECT_EQ(as_user(kNobody, kNobody,
                      [&] {
                        std::vector<std::string> seen;
                        const ShownCache theirs =
                            cache_in_folder(d.string(), [&](const std::string &n) { seen.push_back(n); });
                        theirs.drop();
                        if (seen.size() != 1 || seen[0].find("cannot remove " + c.file()) != 0) return 1;
                        if (theirs.store(pattern(3))) return 2;
                        return 0;
                      }),
              0);
    EXPECT_EQ(slurp(c.file()), good) << "the other user's file as it was";
  }
  fs::remove_all(d);
}

TEST(UntrustedCache, TheSystemFolderIsUsedOnlyWhenSafe) {
  const fs::path d = scratch();
  const char *saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  fs::create_directory(d / "xdg");
  ASSERT_EQ(chmod((d / "xdg").c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", (d / "xdg").c_str(), 1);
  const std::string xdg = (d / "xdg" / "inkpanel").string();
  const std::string sys = (d / "run-inkpanel").string();
  struct Case {
    const char *what;
    std::function<void()> make;
    bool used;
    const char *why;
  };
  // The system folder made as a folder of that mode.
  const auto folder = [&sys](mode_t mode) {
    return [&sys, mode] {
      fs::create_directory(sys);
      chmod(sys.c_str(), mode);
    };
  };
  const Case cases[] = {
      {"absent", [] {}, false, ""},
      {"the panel's group shares it", folder(02770), true, ""},
      {"sticky and open to all", folder(01777), true, ""},
      {"open to all, not sticky", folder(0777), false, "writable by everyone and not sticky"},
      {"a symbolic link to a folder",
       [&] {
         fs::create_directory(d / "real");
         fs::create_directory_symlink(d / "real", sys);
       },
       false, "is a symbolic link"},
      {"a file", [&] { put(sys, "x"); }, false, "is not a folder"},
  };
  for (const Case &c : cases) {
    fs::remove(sys);
    fs::remove_all(d / "real");
    c.make();
    std::string why;
    const std::string got = runtime_dir_from(sys, &why);
    EXPECT_EQ(got, c.used ? sys : xdg) << c.what << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
  // The user's own folder, planted as a link, is not used either.
  fs::remove(sys);
  fs::create_directory(d / "real");
  fs::remove_all(xdg);
  fs::create_directory_symlink(d / "real", xdg);
  std::string why;
  EXPECT_NE(runtime_dir_from(sys, &why), xdg);
  EXPECT_NE(why.find(xdg + " is a symbolic link"), std::string::npos) << why;

  if (second_user::unavailable().empty()) {
    // As a second user: root's shared folder with its group, yes; another
    // user's folder, or root's folder it cannot write in, no.
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    fs::remove(xdg);
    ASSERT_EQ(chown((d / "xdg").c_str(), kNobody, kNobody), 0);
    fs::create_directory(sys);
    const auto check = [&](uid_t owner, gid_t group, mode_t mode, bool used) {
      EXPECT_EQ(chown(sys.c_str(), owner, group), 0);
      EXPECT_EQ(chmod(sys.c_str(), mode), 0);
      return as_user(kNobody, kNobody, [&] {
        std::string w;
        const std::string got = runtime_dir_from(sys, &w);
        return got == (used ? sys : xdg) ? 0 : 1;
      });
    };
    EXPECT_EQ(check(0, kNobody, 02770, true), 0) << "root:nobody 2770";
    EXPECT_EQ(check(0, 0, 0755, false), 0) << "root's, not writable by the user";
    EXPECT_EQ(check(kOtherUid, kNobody, 02770, false), 0) << "another user's";
    EXPECT_EQ(check(kNobody, kNobody, 0700, true), 0) << "the user's own";
  }
  if (saved) {
    setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  fs::remove_all(d);
}

// A folder shared as /run/inkpanel is, mode 2770 root:<group of nobody>: its
// members (the second user) may create, rename and remove any file in it.
fs::path group_folder(const fs::path &d) {
  const fs::path g = d / "shared";
  fs::create_directories(g);
  if (chmod(d.c_str(), 0755) != 0 || chown(g.c_str(), 0, kNobody) != 0 || chmod(g.c_str(), 02770) != 0)
    throw std::runtime_error("cannot share " + g.string());
  return g;
}

// The second user, a member of the folder's group, moves the lock file away
// and puts a new file of theirs under its name (mv is allowed to the group).
int swap_lock_file(const fs::path &lock) {
  return as_user(kNobody, kNobody, [&] {
    if (rename(lock.c_str(), (lock.string() + ".away").c_str()) != 0) return 1;
    const int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd < 0) return 2;
    ::close(fd);
    return 0;
  });
}

TEST(UntrustedLock, ALockFileSwappedByAGroupMemberWhileHeldLetsNoSecondHolderIn) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = scratch(), g = group_folder(d), lock = g / "lock";
  PanelLock first = PanelLock::acquire(lock.string(), true, 0);
  ASSERT_EQ(swap_lock_file(lock), 0);
  // The next run finds a new file under the name, free to lock: the folder's
  // lock still says the panel is in use.
  try {
    PanelLock second = PanelLock::acquire(lock.string(), true, 0);
    ADD_FAILURE() << "two holders of the panel at once after the lock file was swapped";
  } catch (const Failure &f) {
    EXPECT_EQ(f.status(), kLocked) << f.what();
    EXPECT_NE(std::string(f.what()).find("this process, pid " + std::to_string(getpid())), std::string::npos)
        << f.what();
  }
  first.release();
  PanelLock again = PanelLock::acquire(lock.string(), true, 0);
  EXPECT_TRUE(again.held());
  fs::remove_all(d);
}

TEST(UntrustedLock, AWaiterWhoseLockFileWasSwappedLocksTheFileTheNameGivesNow) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = scratch(), g = group_folder(d), lock = g / "lock";
  PanelLock first = PanelLock::acquire(lock.string(), true, 0);
  // A second run waits on the file the name gives now.
  std::promise<void> got;
  std::future<void> held = got.get_future();
  std::thread waiter([&] {
    try {
      PanelLock second = PanelLock::acquire(lock.string(), true, 30);
      got.set_value();
      // Held until the test has looked: the lock goes with the thread's end.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } catch (const Failure &f) {
      ADD_FAILURE() << f.what();
      got.set_value();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(swap_lock_file(lock), 0);
  // An older run (or a script) that locks the file by its name alone, as it
  // is now: the panel is theirs.
  const int older = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(older, 0);
  ASSERT_EQ(flock(older, LOCK_EX | LOCK_NB), 0);
  first.release();
  // The waiter's file is free now, but no longer the lock file: it must keep
  // waiting for the one the name gives.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the waiter took a file renamed away for the panel's lock while another run held the lock";
  ::close(older);
  EXPECT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the waiter never got the lock";
  waiter.join();
  fs::remove_all(d);
}

// The runtime folder's environment for one test, put back at its end.
class XdgRuntime {
 public:
  explicit XdgRuntime(const fs::path &dir) {
    if (const char *v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
    had_ = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~XdgRuntime() {
    if (had_)
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Every update drops the same device's file in the other runtime folders
// this user may have used; one of them planted as a link to a victim's
// folder must not lead that drop into the victim's files.
TEST(UntrustedCache, DroppingAStaleCopyNeverFollowsAPlantedFolderLink) {
  const fs::path d = scratch();
  // A device key of this test's own, so no real cache file is touched.
  const std::string key = "untrusted-test-" + std::to_string(getpid());
  fs::create_directories(d / "keep");
  put(d / "keep" / (key + ".shown"), "the victim's own file");
  fs::create_directory(d / "xdg");
  ASSERT_EQ(chmod((d / "xdg").c_str(), 0700), 0);
  fs::create_symlink(d / "keep", d / "xdg" / "inkpanel");
  const XdgRuntime env(d / "xdg");
  std::vector<std::string> notes;
  const ShownCache c = cache_for_device(key, [&](const std::string &n) { notes.push_back(n); });
  c.drop();
  EXPECT_EQ(slurp(d / "keep" / (key + ".shown")), "the victim's own file");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d / "xdg" / "inkpanel")));
  if (c.enabled()) {
    EXPECT_EQ(c.file().find(d.string()), std::string::npos) << "the linked folder is not used: " << c.file();
    fs::remove(c.file());
  }
}

// A folder planted under the cache file's name (nobody's run makes one, and
// a full one cannot be removed) would make every update a full refresh: the
// next fixed name is taken instead, the same for every user, and every
// update drops both.
TEST(UntrustedCache, AFolderPlantedAsTheCacheFileIsPassedOver) {
  if (fs::exists("/run/inkpanel"))
    GTEST_SKIP() << "/run/inkpanel exists here and comes before $XDG_RUNTIME_DIR: not planting in it";
  const fs::path d = scratch();
  const std::string key = "untrusted-test-" + std::to_string(getpid());
  fs::create_directories(d / "xdg" / "inkpanel");
  ASSERT_EQ(chmod((d / "xdg").c_str(), 0700), 0);
  ASSERT_EQ(chmod((d / "xdg" / "inkpanel").c_str(), 0700), 0);
  const fs::path planted = d / "xdg" / "inkpanel" / (key + ".shown");
  fs::create_directory(planted);
  put(planted / "inside", "x");
  const XdgRuntime env(d / "xdg");
  const ShownCache c = cache_for_device(key);
  ASSERT_TRUE(c.enabled());
  EXPECT_EQ(c.file(), planted.string());
  ASSERT_TRUE(c.store(pattern(7)));
  EXPECT_EQ(c.current_file(), (d / "xdg" / "inkpanel" / (key + ".2.shown")).string());
  const auto back = c.load();
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == pattern(7));
  // Another run (another ShownCache of the same device) finds the same file.
  const auto again = cache_for_device(key).load();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == pattern(7));
  c.drop();
  EXPECT_FALSE(c.load().has_value());
  EXPECT_FALSE(fs::exists(d / "xdg" / "inkpanel" / (key + ".2.shown")));
  EXPECT_EQ(slurp(planted / "inside"), "x") << "the planted folder is left as it is";
}

TEST(UntrustedLock, TheHoldersCommandLineReachesTheTerminalEscaped) {
  const fs::path d = scratch();
  const std::string path = (d / "lock").string();
  // flock(1) holds the lock; its command line carries another user's
  // escape sequences (clear the screen, set the window title).
  const std::string evil = "x\x1b[2J\x1b]0;owned\x07y";
  const pid_t holder = fork();
  if (holder == 0) {
    setpgid(0, 0);  // flock and its sleep end together
    execl("/usr/bin/flock", "flock", path.c_str(), "sh", "-c", "sleep 30", evil.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string message;
  for (int i = 0; i < 250 && message.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
      PanelLock l = PanelLock::acquire(path, true, 0);
    } catch (const Failure &f) {
      if (f.status() == kLocked) message = f.what();
    }
  }
  kill(-holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_FALSE(message.empty()) << "flock never held the lock";
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
  EXPECT_EQ(message.find('\x07'), std::string::npos) << message;
  EXPECT_NE(message.find("x\\x1b[2J\\x1b]0;owned\\x07y"), std::string::npos) << message;

  // What a lock file says about its holder is escaped too.
  put(d / "said", "pid 1 (a\x1b[2Jb)\n");
  const int fd = ::open((d / "said").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lock_holder(fd), "pid 1 (a\\x1b[2Jb)");
  ::close(fd);
  fs::remove_all(d);
}

// Planted as the lock file: a link is never followed but refused, naming it
// and its owner; a FIFO or a folder (no run makes one) is locked as it is,
// without waiting on it or writing to it, so that every run that finds it
// still excludes the others (a refusal would fail every run).
TEST(UntrustedLock, APlantedLockFileIsNeitherFollowedNorWaitedOnNorWritten) {
  const fs::path d = scratch();
  put(d / "victim", "the victim's notes");
  fs::create_symlink(d / "victim", d / "link");
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0666), 0);
  fs::create_directory(d / "folder");
  put(d / "folder" / "inside", "x");
  struct Case {
    const char *name;
    bool locked;
    const char *says;
  };
  const Case cases[] = {
      {"link", false, "is a symbolic link of uid "},
      {"fifo", true, ""},
      {"folder", true, ""},
  };
  for (const Case &c : cases) {
    const fs::path p = d / c.name;
    const std::string what = without_hanging(p, [&] {
      try {
        PanelLock l = PanelLock::acquire(p.string(), true, 0);
        if (!l.held()) return std::string("not held");
        // A second lock of the same planted name is excluded meanwhile.
        try {
          PanelLock second = PanelLock::acquire(p.string(), true, 0);
          return std::string("locked twice");
        } catch (const Failure &f) {
          if (f.status() != kLocked) return std::string("second: ") + f.what();
        }
        return std::string("locked");
      } catch (const Failure &f) {
        return std::string(f.what());
      }
    });
    if (c.locked) {
      EXPECT_EQ(what, "locked") << c.name;
    } else {
      EXPECT_NE(what.find(p.string() + " " + c.says), std::string::npos) << what;
      EXPECT_NE(what.find("remove it"), std::string::npos) << what;
    }
  }
  EXPECT_EQ(slurp(d / "victim"), "the victim's notes");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d / "link")));
  EXPECT_EQ(slurp(d / "folder" / "inside"), "x");
  if (second_user::unavailable().empty()) {
    // Another user's lock file in a shared folder: locked, but not written.
    put(d / "theirs", "pid 42 (their job)\n");
    ASSERT_EQ(chown((d / "theirs").c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(chmod((d / "theirs").c_str(), 0644), 0);
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    EXPECT_EQ(as_user(kNobody, kNobody,
                      [&] {
                        try {
                          PanelLock l = PanelLock::acquire((d / "theirs").string(), true, 0);
                          return l.held() ? 0 : 1;
                        } catch (const Failure &) {
                          return 2;
                        }
                      }),
              0);
    EXPECT_EQ(slurp(d / "theirs"), "pid 42 (their job)\n");
  }
  fs::remove_all(d);
}

}  // namespace
