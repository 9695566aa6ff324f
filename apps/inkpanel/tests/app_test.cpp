// The pieces of the command's library: the picture cache and its folders,
// the panel lock and the name of its holder, device keys.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inkpanel/backend_names.h"
#include "inkpanel/cache.h"
#include "inkpanel/lock.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/status.h"
#include "apps/inkpanel/tests/support.h"

namespace fs = std::filesystem;
using namespace inkpanel::app;

namespace {

fs::path scratch() { return inkpanel::test_support::scratch("app"); }

ShownPicture pattern(std::uint8_t seed) { return inkpanel::test_support::pattern<ShownPicture>(seed, 7); }

// Each damaged file is derived from one that store really wrote, so a case differs from a loadable
// cache only in the damage it names. The picture is the last kShownBytes bytes, after the text
// lines.
TEST(Cache, StoresLoadsAndRefusesDamagedFiles) {
  const fs::path d = scratch();
  const ShownCache c = cache_in_folder(d.string());
  EXPECT_FALSE(c.load()) << "nothing stored yet";
  ASSERT_TRUE(c.store(pattern(3)));
  ASSERT_TRUE(c.load());
  EXPECT_EQ(*c.load(), pattern(3));

  const std::string good = [&] {
    std::ifstream f(c.file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string flipped = good;
  // Ten bytes from the end lies inside the picture, so the text lines before it stay intact and
  // only the content is wrong.
  flipped[flipped.size() - 10] ^= 0x01;
  std::string flipped_state = good;
  // "state " is 6 characters long, so this is the first character of the value. The line still
  // parses, and load must refuse it for what it says.
  flipped_state[good.find("state ") + 6] ^= 0x01;  // '0' to '1': still a hex digit
  // As the previous version wrote it: a header, a checksum of the picture.
  const std::string older = [&] {
    const std::string picture = good.substr(good.size() - kShownBytes);
    // FNV-1a in 32 bits, wrapping on overflow. The sum is right for this picture, so the file is
    // sound in its own format and can be refused only for that format.
    std::uint32_t h = 2166136261u;
    for (unsigned char b : picture) h = (h ^ b) * 16777619u;
    char sum[32];
    std::snprintf(sum, sizeof sum, "fnv1a %08lx\n", static_cast<unsigned long>(h));
    return std::string("inkpanel-shown 1\n") + sum + picture;
  }();
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"one bit changed", flipped},
      {"wrong header", "inkpanel-shown 3" + good.substr(good.find('\n'))},
      {"a bit of the state line changed", flipped_state},
      {"the older format, bound to no state", older},
      {"empty", ""},
  };
  for (const Case &k : cases) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before load opens it.
    std::ofstream(c.file(), std::ios::binary | std::ios::trunc) << k.bytes;
    EXPECT_FALSE(c.load()) << k.name;
  }
  // The last case wrote an empty file, so drop has to remove a file that load refused, not just a
  // good one.
  c.drop();
  EXPECT_FALSE(fs::exists(c.file()));
}

TEST(Cache, IsUsedOnlyForTheStateOfThePanelItWasWrittenFor) {
  const fs::path d = scratch();
  std::vector<std::string> notes;
  // The callback holds a reference to notes, which therefore has to be declared before the cache
  // and outlive it.
  const ShownCache c = cache_in_folder(d.string(), [&](const std::string &n) { notes.push_back(n); });
  const StateTag before = state_tag("the panel before"), after = state_tag("the panel after");
  ASSERT_NE(before, after);
  ASSERT_TRUE(c.store(pattern(4), before));
  ASSERT_TRUE(c.load(before));
  EXPECT_EQ(*c.load(before), pattern(4));
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(c.load(after)) << "a cache of another state was taken for this one's";
  // One refused load gives exactly one note. The count is taken before the load with kUnkeptState
  // below, which may add its own.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(
      notes[0],
      c.file() + " names a picture of another state of the panel: picture cache not used, full refresh");
  EXPECT_FALSE(c.load(kUnkeptState)) << "a virtual panel's cache taken for a real panel's";
  EXPECT_NE(state_tag(""), kUnkeptState);
}

// A cache that cannot be written (here: over a file size limit, EFBIG) is
// not kept, and says so in one note rather than going silently.
TEST(Cache, ACacheThatCannotBeWrittenIsANote) {
  const fs::path d = scratch();
  const auto child = [&d] {
    std::vector<std::string> notes;
    const ShownCache c = cache_in_folder(d.string(), [&](const std::string &n) { notes.push_back(n); });
    // By default SIGXFSZ ends the process at the write that passes the limit. Ignored, that write
    // fails with EFBIG, whose text is the "File too large" looked for below.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small {};
    small.rlim_cur = small.rlim_max = 100;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(3);
    const bool stored = c.store(ShownPicture{});
    const bool said = notes.size() == 1 && notes[0].find("File too large") != std::string::npos &&
                      notes[0].find("picture cache not kept") != std::string::npos;
    // The exit status tells the parent what happened: 0 refused with the right note, 1 stored
    // after all, 2 refused without that note, 3 the limit could not be set.
    std::_Exit(stored ? 1 : said ? 0 : 2);
  };
  // EXPECT_EXIT runs child in a process of its own, so the file size limit and the ignored signal
  // do not reach the other tests.
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(Cache, DroppingTakesTheDevicesFileInOtherFoldersToo) {
  const fs::path d = scratch();
  const std::string here = (d / "a.shown").string(), there = (d / "b.shown").string();
  const ShownCache other(there);
  ASSERT_TRUE(other.store(pattern(1)));
  const ShownCache c(here, {there});
  ASSERT_TRUE(c.store(pattern(2)));
  c.drop();
  EXPECT_FALSE(fs::exists(here));
  EXPECT_FALSE(fs::exists(there));
}

TEST(Cache, RuntimeFolderIsXdgElseAPrivateTmpFolder) {
  const fs::path d = scratch();
  const char *saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate what getenv returned. From here on, saved only tells
  // whether the variable was set.
  const std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
  // Without the system's /run/inkpanel (which comes first where it exists).
  EXPECT_EQ(runtime_dir_from((d / "no-system-folder").string(), nullptr), (d / "inkpanel").string());
  struct stat st {};
  ASSERT_EQ(stat((d / "inkpanel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (!fs::exists("/run/inkpanel")) {
    const std::string file = cache_for_device("spidev0.0").file();
    EXPECT_EQ(file, (d / "inkpanel" / "spidev0.0.shown").string());
  }

  unsetenv("XDG_RUNTIME_DIR");
  std::string why;
  const std::string fallback = runtime_dir(&why);
  if (!fs::exists("/run/inkpanel")) {
    EXPECT_EQ(fallback, "/tmp/inkpanel-" + std::to_string(getuid())) << why;
    // lstat does not follow a symbolic link, so a link in /tmp pointing to a folder would fail the
    // S_ISDIR check.
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  // If the variable was not set at the start, the unsetenv above has already put that back.
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST(Lock, SecondHolderIsRefusedNamingTheFirstAndGetsItAfterRelease) {
  const fs::path d = scratch();
  const std::string path = (d / "lock").string();
  PanelLock first = PanelLock::acquire(path, true, 0);
  ASSERT_TRUE(first.held());
  {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    // rfind from position 0 can match only at the start of the line, so this tests for a prefix.
    EXPECT_EQ(line.rfind("pid " + std::to_string(getpid()), 0), 0u) << line;
  }
  // A second open file description of the same file: flock excludes it
  // within one process as between two.
  try {
    PanelLock second = PanelLock::acquire(path, true, 0.1);
    ADD_FAILURE() << "locked twice";
  } catch (const Failure &f) {
    EXPECT_EQ(f.status(), kLocked);
    EXPECT_NE(std::string(f.what()).find("pid " + std::to_string(getpid())), std::string::npos) << f.what();
  }
  // The lock goes with release, not with the object: first is still in scope when the next acquire
  // succeeds.
  first.release();
  PanelLock again = PanelLock::acquire(path, true, 0);
  EXPECT_TRUE(again.held());
  try {
    (void)PanelLock::acquire((d / "none" / "node").string(), false, 0);
    ADD_FAILURE() << "locked a missing node";
  } catch (const Failure &f) {
    // The folder "none" does not exist, so there is nothing to lock, and the status must differ
    // from that of a panel in use.
    EXPECT_EQ(f.status(), kNoDevice);
  }
}

// The key is one file name: the folder is cut off, a space becomes '_', and ".." gets "device" in
// front so that it cannot name the parent folder. With nothing after the last slash, "device"
// alone is left.
TEST(DeviceKey, NamesAFileForEachNode) {
  const std::pair<const char *, const char *> cases[] = {
      {"/dev/spidev0.0", "spidev0.0"},   {"/dev/spidev1.2", "spidev1.2"}, {"spidev0.1", "spidev0.1"},
      {"/dev/weird name", "weird_name"}, {"/dev/..", "device.."},         {"/dev/", "device"},
  };
  for (const auto &[path, key] : cases) EXPECT_EQ(device_key(path), key) << path;
}

// The one table --backend and Python's open(backend=) read: each back end
// named once, its name read back to it, nothing but the exact word taken.
TEST(BackendNames, EachNameReadsBackToItsBackEndAndNothingElseIsOne) {
  // Compared as a whole vector, so the order of the names is fixed too.
  EXPECT_EQ(backend_names(), (std::vector<std::string>{"linux", "bcm2835", "virtual"}));
  for (const Backend b : {Backend::Linux, Backend::Bcm2835, Backend::Virtual}) {
    ASSERT_EQ(backend_from_name(backend_name(b)), b) << backend_name(b);
  }
  // Near misses: other case, a trailing space or newline, and a mere beginning of a name.
  for (const char *word : {"", "Linux", "virtual ", "bcm", "linux\n", "?"})
    EXPECT_FALSE(backend_from_name(word)) << "'" << word << "'";
}

}  // namespace
