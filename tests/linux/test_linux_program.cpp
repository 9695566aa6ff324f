// The Linux program as a whole: inkpanel_demo_linux, the very binary that
// runs on a Pi, run as a child process with the simulated kernel interface
// (sim/linux) loaded under it by LD_PRELOAD. The simulator's call log
// ("#linux <t_us> <call>") shows each system call on its device nodes; with
// INKPANEL_LINUXSIM_CALLS=- it is interleaved with the console in one stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/panel/demo_goldens.h"
#include "EPD_drive.h"
#include "demo.h"
#include "tests/recboard/expected_console.h"
#include "sim/panel/panel.h"
#include "tests/recboard/recboard.h"
#include "sim/panel/render.h"
#include "sim/wire/wire.h"

// Runs the demo program end to end under different settings and judges each run by what it leaves
// behind: exit status, standard output, standard error and the recorded panel events. run_program
// starts the child and waits for it; items_of then cuts its output into console lines and logged
// calls, and parse_transfer turns logged transfers into bytes to compare with tables or with the
// driver run inside this process. The WholeRun tests share one run made before the first of them,
// so they must only read it; the parameterized tests start a run per case. Run folders are deleted
// after success and kept after a failure.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using inkpanel::recboard::WireByte;
using Settings = std::map<std::string, std::string>;

// The folder is made on the first call and the same path is returned afterwards. The process id in
// its name keeps test processes that run side by side from deleting each other's runs.
fs::path scratch_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(::testing::TempDir()) / ("inkpanel-linux-test-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Binary mode keeps the carriage returns that the console checks compare. A file that cannot be
// opened gives an empty string, not an error, so a missing output shows up as a failed comparison
// later.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at line feeds and leaves a carriage return at the end of its line. A final line feed adds
// no empty line, and a last line without one is still returned.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// rfind with position 0 can match only at the very start, so the rest of a long string is not
// searched.
bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// The status stays -1 when the child could not be started, which no case expects, so the status
// check of the test fails as well.
struct ProgramRun {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
  fs::path dir;
  fs::path out_dir() const { return dir / "out"; }
  // Standard output without the simulator's call log: the console.
  std::string console() const {
    std::string c;
    std::size_t start = 0;
    // Walks the text line by line and copies whole lines with their endings, so the result can be
    // compared byte for byte with the expected console. A last line without a line feed is kept as
    // it is.
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      end = end == std::string::npos ? out.size() : end + 1;
      // The prefix is 7 characters long, blank included; compare copes with a line shorter than
      // that at the end of the text.
      if (out.compare(start, 7, "#linux ") != 0) c += out.substr(start, end - start);
      start = end;
    }
    return c;
  }
  // Standard error without the simulator's own summary.
  std::vector<std::string> program_errors() const {
    std::vector<std::string> lines;
    for (const auto &l : lines_of(err)) {
      if (!starts_with(l, "linux sim:") && !starts_with(l, "virtual panel:")) lines.push_back(l);
    }
    return lines;
  }
};

// Runs the program over the simulated kernel with only the given settings
// (and TZ=UTC, the simulator's output folder), in a fresh folder.
ProgramRun run_program(const Settings &settings, std::string name = "") {
  // WholeRun has to pass its own name: it calls this from SetUpTestSuite, where no test is running
  // yet and current_test_info() returns null.
  if (name.empty()) {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    name = std::string(info->test_suite_name()) + "." + info->name();
  }
  // Names of parameterized tests contain slashes, as in Cases/Bufsiz.<test>/two_hundred. Left in,
  // they would make nested folders; replaced, each case gets one folder directly under the scratch
  // folder.
  for (char &c : name) {
    if (c == '/') c = '_';
  }
  ProgramRun run;
  run.dir = scratch_dir() / name;
  // Output of an earlier run under the same name must go first, or its events.txt could be taken
  // for the result of this one.
  fs::remove_all(run.dir);
  fs::create_directories(run.dir);

  // The child inherits the environment minus whatever could change its behaviour: settings a
  // developer has exported, the time zone and another preload. Dropping them here also avoids
  // having the same variable twice in the list, once from the parent and once from the settings
  // below.
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (starts_with(v, "INKPANEL_") || starts_with(v, "TZ=") || starts_with(v, "LD_PRELOAD=")) continue;
    env.push_back(v);
  }
  // Defaults for a run. The epoch is 12:00:00 UTC, which is why the clock test expects its faces
  // at 12:00:00 and 12:00:01, and TZ=UTC keeps the local time equal to it on any machine.
  Settings all = {{"TZ", "UTC"},
                  {"LD_PRELOAD", INKPANEL_SIM_PRELOAD},
                  {"INKPANEL_LINUXSIM_OUT", run.out_dir().string()},
                  {"INKPANEL_LINUXSIM_EPOCH", "1704110400"},
                  {"INKPANEL_LINUXSIM_CLOCK_S", "2"}};
  // Case settings are laid over the defaults, so a test can replace one of them by giving the same
  // key.
  for (const auto &[k, v] : settings) all[k] = v;
  for (const auto &[k, v] : all) env.push_back(k + "=" + v);
  // envp holds pointers into the strings of env, so env must not grow or change between here and
  // the spawn. posix_spawn needs the closing null pointer to find the end of the list.
  std::vector<char *> envp;
  for (auto &v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  const std::string out_path = (run.dir / "stdout").string();
  const std::string err_path = (run.dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, and both outputs go to files instead of pipes: the child cannot stall
  // on a full pipe while this process sits in waitpid, and the text is still there after a
  // failure.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = INKPANEL_DEMO_LINUX;
  char *argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno, hence
  // strerror(rc). The preload is in the child's environment alone, so the test process keeps its
  // real kernel calls.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return run;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Follows the shell's convention: a child killed by SIGTERM (15) gives 143. A program that
  // catches the signal and exits with 143 gives the same number, so the Signal tests look in the
  // call log to tell the two apart.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// ---- The call log ---------------------------------------------------------------

struct Transfer {
  std::uint64_t t_us = 0;
  int dc = -1;
  std::uint32_t hz = 0;
  std::vector<std::uint8_t> bytes;
};

// One item of standard output: a console line or a logged call.
struct Item {
  bool call = false;
  std::uint64_t t_us = 0;
  std::string text;  // the call ("transfer 4 len=...") or the console line without CR
};

// Keeps calls and console lines in the order in which they were written, which is what lets
// transfers_between use console headings as marks among the calls. The order means something only
// when the log goes to standard output; a log file of its own can be read with it too.
std::vector<Item> items_of(const std::string &out) {
  std::vector<Item> items;
  for (std::string l : lines_of(out)) {
    Item it;
    if (starts_with(l, "#linux ")) {
      // After the 7 characters of the prefix come the time and then the call, which may contain
      // blanks itself: "#linux 120 close 4 (lines released)" gives t_us 120 and the text "close 4
      // (lines released)".
      std::istringstream in(l.substr(7));
      it.call = true;
      in >> it.t_us;
      std::getline(in >> std::ws, it.text);
    } else {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      it.text = l;
    }
    items.push_back(it);
  }
  return items;
}

// Returns the value of key=value up to the next blank, or an empty string when the key is absent.
// The blank searched for in front of the key keeps it from matching the tail of a longer key, and
// also means that the first word of a text is not found as a key.
std::string field(const std::string &text, const std::string &key) {
  const std::size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 2;
  // With no blank after the value, find gives npos and the length becomes huge; substr then stops
  // at the end of the text.
  return text.substr(start, text.find(' ', start) - start);
}

// Call this only for items that is_transfer accepts: stoi and stoul throw when the dc or hz field
// is missing.
Transfer parse_transfer(const Item &it) {
  Transfer t;
  t.t_us = it.t_us;
  t.dc = std::stoi(field(it.text, "dc"));
  t.hz = static_cast<std::uint32_t>(std::stoul(field(it.text, "hz")));
  const std::string data = field(it.text, "data");
  // Two hex digits make one byte, so "F90000" becomes F9, 00, 00. The bound i + 1 leaves out a
  // single digit at the end instead of reading half a byte.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    t.bytes.push_back(static_cast<std::uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
  return t;
}

bool is_transfer(const Item &it) { return it.call && starts_with(it.text, "transfer "); }

// The transfers between the first console line starting with `from` and the
// next one starting with `to` (or the end).
std::vector<Transfer> transfers_between(const std::vector<Item> &items, const std::string &from,
                                        const std::string &to) {
  std::vector<Transfer> out;
  bool in = false;
  for (const Item &it : items) {
    // The heading that opens the range is not looked at as a possible end, so both headings may
    // begin alike. If the opening heading is absent the result is empty, and the length check of
    // the caller reports it.
    if (!it.call && !in && starts_with(it.text, from)) {
      in = true;
      continue;
    }
    if (!it.call && in && !to.empty() && starts_with(it.text, to)) break;
    if (in && is_transfer(it)) out.push_back(parse_transfer(it));
  }
  return out;
}

// "C 01" / "D F9 00 00" / "D FF*4000" / "D ??*128" (any 128 bytes): one
// transfer with its DC level and bytes.
struct Expected {
  int dc;
  std::vector<int> bytes;  // -1: any byte
};

Expected expected(const std::string &text) {
  Expected e;
  std::istringstream in(text);
  std::string tok;
  in >> tok;
  e.dc = tok == "D" ? 1 : 0;
  while (in >> tok) {
    const std::size_t star = tok.find('*');
    // Without a star, star is npos and substr returns the whole token.
    const std::string b = tok.substr(0, star);
    const int count = star == std::string::npos ? 1 : std::stoi(tok.substr(star + 1));
    const int value = b == "??" ? -1 : static_cast<int>(std::stoul(b, nullptr, 16));
    e.bytes.insert(e.bytes.end(), static_cast<std::size_t>(count), value);
  }
  return e;
}

// Shows the level, the full length and the first eight bytes, so that a failure on a 4000-byte RAM
// write stays readable.
std::string describe(const Transfer &t) {
  char head[32];
  std::snprintf(head, sizeof head, "%c len %zu:", t.dc ? 'D' : 'C', t.bytes.size());
  std::string s = head;
  for (std::size_t i = 0; i < t.bytes.size() && i < 8; ++i) {
    // A blank, two digits and the closing null fill these four characters exactly.
    char b[4];
    std::snprintf(b, sizeof b, " %02X", t.bytes[i]);
    s += b;
  }
  if (t.bytes.size() > 8) s += " ...";
  return s;
}

// The ASSERT leaves this helper alone, not the test that called it. It has to come first, since
// the loop indexes both lists with the same k.
void expect_transfers(const std::vector<Transfer> &actual, const std::vector<std::string> &table) {
  ASSERT_EQ(actual.size(), table.size()) << "transfers";
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Expected e = expected(table[k]);
    const Transfer &t = actual[k];
    // A difference in length clears same before the loop starts, so the loop never reads beyond
    // the shorter list.
    bool same = t.dc == e.dc && t.bytes.size() == e.bytes.size();
    for (std::size_t i = 0; same && i < t.bytes.size(); ++i)
      same = e.bytes[i] < 0 || e.bytes[i] == t.bytes[i];
    EXPECT_TRUE(same) << "transfer " << k << ": expected " << table[k] << ", got " << describe(t);
  }
}

// Joins the transfers into one stream in which each byte carries its DC level. The limits between
// transfers are lost on purpose: the driver recorded in this process is compared by its bytes, not
// by how they were batched.
std::vector<WireByte> bytes_of(const std::vector<Transfer> &transfers) {
  std::vector<WireByte> bytes;
  for (const Transfer &t : transfers) {
    for (std::uint8_t b : t.bytes) bytes.push_back({t.dc, b});
  }
  return bytes;
}

// Finds the first unequal byte and shows up to 40 characters before it and 100 in all from each
// text. If one text is the beginning of the other, the position is the length of the shorter one.
std::string first_difference(const std::string &expected_text, const std::string &actual) {
  std::size_t i = 0;
  while (i < expected_text.size() && i < actual.size() && expected_text[i] == actual[i]) ++i;
  auto show = [](const std::string &s, std::size_t at) {
    std::string part = s.substr(at >= 40 ? at - 40 : 0, 100), r;
    // Carriage returns and line feeds are written out as \r and \n, since a missing one would
    // otherwise be invisible in the failure message.
    for (char c : part)
      r += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return r;
  };
  return "byte " + std::to_string(i) + ":\n  expected ..." + show(expected_text, i) + "\n  got      ..." +
         show(actual, i);
}

// The two start-up lines for the default board and settings. The tests compare them letter for
// letter, so a change of wording in the program has to be made here as well.
const char *const kSpiLine = "SPI /dev/spidev0.0 open: mode 0, 4000000 Hz, up to 4096 bytes a transfer";
const char *const kGpioLine = "GPIO /dev/gpiochip0 (pinctrl-bcm2711) open: RST 17, DC 25, BUSY 24";

// ---- The whole run ------------------------------------------------------------

class WholeRun : public testing::Test {
 protected:
  // One run serves all tests of this suite, so a test that changed run_ or items_ would affect
  // those after it. The log goes to standard output here, because several tests need calls and
  // headings in one order.
  static void SetUpTestSuite() {
    run_ = new ProgramRun(run_program({{"INKPANEL_LINUXSIM_CALLS", "-"}}, "WholeRun"));
    items_ = new std::vector<Item>(items_of(run_->out));
  }
  static void TearDownTestSuite() {
    const auto *suite = testing::UnitTest::GetInstance()->current_test_suite();
    // The folder has to be removed before run_ is deleted, since its path is stored there.
    if (suite != nullptr && suite->Passed()) fs::remove_all(run_->dir);
    delete run_;
    delete items_;
  }
  static std::vector<Transfer> all_transfers() {
    std::vector<Transfer> t;
    for (const Item &it : *items_) {
      if (is_transfer(it)) t.push_back(parse_transfer(it));
    }
    return t;
  }
  // The items before the clock stage's first wall clock read.
  static std::size_t clock_stage_index() {
    // Without a clock stage this returns the size of the list: loops up to the index then cover
    // everything, and loops from it cover nothing. A test that reads the item at the index must
    // first check that it is in range.
    for (std::size_t i = 0; i < items_->size(); ++i) {
      if ((*items_)[i].call && (*items_)[i].text == "clock stage") return i;
    }
    return items_->size();
  }
  static ProgramRun *run_;
  static std::vector<Item> *items_;
};
ProgramRun *WholeRun::run_ = nullptr;
std::vector<Item> *WholeRun::items_ = nullptr;

TEST_F(WholeRun, EndsWithTheClockStageReleasingTheLines) {
  EXPECT_EQ(run_->status, 0) << run_->err;
  EXPECT_TRUE(run_->program_errors().empty()) << run_->err;
  // The two lines below subtract 2 from an unsigned size, which would wrap round on a shorter
  // list.
  ASSERT_GE(items_->size(), 2u);
  // At exit the held bytes go out, then the lines and the SPI node are closed.
  const auto &last = (*items_)[items_->size() - 1];
  const auto &before = (*items_)[items_->size() - 2];
  EXPECT_TRUE(starts_with(before.text, "close ") && before.text.find("(lines released)") != std::string::npos)
      << before.text;
  EXPECT_TRUE(starts_with(last.text, "close ")) << last.text;
}

TEST_F(WholeRun, ConsoleIsTheBcm2835ProgramsAfterItsTwoStartUpLines) {
  using inkpanel::test::ConsoleBuild;
  using inkpanel::test::ExpectedConsole;
  ExpectedConsole c(ConsoleBuild::Bcm2835);
  c.line(kSpiLine);
  c.line(kGpioLine);
  // Two seconds of clock: two faces.
  const std::string expected_text = c.demo_stages().clock_stage(2).text();
  const std::string console = run_->console();
  EXPECT_EQ(console, expected_text) << first_difference(expected_text, console);
}

TEST_F(WholeRun, PanelSeesTheSameBytesAtTheSameDcLevelsAsTheDriverWrote) {
  // The driver is run a second time inside this process, on the recording board. reset() clears
  // what earlier tests recorded there, or its bytes would come first in the expected stream.
  inkpanel::recboard::reset();
  demo_stages();
  const auto expected_bytes = inkpanel::recboard::wire_bytes(inkpanel::recboard::board().events);
  std::vector<Transfer> stages;
  // demo_stages() does not include the clock, so the child's transfers are taken only up to where
  // its clock stage begins.
  for (std::size_t i = 0; i < clock_stage_index(); ++i) {
    if (is_transfer((*items_)[i])) stages.push_back(parse_transfer((*items_)[i]));
  }
  const auto actual = bytes_of(stages);
  // Must stop the test on a difference, since the loop uses one index for both lists.
  ASSERT_EQ(actual.size(), expected_bytes.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_TRUE(actual[i] == expected_bytes[i]) << "byte " << i;
  }
  for (const Transfer &t : stages) EXPECT_EQ(t.hz, 4'000'000u);
}

TEST_F(WholeRun, AFullScreenRamWriteIsOneTransfer) {
  std::size_t ram_writes = 0;
  for (const Transfer &t : all_transfers()) {
    EXPECT_LE(t.bytes.size(), 4096u);
    // A full picture is 4000 bytes: the window of X bytes 00 to 0F is 16 bytes a line, and lines
    // F9 down to 00 are 250 lines, 16 * 250 = 4000.
    if (t.bytes.size() == 4000) {
      EXPECT_EQ(t.dc, 1);
      ++ram_writes;
    }
  }
  // Stages 2 and 4 write the picture, 1 and 3 clear: 1 + 2 + 1 + 2 (partial writes go twice).
  EXPECT_EQ(ram_writes, 6u);
}

// On the panel's wires: no DC or RST change falls inside a chip-select frame.
TEST_F(WholeRun, NoPinChangesInsideATransfer) {
  using inkpanel::wire::Kind;
  auto rec = inkpanel::wire::read_file((run_->out_dir() / "events.txt").string());
  // Chip select is active low: 0 opens a frame and 1 closes it. Starting at 1 means that pin
  // changes before the first transfer are accepted.
  int cs = 1;
  std::size_t frames = 0, bytes = 0;
  for (std::size_t i = 0; i < rec.events.size(); ++i) {
    const auto &e = rec.events[i];
    if (e.kind == Kind::Cs) {
      if (e.value == 0) ++frames;
      cs = static_cast<int>(e.value);
    } else if (e.kind == Kind::Dc || e.kind == Kind::Rst) {
      EXPECT_EQ(cs, 1) << "pin change in a frame at event " << i;
    } else if (e.kind == Kind::Spi) {
      ASSERT_EQ(cs, 0) << "byte outside a frame at event " << i;
      ++bytes;
    }
  }
  // One frame per logged transfer ties the two records together: chip select is neither held
  // across two transfers nor dropped inside one.
  EXPECT_EQ(frames, all_transfers().size());
  // A lower bound on the bytes, so that the checks in the loop cannot pass on a nearly empty
  // recording.
  EXPECT_GT(bytes, 30000u);
}

TEST_F(WholeRun, PicturesAfterEachStageEqualTheGoldensWithoutWarnings) {
  auto rec = inkpanel::wire::read_file((run_->out_dir() / "events.txt").string());
  auto panel = inkpanel::panel::replay(rec);
  // Adds ten virtual seconds after the last event, so that a refresh started by the last bytes has
  // time to end before the frames are read.
  panel.advance_to(rec.events.empty() ? 0 : rec.events.back().t_us + 10'000'000);
  EXPECT_TRUE(panel.warnings().empty()) << panel.warnings().size() << " checker warnings";
  const auto &frames = panel.frames();
  // The comparison below counts frames from 1 and subtracts 1 for the index. At least 19 frames
  // must be there, so frame numbers 1 to 19 stay inside the list.
  ASSERT_GT(frames.size(), 18u);
  inkpanel::test::expect_demo_stage_goldens(GOLDEN_DIR, "linux",
                                            [&](std::size_t frame) { return frames[frame - 1].picture; });
}

// Stages 1 to 7 take their 44,400 ms of pauses and the wire time of their
// bytes at 4 MHz, nothing more: BUSY is ready at every first look.
TEST_F(WholeRun, VirtualTimeOfTheStagesIsTheirPausesAndTheirWireTime) {
  std::uint64_t slept_us = 0, bytes = 0;
  std::size_t sleeps = 0;
  const std::size_t end = clock_stage_index();
  ASSERT_LT(end, items_->size()) << "no clock stage";
  for (std::size_t i = 0; i < end; ++i) {
    const Item &it = (*items_)[i];
    if (it.call && starts_with(it.text, "nanosleep ")) {
      // The digits start after the 10 characters of "nanosleep ", and stoull stops by itself at
      // the "us" behind them.
      slept_us += std::stoull(it.text.substr(10));
      ++sleeps;
      // A wait of exactly 10 ms is how a busy poll shows in the log. One of these would mean that
      // BUSY was not ready at the first look.
      EXPECT_NE(it.text, "nanosleep 10000us") << "a busy poll waited";
    }
    if (is_transfer(it)) bytes += parse_transfer(it).bytes.size();
  }
  EXPECT_EQ(slept_us, 44'400'000u);
  // Eight bits at 4 MHz take 2 us, so a 4000-byte RAM write adds 8000 us. The equality is exact
  // because the clock is virtual; any added sleep or byte in the stages moves it.
  EXPECT_EQ((*items_)[end].t_us, 44'400'000u + bytes * 2u) << bytes << " bytes at 2 us";
  EXPECT_GT(sleeps, 20u);
}

// ---- Batching: the transfers of three kinds of write ------------------------------

TEST_F(WholeRun, TransfersOfTheFullClear) {
  // A command byte and its data are separate rows because DC has to stay at one level for a whole
  // transfer. Neighbouring commands are not joined either: C 20 and C FF at the end leave one by
  // one.
  expect_transfers(transfers_between(*items_, "------------Clear full screen", "------------Show full pic"),
                   {
                       "C 01", "D F9 00 00",                                   // driver output
                       "C 0C", "D D7 D6 9D",                                   // soft start
                       "C 2C", "D A8",                                         // VCOM
                       "C 3A", "D 1A",                                         // dummy line
                       "C 3B", "D 08",                                         // gate time
                       "C 11", "D 01",                                         // data entry
                       "C 44", "D 00 0F",                                      // X window
                       "C 45", "D F9 00 00 00",                                // Y window
                       "C 4E", "D 00",                                         // X pointer
                       "C 4F", "D F9 00",                                      // Y pointer
                       "C 32", "D 22 55 AA 55 AA 55 AA 11 00*8 1E*8 01 00*4",  // waveform
                       "C 22", "D C0",
                       "C 20",  // power on
                       "C 4E", "D 00",
                       "C 4F", "D F9 00",    // pointer again
                       "C 24", "D FF*4000",  // white RAM
                       "C 22", "D C7",
                       "C 20", "C FF",  // full refresh
                   });
}

TEST_F(WholeRun, TransfersOfAPartialWindow) {
  // The ring of stage 5: X bytes 5 to 8, lines 33 down to 2, written twice.
  const std::vector<std::string> window = {"C 44", "D 05 08", "C 45", "D 21 00 02 00",
                                           "C 4E", "D 05",    "C 4F", "D 21 00"};
  std::vector<std::string> table = window;
  for (const char *t : {"C 24", "D ??*128", "C 22", "D 04", "C 20", "C FF"}) table.push_back(t);
  // The second write repeats the window and the data but has no refresh after it, so the table
  // ends with the data.
  table.insert(table.end(), window.begin(), window.end());
  table.push_back("C 24");
  table.push_back("D ??*128");
  auto transfers = transfers_between(*items_, "--------------Show Circle and Line", "");
  // resize must only cut here. On a shorter list it would add empty transfers and hide the real
  // count. The rest of the stage, after the first window, is left unchecked.
  ASSERT_GE(transfers.size(), table.size());
  transfers.resize(table.size());
  expect_transfers(transfers, table);
}

TEST_F(WholeRun, TransfersOfTheClockFaceAllLeaveWithinTheRedraw) {
  // 12:00:00 UTC, then 12:00:01: each face is the window of X bytes 1 and 2,
  // lines 156 down to 93, twice, with the face's 128 bytes.
  const std::vector<std::string> window = {"C 44", "D 01 02", "C 45", "D 9C 00 5D 00",
                                           "C 4E", "D 01",    "C 4F", "D 9C 00"};
  std::vector<std::string> table = window;
  for (const char *t : {"C 24", "D ??*128", "C 22", "D 04", "C 20", "C FF"}) table.push_back(t);
  table.insert(table.end(), window.begin(), window.end());
  table.push_back("C 24");
  table.push_back("D ??*128");
  std::vector<Transfer> clock;
  std::vector<std::uint64_t> end_of_face;
  for (std::size_t i = clock_stage_index(); i < items_->size(); ++i) {
    if (is_transfer((*items_)[i])) clock.push_back(parse_transfer((*items_)[i]));
  }
  // The table has 24 rows, 8 for each of the two windows, 6 for the first data and refresh and 2
  // for the second data, so two faces make 48 transfers. Checking this first keeps the iterator
  // ranges below inside the list.
  ASSERT_EQ(clock.size(), 2 * table.size());
  for (int face = 0; face < 2; ++face) {
    SCOPED_TRACE("face " + std::to_string(face));
    std::vector<Transfer> one(clock.begin() + face * static_cast<long>(table.size()),
                              clock.begin() + (face + 1) * static_cast<long>(table.size()));
    expect_transfers(one, table);
    // The table leaves the picture bytes open. Drawing the same time with the driver in this
    // process settles them, so a wrong digit is caught here. The reset keeps the two faces apart.
    inkpanel::recboard::reset();
    Dis_showtime(12, 0, static_cast<std::uint32_t>(face));
    EXPECT_TRUE(bytes_of(one) == inkpanel::recboard::wire_bytes(inkpanel::recboard::board().events));
    // The last write leaves before the face's second is over: nothing waits
    // for a later call.
    EXPECT_LT(one.back().t_us - one.front().t_us, 1'000'000u);
  }
  // Measured from the start of the clock stage: both faces have left within the two seconds the
  // clock is given.
  EXPECT_LT(clock.back().t_us, (*items_)[clock_stage_index()].t_us + 2'000'000u);
}

// ---- Batching at a small spidev buffer ---------------------------------------------

// spidev rounds each transfer up to ARCH_KMALLOC_MINALIGN (128 here, as on
// arm64) before comparing it with bufsiz: the program's pieces are bufsiz
// rounded down to 128, and the simulated kernel refuses any longer one.
struct BufsizCase {
  const char *name;
  const char *bufsiz;
  std::size_t piece;  // bytes a transfer: the RAM write's 4000 in pieces of this, then the rest
};

// Lets googletest print a failing parameter by its name; without it the raw bytes of the struct
// would be shown.
void PrintTo(const BufsizCase &c, std::ostream *os) { *os << c.name; }

class Bufsiz : public testing::TestWithParam<BufsizCase> {};

TEST_P(Bufsiz, TheRamWriteGoesOutInPiecesTheKernelAccepts) {
  const BufsizCase &c = GetParam();
  ProgramRun run = run_program({{"INKPANEL_LINUXSIM_CALLS", "-"},
                                {"INKPANEL_LINUXSIM_BUFSIZ", c.bufsiz},
                                {"INKPANEL_LINUXSIM_LIMIT_S", "5"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto items = items_of(run.out);
  // The program has to announce the rounded size, not the setting: at 200 the line says "up to 128
  // bytes a transfer".
  EXPECT_NE(run.console().find("up to " + std::to_string(c.piece) + " bytes a transfer"), std::string::npos)
      << run.console();
  std::vector<Transfer> transfers;
  for (const Item &it : items) {
    EXPECT_EQ(it.text.find("EMSGSIZE"), std::string::npos) << it.text;
    if (is_transfer(it)) transfers.push_back(parse_transfer(it));
  }
  // The white RAM write of the clear: C 24, then the pieces.
  std::size_t at = 0;
  // Looks for the first command transfer that holds the single byte 24. The DC level is part of
  // the test because a data transfer could consist of the same byte.
  while (at < transfers.size() &&
         !(transfers[at].dc == 0 && transfers[at].bytes == std::vector<std::uint8_t>{0x24}))
    ++at;
  // Rounds up. Pieces of 128 give 32 transfers, 31 full ones (3968 bytes) and a last one of 32;
  // pieces of 3968 give 2, the last again 32 bytes; at 4096 the whole write fits in one.
  const std::size_t pieces = (4000 + c.piece - 1) / c.piece;
  // The range must include the transfer after the last piece, which is read below to see that a
  // command comes next and no surplus data.
  ASSERT_LT(at + pieces + 1, transfers.size()) << "no RAM write";
  for (std::size_t k = 1; k <= pieces; ++k) {
    const Transfer &t = transfers[at + k];
    EXPECT_EQ(t.dc, 1) << "transfer " << k;
    EXPECT_EQ(t.bytes, std::vector<std::uint8_t>(k < pieces ? c.piece : 4000 - (pieces - 1) * c.piece, 0xFF))
        << "transfer " << k;
  }
  EXPECT_EQ(transfers[at + pieces + 1].dc, 0) << "the refresh follows";
  if (!HasFailure()) fs::remove_all(run.dir);
}

// The name function puts the case into the test name, where only letters, digits and underscores
// are allowed. 4095 rounds down to 3968 because 31 * 128 = 3968 and 32 * 128 would be 4096, one
// too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bufsiz,
    testing::Values(BufsizCase{"exactly_128", "128", 128}, BufsizCase{"two_hundred", "200", 128},
                    BufsizCase{"one_below_4096", "4095", 3968}, BufsizCase{"default_4096", "4096", 4096}),
    [](const testing::TestParamInfo<BufsizCase> &p) { return std::string(p.param.name); });

// ---- Finding the chip and the settings ---------------------------------------------

struct ChipCase {
  const char *name;
  Settings settings;
  std::string spi_line, gpio_line;
};

void PrintTo(const ChipCase &c, std::ostream *os) { *os << c.name; }

class Opening : public testing::TestWithParam<ChipCase> {};

TEST_P(Opening, SaysWhatItOpenedAndTheFirstClearReachesThePanel) {
  const ChipCase &c = GetParam();
  Settings s = c.settings;
  s["INKPANEL_LINUXSIM_LIMIT_S"] = "5";
  ProgramRun run = run_program(s);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = lines_of(run.console());
  ASSERT_GE(lines.size(), 3u) << run.out;
  // console() keeps line endings and lines_of removes only the line feed, so the carriage return
  // is still there to be checked.
  EXPECT_EQ(lines[0], c.spi_line + "\r");
  EXPECT_EQ(lines[1], c.gpio_line + "\r");
  auto rec = inkpanel::wire::read_file((run.out_dir() / "events.txt").string());
  auto panel = inkpanel::panel::replay(rec);
  panel.advance_to(rec.events.back().t_us + 10'000'000);
  ASSERT_GE(panel.frames().size(), 1u) << "no refresh reached the panel";
  // The text lines only prove what the program says it opened. A first frame equal to the stage 1
  // picture proves that the bytes and pins really reached the simulated panel through that node
  // and those lines.
  EXPECT_TRUE(panel.frames()[0].picture ==
              inkpanel::panel::read_png((fs::path(GOLDEN_DIR) / "demo-stage1.png").string()));
  if (!HasFailure()) fs::remove_all(run.dir);
}

// When a case moves the program to other lines or another SPI node, it must move the simulated
// panel too (the PANEL_PINS and PANEL_SPIDEV settings), or no refresh would arrive. The last case
// also sets the buffer size to "missing", and the program is still expected to work with 4096
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Opening,
    testing::Values(ChipCase{"pi4", {}, kSpiLine, kGpioLine},
                    ChipCase{"pi5",
                             {{"INKPANEL_LINUXSIM_BOARD", "pi5"}},
                             kSpiLine,
                             "GPIO /dev/gpiochip0 (pinctrl-rp1) open: RST 17, DC 25, BUSY 24"},
                    // Older Pi 5 kernels: the SoC's four banks come first, the header is the fifth chip.
                    ChipCase{"pi5_header_on_gpiochip4",
                             {{"INKPANEL_LINUXSIM_BOARD", "pi5-old"}},
                             kSpiLine,
                             "GPIO /dev/gpiochip4 (pinctrl-rp1) open: RST 17, DC 25, BUSY 24"},
                    // A board whose lines have no names: the chip and the lines by setting.
                    ChipCase{"unnamed_lines_by_setting",
                             {{"INKPANEL_LINUXSIM_BOARD", "x86"},
                              {"INKPANEL_GPIOCHIP", "/dev/gpiochip0"},
                              {"INKPANEL_PINS", "5,6,13"},
                              {"INKPANEL_LINUXSIM_PANEL_PINS", "5,6,13"}},
                             kSpiLine,
                             "GPIO /dev/gpiochip0 (INT34C6:00) open: RST 5, DC 6, BUSY 13"},
                    ChipCase{"other_node_and_clock",
                             {{"INKPANEL_SPIDEV", "/dev/spidev1.0"},
                              {"INKPANEL_SPI_HZ", "8000000"},
                              {"INKPANEL_LINUXSIM_SPIDEVS", "/dev/spidev0.0,/dev/spidev1.0"},
                              {"INKPANEL_LINUXSIM_PANEL_SPIDEV", "/dev/spidev1.0"},
                              {"INKPANEL_LINUXSIM_BUFSIZ", "missing"}},
                             "SPI /dev/spidev1.0 open: mode 0, 8000000 Hz, up to 4096 bytes a transfer",
                             kGpioLine}),
    [](const testing::TestParamInfo<ChipCase> &p) { return std::string(p.param.name); });

// ---- Failures: one line on stderr, the command's status of their kind -----------------

// uname -m of the machine the tests run on.
std::string build_machine() {
  // The text for a buffer that is too small names the running kernel's machine, so the expected
  // message is put together at run time and no architecture is fixed in the table.
  struct utsname u {};
  return ::uname(&u) == 0 ? u.machine : "";
}

struct FailureCase {
  const char *name;
  Settings settings;
  std::string error;      // the one stderr line, after "inkpanel_demo_linux: "
  int status;             // the inkpanel command's: 2 a bad setting, 4 the device
  bool started;           // the start-up lines were printed
  bool transfer = false;  // a transfer failed, or none could be made
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, OneLineOnStderrItsOwnStatusAndTheLinesReleased) {
  const FailureCase &c = GetParam();
  Settings s = c.settings;
  s["INKPANEL_LINUXSIM_CALLS"] = "-";
  ProgramRun run = run_program(s);
  EXPECT_EQ(run.status, c.status);
  // Compares the whole list, so a second line on standard error fails the test just as a wrong
  // wording does.
  EXPECT_EQ(run.program_errors(), std::vector<std::string>{"inkpanel_demo_linux: " + c.error}) << run.err;
  const auto items = items_of(run.out);
  const std::string console = run.console();
  // Settings are refused and devices fail before the start-up lines appear, so a case that is not
  // started must leave no SPI line on the console.
  EXPECT_EQ(starts_with(console, "SPI "), c.started) << console;
  // Every node opened was closed again; a line request was released.
  std::size_t opens = 0, closes = 0, requests = 0, releases = 0;
  for (const Item &it : items) {
    if (!it.call) continue;
    // An open that failed is logged with " -> E" and an error name; it gave no descriptor, so no
    // close belongs to it.
    if (starts_with(it.text, "open ") && it.text.find(" -> E") == std::string::npos) ++opens;
    // A granted line request returns a descriptor of its own, which is closed separately. It
    // counts both as an open and as a request, and its close counts both as a close and as a
    // release.
    if (it.text.find("GPIO_V2_GET_LINE_IOCTL") != std::string::npos &&
        it.text.find("-> fd") != std::string::npos)
      ++opens, ++requests;
    if (starts_with(it.text, "close ")) ++closes;
    if (it.text.find("(lines released)") != std::string::npos) ++releases;
  }
  EXPECT_EQ(opens, closes);
  EXPECT_EQ(requests, releases);
  if (c.transfer && !c.started) {
    // Refused at the start (a bufsiz no transfer fits): nothing was sent.
    for (const Item &it : items) EXPECT_FALSE(is_transfer(it)) << it.text;
  } else if (c.transfer) {
    // The run stops at the failed transfer: nothing is sent after it.
    bool failed = false;
    for (const Item &it : items) {
      // The failed transfer itself is logged under the name of its ioctl and not as "transfer
      // ...", so the check below, which already runs on this item, does not trip over it.
      if (it.call && it.text.find("SPI_IOC_MESSAGE") != std::string::npos) failed = true;
      if (failed) {
        EXPECT_FALSE(is_transfer(it)) << it.text;
      }
    }
    EXPECT_TRUE(failed);
  }
  if (!HasFailure()) fs::remove_all(run.dir);
}

// The text for the default node. The case with a node of its own spells the message out again,
// because the path in it differs.
const std::string kNoSpi =
    "no SPI node /dev/spidev0.0 (No such file or directory): enable SPI (dtparam=spi=on in "
    "/boot/firmware/config.txt, or raspi-config: Interface Options, SPI), reboot, or set INKPANEL_SPIDEV";

// In transfer_fails the number 31 picks the RAM write of the first clear: in the table of
// TransfersOfTheFullClear, C 24 is the 30th transfer and its 4000 bytes are the 31st, the length
// the message names. Whoever adds or removes a transfer before it must change this number. In
// bufsiz_below_the_alignment, 127 rounded down to a multiple of 128 is 0, so no piece size is left
// and the program gives up before its start-up lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    testing::Values(
        FailureCase{"no_spi_node", {{"INKPANEL_LINUXSIM_SPIDEVS", "none"}}, kNoSpi, 4, false},
        FailureCase{"spi_node_given_is_missing",
                    {{"INKPANEL_SPIDEV", "/dev/spidev3.1"}},
                    "no SPI node /dev/spidev3.1 (No such file or directory): enable SPI (dtparam=spi=on in "
                    "/boot/firmware/config.txt, or raspi-config: Interface Options, SPI), reboot, or set "
                    "INKPANEL_SPIDEV",
                    4,
                    false},
        FailureCase{"no_permission_spi",
                    {{"INKPANEL_LINUXSIM_DENY", "/dev/spidev0.0"}},
                    "no permission to open /dev/spidev0.0: add yourself to group spi (sudo usermod -aG spi "
                    "$USER) and log in again",
                    4,
                    false},
        FailureCase{
            "no_permission_gpio",
            {{"INKPANEL_LINUXSIM_DENY", "/dev/gpiochip0,/dev/gpiochip1"}},
            "no permission to open /dev/gpiochip0, /dev/gpiochip1 (one of them may have lines named GPIO17, "
            "GPIO25, GPIO24): add yourself to group gpio (sudo usermod -aG gpio $USER) and log in again",
            4,
            false},
        FailureCase{
            "no_permission_panel_chip",
            {{"INKPANEL_LINUXSIM_DENY", "/dev/gpiochip0"}},
            "no permission to open /dev/gpiochip0 (the only chip that may have lines named GPIO17, GPIO25, "
            "GPIO24): add yourself to group gpio (sudo usermod -aG gpio $USER) and log in again",
            4,
            false},
        FailureCase{
            "no_chip_with_the_names",
            {{"INKPANEL_LINUXSIM_BOARD", "x86"}},
            "no GPIO chip has lines named GPIO17, GPIO25, GPIO24 (found: /dev/gpiochip0 (INT34C6:00)): "
            "set INKPANEL_GPIOCHIP and INKPANEL_PINS",
            4,
            false},
        FailureCase{
            "no_chip_at_all",
            {{"INKPANEL_LINUXSIM_BOARD", "none"}},
            "no GPIO chip has lines named GPIO17, GPIO25, GPIO24 (found: no /dev/gpiochip* at all): set "
            "INKPANEL_GPIOCHIP and INKPANEL_PINS",
            4,
            false},
        FailureCase{
            "chip_given_is_missing",
            {{"INKPANEL_GPIOCHIP", "/dev/gpiochip7"}},
            "no GPIO chip /dev/gpiochip7 (No such file or directory): set INKPANEL_GPIOCHIP to one of "
            "/dev/gpiochip*",
            4,
            false},
        FailureCase{
            "line_in_use",
            {{"INKPANEL_LINUXSIM_CLAIMED", "24=spi0 CS0"}},
            "GPIO line 24 (GPIO24) on /dev/gpiochip0 is in use by \"spi0 CS0\": free it (dtoverlay, another "
            "program) or pick other lines with INKPANEL_PINS",
            4,
            false},
        FailureCase{"pins_not_three",
                    {{"INKPANEL_PINS", "17,25"}},
                    "INKPANEL_PINS: pins '17,25': expected RST,DC,BUSY line offsets, e.g. 17,25,24",
                    2,
                    false},
        FailureCase{"pins_twice_the_same",
                    {{"INKPANEL_PINS", "17,17,24"}},
                    "INKPANEL_PINS: pins '17,17,24': RST, DC and BUSY need three different lines",
                    2,
                    false},
        FailureCase{"clock_not_a_number",
                    {{"INKPANEL_SPI_HZ", "4MHz"}},
                    "INKPANEL_SPI_HZ: SPI clock '4MHz': expected Hz, a whole number of 1000 or more",
                    2,
                    false},
        FailureCase{"line_beyond_the_chip",
                    {{"INKPANEL_GPIOCHIP", "/dev/gpiochip1"}},
                    "line 25 is not on /dev/gpiochip1 (8 lines): check INKPANEL_PINS",
                    2,
                    false},
        // Every transfer rounded up to 128 bytes would be over a bufsiz of 127.
        // The build machine is no ARM one: the rule is 64-bit ARM's, said as
        // the program's own.
        FailureCase{
            "bufsiz_below_the_alignment",
            {{"INKPANEL_LINUXSIM_BUFSIZ", "127"}},
            "spidev's buffer (bufsiz 127) is too small for any transfer: this program rounds each "
            "transfer up to 128 bytes first, as spidev does on 64-bit ARM (the kernel of " +
                build_machine() +
                " may need less); raise it with spidev.bufsiz=4096 on the kernel command "
                "line (cmdline.txt) and reboot, or reload the module with modprobe spidev bufsiz=4096",
            4,
            false,
            true},
        FailureCase{"transfer_fails",
                    {{"INKPANEL_LINUXSIM_FAIL_TRANSFER", "31"}},
                    "SPI transfer of 4000 bytes on /dev/spidev0.0 failed: Input/output error",
                    4,
                    true,
                    true}),
    [](const testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

// ---- Signals ------------------------------------------------------------------------

struct SignalCase {
  // Names the test and also the call log file in the scratch folder, so it must differ between
  // cases.
  const char *name;
  const char *signal;  // the simulator's SIGNAL setting
  int status;
  const char *last_call_before;  // the call the signal followed
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class Signal : public testing::TestWithParam<SignalCase> {};

TEST_P(Signal, EndsCleanlyWithTheLinesReleasedAndTheConsoleKept) {
  const SignalCase &c = GetParam();
  // The call log in a file of its own: standard output is the program's alone.
  const fs::path calls = scratch_dir() / (std::string(c.name) + ".calls");
  ProgramRun run =
      run_program({{"INKPANEL_LINUXSIM_CALLS", calls.string()}, {"INKPANEL_LINUXSIM_SIGNAL", c.signal}});
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_TRUE(run.program_errors().empty()) << run.err;
  const auto items = items_of(read_file(calls));
  std::size_t at = 0;
  while (at < items.size() && !starts_with(items[at].text, "signal ")) ++at;
  // Without this check a run that ended before the signal was sent would be judged by an empty
  // tail of the log.
  ASSERT_LT(at, items.size()) << "no signal was sent";
  // The next line reads the item before the signal, which does not exist when the signal is the
  // first one.
  ASSERT_GT(at, 0u);
  EXPECT_TRUE(starts_with(items[at - 1].text, c.last_call_before)) << items[at - 1].text;
  // After the signal: no more bytes, the lines released, the node closed, the status.
  std::vector<std::string> after;
  for (std::size_t i = at + 1; i < items.size(); ++i) {
    std::string t = items[i].text;
    // Descriptor numbers are of no interest here, so each close is reduced to what it did. The
    // comparison below is then about order alone.
    if (starts_with(t, "close ")) t = t.find("(lines released)") != std::string::npos ? "release" : "close";
    after.push_back(t);
  }
  // The lines go first, then the SPI node, then the exit. The _exit entry shows that the program
  // ended by itself: a process killed outright by the signal would give the same status but leave
  // no such entry. Any transfer after the signal would stand in this list and fail the comparison.
  EXPECT_EQ(after, (std::vector<std::string>{"release", "close", "_exit " + std::to_string(c.status)}));
  // Line-buffered: every console line printed before the signal is in the file.
  EXPECT_TRUE(starts_with(run.out, std::string(kSpiLine) + "\r\n" + kGpioLine + "\r\n")) << run.out;
  // The TERM case is stopped in the pause after the clear, so its heading must have been printed.
  // The INT case ends inside the first pin write, and nothing is claimed about the heading there.
  if (c.status == 143) {
    EXPECT_NE(run.out.find("------------Clear full screen-----------------\r\n"), std::string::npos)
        << run.out;
  }
  if (!HasFailure()) fs::remove_all(run.dir);
}

// The statuses are 128 plus the signal number: 143 for SIGTERM (15) and 130 for SIGINT (2).
INSTANTIATE_TEST_SUITE_P(Cases, Signal,
                         testing::Values(
                             // During the pause after the clear: the process ends at once.
                             SignalCase{"term_in_a_pause", "TERM:10", 143, "nanosleep "},
                             // Inside the first pin write: it finishes, then the process ends.
                             SignalCase{"int_in_a_pin_write", "INT:0", 130, "GPIO_V2_LINE_SET_VALUES_IOCTL"}),
                         [](const testing::TestParamInfo<SignalCase> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
