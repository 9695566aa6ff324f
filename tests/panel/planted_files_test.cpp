// Files and folders another local user may plant where the virtual panel and
// the inkpanel command keep theirs: symbolic links to a victim's files, FIFOs,
// /dev/zero, hard links, huge files and files of another owner. The writer
// (files::OutFile) must never write through them and must clean up only its
// own leftovers; the readers (files::read_own_file, panel::load_own_state)
// must refuse them without blocking. Parts that need a second user run as
// root (as CI does) and drop to another uid in a forked child.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "inkpanel/imaging.h"
#include "util/out_file.h"
#include "util/own_file.h"
#include "tests/panel/second_user.h"
#include "sim/panel/state.h"

namespace fs = std::filesystem;
namespace files = inkpanel::files;
namespace panel = inkpanel::panel;

namespace {

using second_user::as_user;
// A test below spells this uid out as 65533 in the message it expects, so the two change together.
constexpr uid_t kOtherUid = second_user::kOther;
constexpr uid_t kNobody = second_user::kNobody;

fs::path scratch() {
  // mkdtemp writes the chosen name over the X's, so it needs this modifiable string. The folder is
  // created with mode 0700, which is why tests that switch user open it up first.
  std::string t = (fs::temp_directory_path() / "planted-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

// Follows links, and gives an empty string for a file that can't be opened, so a missing file
// shows up as a failed comparison.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line runs. It replaces old content and writes through links.
void put(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

// A pid that ran and has ended (its .part files are a killed run's).
pid_t dead_pid() {
  const pid_t pid = fork();
  // _exit ends the child at once, without running the exit handlers or flushing the buffers it
  // shares in copy with the test program.
  if (pid == 0) _exit(0);
  int status = 0;
  // Reaping matters: until it is waited for, an ended child remains as a zombie and its pid still
  // counts as existing.
  waitpid(pid, &status, 0);
  return pid;
}

// read_own_file, ended by opening the FIFO's other side if it hangs.
files::OwnRead read_without_hanging(const fs::path &p, std::size_t max) {
  // The read runs in its own thread so that the wait can be limited. Capturing by reference works
  // because get() below joins the result before p and max go away.
  auto f = std::async(std::launch::async, [&] { return files::read_own_file(p.string(), max); });
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << p << ": read_own_file blocked";
    // A reader stuck opening a FIFO is released once a writer opens it, and the close then gives
    // it end of file. O_NONBLOCK keeps this open from hanging in turn when nobody is reading.
    // Without the release, get() would wait forever.
    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return f.get();
}

TEST(Printable, EscapesControlCharactersAndKeepsText) {
  struct Case {
    const char *what;
    std::string in, out;
  };
  // Literals such as "\x9b" "2J" are split because a hex escape takes in every hex digit that
  // follows, so the 2 would become part of it. The NUL case passes its length, 3, as a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"plain text", "show a.png --partial", "show a.png --partial"},
      {"clear screen", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"title and bell", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"newline, tab, CR, DEL", "a\nb\tc\rd\x7f", "a\\x0ab\\x09c\\x0dd\\x7f"},
      {"UTF-8 text stays", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
       "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 CSI in UTF-8",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"8-bit CSI byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"cut-off sequence", "\xe2\x82", "\\xe2\\x82"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"backslash stays", "a\\x1b", "a\\x1b"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(files::printable(c.in), c.out) << c.what;
    // This holds because a backslash is left as it is. The price is that text which already reads
    // \x1b looks the same as an escaped byte.
    EXPECT_EQ(files::printable(files::printable(c.in)), c.out)
        << c.what << ": escaping twice changes nothing";
  }
  // With true as second argument newlines are kept, while the other control characters are still
  // escaped.
  EXPECT_EQ(files::printable("line 1\nline 2\x1b", true), "line 1\nline 2\\x1b");
}

TEST(PlantedFiles, ReadOwnFileTakesOnlyARegularFileOfThisUserWithinItsSize) {
  const fs::path d = scratch();
  put(d / "good", "abc");
  fs::create_symlink(d / "good", d / "link-to-good");
  fs::create_symlink("/dev/zero", d / "link-to-zero");
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directory(d / "dir");
  put(d / "linked", "abc");
  // The second name raises the link count of "linked" to 2, which is what its refusal below
  // depends on.
  fs::create_hard_link(d / "linked", d / "second-name");
  put(d / "big", std::string(11, 'x'));
  // The file name itself holds an escape sequence, to check that the reason given for a refusal is
  // escaped as well.
  fs::create_symlink(d / "good", d / "esc\x1b[2J");
  struct Case {
    const char *name;
    std::size_t max;
    files::ReadStatus status;
    const char *why;  // part of the reason
  };
  // "good" holds 3 bytes, so a limit of 3 accepts it and a limit of 2 refuses it: the limit is
  // inclusive. "big" is one byte over its limit of 10.
  const Case cases[] = {
      {"missing", 10, files::ReadStatus::Missing, ""},
      {"good", 10, files::ReadStatus::Ok, ""},
      {"good", 3, files::ReadStatus::Ok, ""},
      {"good", 2, files::ReadStatus::Refused, "is larger than 2 bytes"},
      {"big", 10, files::ReadStatus::Refused, "is larger than 10 bytes"},
      {"link-to-good", 10, files::ReadStatus::Refused, "is a symbolic link"},
      {"link-to-zero", 10, files::ReadStatus::Refused, "is a symbolic link"},
      {"fifo", 10, files::ReadStatus::Refused, "is not a regular file"},
      {"dir", 10, files::ReadStatus::Refused, "is not a regular file"},
      {"linked", 10, files::ReadStatus::Refused, "has other names"},
      {"esc\x1b[2J", 10, files::ReadStatus::Refused, "esc\\x1b[2J is a symbolic link"},
  };
  for (const Case &c : cases) {
    // Every case goes through the time-limited read, so a regression on the FIFO or /dev/zero is
    // reported as a failure and does not stall the run.
    const files::OwnRead r = read_without_hanging(d / c.name, c.max);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.why;
    // An empty c.why is found at position 0 of any string, so the Ok and Missing rows pass here
    // whatever the reason says.
    EXPECT_NE(r.why.find(c.why), std::string::npos) << c.name << ": " << r.why;
    EXPECT_EQ(r.why.find('\x1b'), std::string::npos) << c.name;
    if (c.status == files::ReadStatus::Ok) {
      EXPECT_EQ(r.data, "abc") << c.name;
    }
    if (c.status == files::ReadStatus::Refused) {
      EXPECT_NE(r.why.find(d.string()), std::string::npos) << r.why;
    }
  }
  fs::remove_all(d);
}

TEST(PlantedFiles, ReadOwnFileTakesFilesOfThisUserAndRootOnly) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = scratch();
  // The scratch folder starts as 0700 and belongs to root, so without this the other uid could not
  // reach the files inside it.
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  for (const char *name : {"root", "nobody", "other"}) put(d / name, "abc");
  ASSERT_EQ(chown((d / "nobody").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown((d / "other").c_str(), kOtherUid, kOtherUid), 0);
  // Everyone may read all three files, so a refusal can only come from the ownership check and not
  // from the permission bits.
  for (const char *name : {"root", "nobody", "other"}) ASSERT_EQ(chmod((d / name).c_str(), 0644), 0);
  // As root: root's own file only.
  EXPECT_EQ(files::read_own_file((d / "root").string(), 10).status, files::ReadStatus::Ok);
  const files::OwnRead theirs = files::read_own_file((d / "other").string(), 10);
  EXPECT_EQ(theirs.status, files::ReadStatus::Refused);
  EXPECT_NE(theirs.why.find("belongs to another user (uid 65533)"), std::string::npos) << theirs.why;
  // As nobody: its own file and root's, not a third user's.
  EXPECT_EQ(
      as_user(kNobody, kNobody,
              [&] {
                // The lambda runs in a forked child, where a failed EXPECT would not reach this
                // process. Each check therefore returns its own number, and the comparison with 0
                // shows which one failed.
                if (files::read_own_file((d / "nobody").string(), 10).status != files::ReadStatus::Ok)
                  return 1;
                if (files::read_own_file((d / "root").string(), 10).status != files::ReadStatus::Ok) return 2;
                if (files::read_own_file((d / "other").string(), 10).status != files::ReadStatus::Refused)
                  return 3;
                return 0;
              }),
      0);
  fs::remove_all(d);
}

TEST(PlantedFiles, SafeFolderRefusesLinksOtherOwnersAndOpenFolders) {
  const fs::path d = scratch();
  const auto folder = [&](const char *name, mode_t mode) {
    fs::create_directory(d / name);
    // The mode is set separately because the one given at creation is cut down by the umask, which
    // would spoil the 0777 and 02770 cases.
    EXPECT_EQ(chmod((d / name).c_str(), mode), 0);
    return (d / name).string();
  };
  struct Case {
    std::string path;
    bool safe;
    const char *why;
  };
  fs::create_directory(d / "real");
  fs::create_symlink(d / "real", d / "link");
  put(d / "file", "x");
  // The folders are made while this table is being built, since folder() returns the path it has
  // just created. The sticky and open rows differ in the sticky bit alone, so they pin down that
  // bit as the deciding one.
  const Case cases[] = {
      {folder("private", 0700), true, ""},
      {folder("group", 02770), true, ""},  // the panel's group shares it
      {folder("sticky", 01777), true, ""},
      {folder("open", 0777), false, "writable by everyone and not sticky"},
      {(d / "link").string(), false, "is a symbolic link"},
      {(d / "file").string(), false, "is not a folder"},
      {(d / "missing").string(), false, "No such file"},
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_EQ(files::safe_folder(c.path, &why), c.safe) << c.path << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
  }
  if (second_user::unavailable().empty()) {
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    // These are made as root and handed over by chown below. "theirs" has the harmless mode 0755,
    // so its owner is the only ground for refusing it.
    const std::string theirs = folder("theirs", 0755), mine = folder("nobodys", 0700);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(chown(mine.c_str(), kNobody, kNobody), 0);
    const std::string shared = folder("shared", 02770);
    // Root keeps the ownership and kNobody becomes the group, so the child reaches the folder
    // through its group.
    ASSERT_EQ(chown(shared.c_str(), 0, kNobody), 0);
    EXPECT_EQ(as_user(kNobody, kNobody,
                      [&] {
                        std::string why;
                        if (files::safe_folder(theirs, &why)) return 1;
                        if (why.find("belongs to another user") == std::string::npos) return 2;
                        if (!files::safe_folder(mine)) return 3;
                        if (!files::safe_folder(shared)) return 4;  // root's, shared with the group
                        return 0;
                      }),
              0);
  }
  fs::remove_all(d);
}

TEST(PlantedFiles, OutFileNeverWritesThroughAPlantedName) {
  const fs::path d = scratch();
  put(d / "victim", "private notes");
  const std::string path = (d / "out.txt").string();
  // Links where a writer with fixed temporary names would write.
  fs::create_symlink(d / "victim", path);
  fs::create_symlink(d / "victim", path + ".tmp");
  fs::create_symlink(d / "victim", path + "." + std::to_string(getpid()) + ".part");
  // This one has the real temporary form with this process's pid; only the eight random characters
  // can differ from the name OutFile picks.
  fs::create_symlink(d / "victim", d / (".out.txt.inkpanel-" + std::to_string(getpid()) + "-aaaaaaaa.part"));
  if (second_user::unavailable().empty()) {
    // Another user's links are neither used nor removed.
    ASSERT_EQ(lchown((path + ".tmp").c_str(), kOtherUid, kOtherUid), 0);
  }
  {
    files::OutFile f(path);
    const std::string temp = f.temporary();
    // ".<name>.inkpanel-<pid>-<random>.part" beside it: recognisably ours.
    const std::string stem = (d / ".out.txt.inkpanel-").string() + std::to_string(getpid()) + "-";
    EXPECT_EQ(temp.rfind(stem, 0), 0u) << temp;
    // After the stem come 8 random characters and the 5 of ".part".
    EXPECT_EQ(temp.size(), stem.size() + 8 + 5) << temp;
    long pid = 0;
    EXPECT_TRUE(files::is_temporary_name(fs::path(temp).filename().string(), &pid)) << temp;
    EXPECT_EQ(pid, getpid());
    struct stat st {};
    // lstat does not follow links, so a temporary that was really a link would fail the S_ISREG
    // check.
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    f.stream() << "new content";
    f.commit();
  }
  EXPECT_EQ(slurp(d / "victim"), "private notes");
  // The commit has to replace the planted link with a real file. Together with the untouched
  // victim this shows that the link was not followed.
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(slurp(path), "new content");
  if (second_user::unavailable().empty()) {
    EXPECT_TRUE(fs::is_symlink(path + ".tmp")) << "another user's: left alone";
  }
  // A temporary name that is taken is never opened: creation is exclusive.
  const int fd = ::open((d / "taken").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // O_CREAT with O_EXCL fails for any existing name, links included. The expected -1 leaves no
  // descriptor to close.
  EXPECT_EQ(::open((d / "taken").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), -1);
  fs::remove_all(d);
}

// Only names of the form this program makes are taken for its temporaries:
// a user's own "mythesis.docx.12345.abcdefgh.part" is not one of them.
TEST(PlantedFiles, OutFileRemovesTheTemporariesOfKilledRunsOnly) {
  const fs::path d = scratch();
  put(d / "victim", "keep");
  const std::string path = (d / "frame.png").string();
  const std::string dead = std::to_string(dead_pid());
  // A live process of ours: its temporary is in use.
  const pid_t live = fork();
  // The child does nothing but exist: it sleeps until the SIGKILL below, so its pid stays that of
  // a running process.
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string alive = std::to_string(live);
  const auto in = [&](const std::string &name) { return (d / name).string(); };
  // Both names carry the pid of an ended process and the complete form. The second belongs to
  // another output, so the clean-up covers the folder and not just the file being written.
  const std::vector<std::string> removed = {in(".frame.png.inkpanel-" + dead + "-k3j9x0aa.part"),
                                            // a killed run's temporary of another output of the folder
                                            in(".frame-007-full.png.inkpanel-" + dead + "-0a1b2c3d.part")};
  // Each name misses by one thing: the pid is alive or not a number, the leading dot and marker
  // are absent, the random part has five characters or capitals, the output name is empty, or
  // something follows ".part".
  const std::vector<std::string> kept = {
      in(".frame.png.inkpanel-" + alive + "-a1b2c3d4.part"),
      // the user's own files, whatever they look like
      in("mythesis.docx." + dead + ".abcdefgh.part"), path + "." + dead + ".k3j9x0aa.part",
      path + "." + dead + ".part", path + ".tmp", in(".frame.png.inkpanel-" + dead + "-short.part"),
      in(".frame.png.inkpanel-" + dead + "-ABCDEFGH.part"), in(".inkpanel-" + dead + "-abcdefgh.part"),
      in(".frame.png.inkpanel-" + dead + "-abcdefgh.part.old"), in(".frame.png.inkpanel-x-abcdefgh.part")};
  for (const auto &p : removed) put(p, "half a picture");
  for (const auto &p : kept) put(p, "x");
  // A link of the right form with an ended pid. Removing it must take the name only, which the
  // check on the victim's content confirms.
  const std::string link = in(".frame.png.inkpanel-" + dead + "-zzzzzzzz.part");
  fs::create_symlink(d / "victim", link);
  std::string theirs;
  if (second_user::unavailable().empty()) {
    // The name alone would qualify for removal, so the owner is the one thing that keeps this
    // file.
    theirs = in(".frame.png.inkpanel-" + dead + "-qqqqqqqq.part");
    put(theirs, "x");
    ASSERT_EQ(chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
  }
  {
    files::OutFile f(path);
    f.stream() << "png";
    f.commit();
  }
  // The child is ended only after OutFile has finished, as its temporary must belong to a running
  // process during the clean-up. Waiting for it leaves no zombie.
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  // symlink_status looks at the name itself, so a link left behind would count as existing even
  // with its target gone.
  for (const auto &p : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "a stale link of ours goes as a name";
  EXPECT_EQ(slurp(d / "victim"), "keep") << "its target stays";
  for (const auto &p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  if (!theirs.empty()) {
    EXPECT_TRUE(fs::exists(theirs)) << "another user's file is not ours to remove";
  }
  EXPECT_EQ(slurp(path), "png");
  fs::remove_all(d);
}

// A folder opened once is the one written, whatever its name points to by
// the time the file is made: a swap for a link to a victim's folder between
// the check and the use reaches nothing of the victim's.
TEST(PlantedFiles, AFolderOpenedOnceIsTheOneWrittenAfterASwap) {
  const fs::path d = scratch();
  fs::create_directory(d / "panel");
  fs::create_directory(d / "docs");
  put(d / "docs" / "log.txt", "my notes");
  int err = 0;
  // The false refuses a link as the folder's name. From here on the object stands for the open
  // folder, not for its path.
  const files::Folder panel = files::Folder::open((d / "panel").string(), false, &err);
  ASSERT_TRUE(panel.is_open()) << std::strerror(err);
  // A rename changes the name but not the folder, so the open one is now "moved", while "panel"
  // leads to docs.
  fs::rename(d / "panel", d / "moved");
  fs::create_symlink(d / "docs", d / "panel");
  {
    // A Place joins the opened folder with a plain file name, so the path is not looked up again
    // after the swap.
    files::OutFile f(files::Place(panel, "log.txt"));
    f.stream() << "the panel's log";
    f.commit();
  }
  // Neither folder holds this name, so the call also has to cope with a file that is absent.
  files::remove_old(files::Place(panel, "frame-001-full.png"));
  EXPECT_EQ(slurp(d / "docs" / "log.txt"), "my notes");
  EXPECT_EQ(slurp(d / "moved" / "log.txt"), "the panel's log");
  EXPECT_EQ(files::read_own_file(files::Place(panel, "log.txt"), 100).data, "the panel's log");
  // A link as the folder's own name is not opened unless followed on purpose.
  EXPECT_FALSE(files::Folder::open((d / "panel").string(), false, &err).is_open());
  // Which of the two errors comes back for a link depends on the flags and the system, so both are
  // accepted.
  EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << std::strerror(err);
  EXPECT_TRUE(files::Folder::open((d / "panel").string(), true, &err).is_open());
  fs::remove_all(d);
}

// The imaging library's PNG writer, as img2ram --preview and a program of
// one's own use it: the fixed "<path>.tmp<pid>" of before and the output's
// own name planted as links to a victim's file.
TEST(PlantedFiles, TheImagingLibrarysPngWriterNeverWritesThroughAPlantedName) {
  const fs::path d = scratch();
  put(d / "victim", "root-only notes");
  const std::string path = (d / "preview.png").string();
  fs::create_symlink(d / "victim", path + ".tmp" + std::to_string(getpid()));
  fs::create_symlink(d / "victim", path + ".tmp");
  fs::create_symlink(d / "victim", path);
  inkpanel::imaging::GreyImage grey(4, 3);
  inkpanel::imaging::write_png(path, grey);
  EXPECT_EQ(slurp(d / "victim"), "root-only notes");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  // The first eight bytes are the PNG signature, so the planted name now holds a picture.
  EXPECT_EQ(slurp(path).substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A failed write leaves nothing behind, and names the file.
  try {
    // The folder "no" does not exist, so the write fails with ENOENT, the error text expected
    // below.
    inkpanel::imaging::write_png((d / "no" / "such.png").string(), grey);
    ADD_FAILURE() << "written";
  } catch (const inkpanel::imaging::Error &e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write " + (d / "no" / "such.png").string() + ": " + std::strerror(ENOENT));
  }
  std::size_t names = 0;
  // Temporaries start with a dot and none of the planted names do, so counting dotted names finds
  // leftovers. Each comparison adds 0 or 1.
  for (const auto &e : fs::directory_iterator(d)) names += e.path().filename().string()[0] == '.';
  EXPECT_EQ(names, 0u) << "no temporary left";
  fs::remove_all(d);
}

TEST(PlantedFiles, StateIsWrittenAroundPlantedLinksAndReadOnlyWhenOurs) {
  const fs::path d = scratch();
  put(d / "victim", "private notes");
  const std::string state = (d / "state.txt").string();
  fs::create_symlink(d / "victim", state);
  fs::create_symlink(d / "victim", state + ".tmp");
  panel::save_state_file(state, panel::LastingState::fresh());
  EXPECT_EQ(slurp(d / "victim"), "private notes");
  EXPECT_FALSE(fs::is_symlink(state));
  std::string note;
  ASSERT_TRUE(panel::load_own_state(state, &note)) << note;
  // A state known to load. The cases that reuse it can then be refused only for the kind of file
  // they are, not for their content.
  const std::string good = slurp(state);

  struct Case {
    const char *what;
    std::function<void()> plant;
    const char *why;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", state); }, "is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(state.c_str(), 0600), 0); }, "is not a regular file"},
      {"a huge file",
       [&] {
         put(state, good);
         // Growing the file by truncate makes it one byte over the limit without writing that much
         // data.
         ASSERT_EQ(truncate(state.c_str(), static_cast<off_t>(panel::kMaxStateBytes) + 1), 0);
       },
       "is larger than"},
      {"a hard link to a file of ours",
       [&] {
         put(d / "mine", good);
         fs::create_hard_link(d / "mine", state);
       },
       "has other names"},
  };
  for (const Case &c : cases) {
    // The name must be free first, since making a link or FIFO fails on an existing one. Removing
    // a link leaves its target in place.
    fs::remove(state);
    c.plant();
    note.clear();
    // The same time limit and FIFO release as in read_without_hanging, repeated because this
    // reader also fills a note.
    auto f = std::async(std::launch::async, [&] { return panel::load_own_state(state, &note); });
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": blocked";
      const int fd = ::open(state.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // get() waits for the thread to end, so it has to come before note is read on the next line.
    EXPECT_FALSE(f.get()) << c.what;
    EXPECT_NE(note.find(state + " " + c.why), std::string::npos) << c.what << ": " << note;
    // The two loaders report the same refusal differently: load_own_state returns false with a
    // note, load_state_file throws.
    EXPECT_THROW(panel::load_state_file(state), std::runtime_error) << c.what;
  }
  if (second_user::unavailable().empty()) {
    fs::remove(state);
    put(state, good);
    ASSERT_EQ(chown(state.c_str(), kOtherUid, kOtherUid), 0);
    note.clear();
    EXPECT_FALSE(panel::load_own_state(state, &note));
    EXPECT_NE(note.find("belongs to another user"), std::string::npos) << note;
  }
  // A damaged file of ours is an error naming it, as before.
  fs::remove(state);
  // The file is acceptable in kind and owner but not in content, so load_own_state throws here
  // where the plants above made it return false. The escape sequence must come out escaped in the
  // message.
  put(state, "inkpanel-panel-state 1\nbogus\x1b[2J\n");
  try {
    panel::load_own_state(state, &note);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find(state + ": panel state line 2: unknown record 'bogus\\x1b[2J'"), std::string::npos) << m;
  }
  fs::remove_all(d);
}

}  // namespace
