// The Raspberry Pi program as a whole: inkpanel_demo, built from the Pi's
// sources against the simulated bcm2835 library, run as a child process in
// virtual time. The library's call log ("#bcm2835 <t_us> <call>") shows the
// order of the library calls; with INKPANEL_BCM2835_CALLS=- it is interleaved
// with the console in one stdout stream.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/panel/demo_goldens.h"
#include "tests/recboard/expected_console.h"
#include "EPD_drive.h"
#include "sim/panel/panel.h"
#include "tests/recboard/recboard.h"
#include "sim/panel/render.h"
#include "sim/wire/wire.h"

extern char **environ;

namespace inkpanel::recboard {
// Readable wire bytes in failure messages: "D:0x24" with DC high, "C:0x44" low.
void PrintTo(const WireByte &b, std::ostream *os) {
  char text[8];
  std::snprintf(text, sizeof text, "%c:0x%02X", b.dc ? 'D' : 'C', b.value);
  *os << text;
}
}  // namespace inkpanel::recboard

namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own, several at a time: every process
// keeps its files in a folder of its own.
fs::path scratch_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(::testing::TempDir()) / ("inkpanel-test-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}
using inkpanel::recboard::WireByte;

using Settings = std::map<std::string, std::string>;

struct ProgramRun {
  int status = -1;  // exit code, or 128 + signal
  std::string out;  // standard output, byte for byte
  std::string err;
  fs::path dir;
  fs::path out_dir() const { return dir / "out"; }
};

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the program's stdout is: a file, or a pipe the test reads while the
// program runs (as `inkpanel_demo | tee log` or a service's journal has it).
enum class Stdout { File, Pipe };

// With Stdout::Pipe: called once the program runs, with its process id.
using WhileRunning = std::function<void(pid_t)>;

// Runs the program with only the given simulator settings (and TZ=UTC
// unless given), in a fresh folder named after the test.
ProgramRun run_demo(const Settings &settings, std::string name = "", Stdout stdout_kind = Stdout::File,
                    const WhileRunning &while_running = nullptr) {
  if (name.empty()) {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    name = std::string(info->test_suite_name()) + "." + info->name();
  }
  for (char &c : name) {
    if (c == '/') c = '_';
  }
  ProgramRun run;
  run.dir = scratch_dir() / ("inkpanel-bcm2835-" + name);
  fs::remove_all(run.dir);
  fs::create_directories(run.dir);

  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("INKPANEL_BCM2835_", 0) == 0 || v.rfind("TZ=", 0) == 0) continue;
    env.push_back(v);
  }
  Settings all = {{"TZ", "UTC"}, {"INKPANEL_BCM2835_OUT", run.out_dir().string()}};
  for (const auto &[k, v] : settings) all[k] = v;
  for (const auto &[k, v] : all) env.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  const std::string out_path = (run.dir / "stdout").string();
  const std::string err_path = (run.dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (stdout_kind == Stdout::Pipe) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return run;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = INKPANEL_DEMO;
  char *argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (rc != 0) {
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return run;
  }
  // The pipe is drained while the program runs, so it never blocks on a full one.
  std::thread reader;
  if (pipe_fds[0] >= 0) {
    reader = std::thread([fd = pipe_fds[0], &run] {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
      }
      close(fd);
    });
    if (while_running) while_running(pid);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (reader.joinable()) {
    reader.join();
  } else {
    run.out = read_file(out_path);
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.err = read_file(err_path);
  return run;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct Call {
  std::uint64_t t_us = 0;
  std::string text;  // "spi_transfer 0x24"
};

bool is_call(const std::string &line) { return line.rfind("#bcm2835 ", 0) == 0; }

Call parse_call(const std::string &line) {
  std::istringstream in(line.substr(9));
  Call c;
  in >> c.t_us;
  std::getline(in >> std::ws, c.text);
  return c;
}

std::vector<Call> calls_of(const std::string &text) {
  std::vector<Call> calls;
  for (const auto &l : lines_of(text)) {
    if (is_call(l)) calls.push_back(parse_call(l));
  }
  return calls;
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// Where two texts first differ, with some context, CR and LF made visible.
std::string first_difference(const std::string &expected, const std::string &actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  auto show = [](const std::string &s, std::size_t at) {
    std::string part = s.substr(at >= 40 ? at - 40 : 0, 100), r;
    for (char c : part)
      r += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return r;
  };
  return "byte " + std::to_string(i) + ":\n  expected ..." + show(expected, i) + "\n  got      ..." +
         show(actual, i);
}

// ---- Console of the program, line by line -------------------------------

// The success line, stages 1 to 7 as the Pi program prints them (its own
// clear lines, and the display-write line before every write), stage 8's line.
std::string console_through_stage_8() {
  using inkpanel::test::ConsoleBuild;
  using inkpanel::test::ExpectedConsole;
  ExpectedConsole c(ConsoleBuild::Bcm2835);
  c.line("bcm2835 init success  !!! ");
  return c.demo_stages().clock_stage(0).text();
}

const std::string kSendData = std::string(inkpanel::test::ExpectedConsole::kSendData) + "\r\n";

// ---- Start-up ------------------------------------------------------------

// A run limit that falls inside one of the demo's long pauses ends the run
// there, not when the pause is over: at the limit, or within the millisecond
// of SPI bytes or BUSY polling that crosses it.
TEST(RunLimit, EndsTheRunAtTheLimitEvenInsideAPause) {
  for (const double limit : {5.0, 0.25, 12.5}) {
    ProgramRun run = run_demo({{"INKPANEL_BCM2835_LIMIT_S", std::to_string(limit)}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tag = "run limit reached at ";
    const std::size_t at = run.err.find(tag);
    ASSERT_NE(at, std::string::npos) << run.err;
    const double stopped = std::stod(run.err.substr(at + tag.size()));
    EXPECT_GE(stopped, limit) << run.err;
    EXPECT_LE(stopped, limit + 0.001) << run.err;
  }
}

TEST(StartUp, SuccessLineThenPinsThenSpiSettingsBeforeTheFirstByte) {
  ProgramRun run = run_demo({{"INKPANEL_BCM2835_CALLS", "-"}, {"INKPANEL_BCM2835_LIMIT_S", "5"}});
  ASSERT_EQ(run.status, 0) << run.err;

  // Calls without their time stamps, console lines as printed (CR kept).
  std::vector<std::string> items;
  for (const auto &l : lines_of(run.out)) items.push_back(is_call(l) ? parse_call(l).text : l);
  const std::vector<std::string> expected = {
      "init -> 1",
      "bcm2835 init success  !!! \r",
      "gpio_fsel 17 1",  // RST output
      "gpio_fsel 25 1",  // DC output
      "gpio_fsel 24 0",  // BUSY input
      "spi_begin -> 1",
      "spi_setBitOrder 1",
      "spi_setDataMode 0",
      "spi_setClockDivider 128",
      "spi_chipSelect 0",
      "spi_setChipSelectPolarity 0 0",
      "------------Clear full screen-----------------\r",
  };
  ASSERT_GE(items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(items[i], expected[i]) << "item " << i;

  // Up to the first byte only pin writes, BUSY reads, delays and console
  // lines follow: no set-up call comes late.
  std::size_t first_byte = expected.size();
  while (first_byte < items.size() && !starts_with(items[first_byte], "spi_transfer")) {
    const std::string &it = items[first_byte];
    EXPECT_FALSE(starts_with(it, "gpio_fsel") || starts_with(it, "spi_") || starts_with(it, "init"))
        << "item " << first_byte << ": " << it;
    ++first_byte;
  }
  ASSERT_LT(first_byte, items.size()) << "no byte was sent";
  if (!HasFailure()) fs::remove_all(run.dir);
}

// ---- Failed start-up -----------------------------------------------------

struct FailureCase {
  const char *name;
  const char *fail;
  std::string console;
  int status;
  std::vector<std::string> calls;  // every library call, in order
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class FailedStartUp : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedStartUp, PrintsOnlyItsLinesTouchesNothingAfterAndExitsNonZero) {
  const FailureCase &c = GetParam();
  ProgramRun run =
      run_demo({{"INKPANEL_BCM2835_FAIL", c.fail},
                {"INKPANEL_BCM2835_CALLS", (scratch_dir() / (std::string(c.name) + ".calls")).string()}});
  EXPECT_EQ(run.out, c.console) << first_difference(c.console, run.out);
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.status, 0);

  std::vector<std::string> calls;
  for (const auto &call : calls_of(read_file(scratch_dir() / (std::string(c.name) + ".calls"))))
    calls.push_back(call.text);
  EXPECT_EQ(calls, c.calls);

  // Nothing reached the panel's wires.
  if (fs::exists(run.out_dir() / "events.txt")) {
    auto rec = inkpanel::wire::read_file((run.out_dir() / "events.txt").string());
    EXPECT_TRUE(rec.events.empty()) << rec.events.size() << " wire events";
  }
  if (!HasFailure()) fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartUp,
    testing::Values(
        FailureCase{"init", "init", "bcm2835_init set failed  !!! \r\n", 4, {"init -> 0"}},
        FailureCase{
            "spi_begin",
            "spi_begin",
            "bcm2835 init success  !!! \r\n"
            "bcm2835_spi_begin failed: SPI0 could not be opened, run as root (sudo) or enable the SPI "
            "interface  !!! \r\n",
            4,
            {"init -> 1", "gpio_fsel 17 1", "gpio_fsel 25 1", "gpio_fsel 24 0", "spi_begin -> 0"}}),
    [](const testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

// ---- Stopped by a signal, stdout a pipe -------------------------------------

// The program never ends by itself: it is stopped, by Ctrl-C, kill or a
// service manager. With its stdout a pipe, every console line printed before
// the signal must be in the pipe, none of it left in a buffer the signal
// throws away. The simulated library does not flush the program's stdout on
// a signal, as the process on a Pi does not either.

// A run that ends normally, console and call log interleaved on stdout: which
// lines were printed before which call.
const ProgramRun &reference_run() {
  static const ProgramRun run = run_demo({{"INKPANEL_BCM2835_CALLS", "-"},
                                          {"INKPANEL_BCM2835_EPOCH", "1704110400"},
                                          {"INKPANEL_BCM2835_CLOCK_S", "1"}},
                                         "SignalReference-" + std::to_string(getpid()));
  return run;
}

struct StageStop {
  int stage;              // the last stage that ran
  const char *next_line;  // the line the next stage starts with
};

void PrintTo(const StageStop &c, std::ostream *os) { *os << "after stage " << c.stage; }

class StoppedAfterStage : public testing::TestWithParam<StageStop> {};

// Stages 2, 4, 5, 6 and 7 end with the demo's 4 s pause: the SIGTERM comes
// in the middle of it, when the stage's last line has long been printed.
TEST_P(StoppedAfterStage, EveryLineThroughTheStageIsInThePipe) {
  const StageStop &c = GetParam();
  const ProgramRun &ref = reference_run();
  ASSERT_EQ(ref.status, 0) << ref.err;

  // The console up to the next stage's first line, and the pause before it.
  const std::vector<std::string> items = lines_of(ref.out);
  std::string expected;
  std::optional<Call> pause;
  for (const std::string &item : items) {
    if (item == std::string(c.next_line) + "\r") break;
    if (is_call(item)) {
      pause = parse_call(item);
    } else {
      expected += item + "\n";
    }
  }
  ASSERT_TRUE(pause && pause->text == "delay 4000") << "stage " << c.stage << " does not end with the pause";
  ASSERT_LT(expected.size(), ref.out.size());
  const double stop_s = (pause->t_us + 2'000'000) / 1e6;

  ProgramRun run = run_demo({{"INKPANEL_BCM2835_SIGTERM_AT_S", std::to_string(stop_s)}}, "", Stdout::Pipe);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(run.out_dir() / "events.txt")) << "the panel's files were not written";
  EXPECT_EQ(run.out, expected) << first_difference(expected, run.out);
  if (!HasFailure()) {
    fs::remove_all(run.dir);
    fs::remove_all(ref.dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, StoppedAfterStage,
                         testing::Values(StageStop{2, "--------------Clear part screen------------"},
                                         StageStop{4, "--------------Show Circle and Line-------------"},
                                         StageStop{5, "--------------Show string-------------"},
                                         StageStop{6, "--------------Show Progress-------------"},
                                         StageStop{7, "--------------show time------------"}),
                         [](const testing::TestParamInfo<StageStop> &p) {
                           return "stage" + std::to_string(p.param.stage);
                         });

// The usual case: the clock runs in real time and a SIGTERM comes from
// outside once the clock stage has begun (its first time() read is in the
// call log). The console through stage 8's line is in the pipe, and it ends
// with a whole line.
TEST(StoppedInTheClockStage, EveryLinePrintedIsInThePipe) {
  const fs::path calls = scratch_dir() / "clock-stage-stop.calls";
  fs::remove(calls);
  bool clock_seen = false;
  ProgramRun run = run_demo({{"INKPANEL_BCM2835_WALL", "real"},
                             {"INKPANEL_BCM2835_CLOCK_S", "0"},
                             {"INKPANEL_BCM2835_CALLS", calls.string()}},
                            "", Stdout::Pipe, [&](pid_t pid) {
                              // Up to a minute for the demo stages (well under a second in virtual time).
                              for (int i = 0; i < 6000 && !clock_seen; ++i) {
                                clock_seen = read_file(calls).find(" time -> ") != std::string::npos;
                                if (!clock_seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              }
                              kill(pid, SIGTERM);
                            });
  ASSERT_TRUE(clock_seen) << "the clock stage never began";
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::string expected = console_through_stage_8();
  ASSERT_GE(run.out.size(), expected.size()) << first_difference(expected, run.out);
  EXPECT_EQ(run.out.substr(0, expected.size()), expected) << first_difference(expected, run.out);
  EXPECT_EQ(run.out.back(), '\n');
  if (!HasFailure()) {
    fs::remove_all(run.dir);
    fs::remove(calls);
  }
}

// ---- The whole run: console and pictures ----------------------------------

class WholeRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 2024-01-01 12:00:00 UTC, two seconds of clock.
    run_ =
        new ProgramRun(run_demo({{"INKPANEL_BCM2835_EPOCH", "1704110400"}, {"INKPANEL_BCM2835_CLOCK_S", "2"}},
                                "WholeRun-" + std::to_string(getpid())));
  }
  static void TearDownTestSuite() {
    // The folder stays for a look when something failed.
    const auto *suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->Passed()) fs::remove_all(run_->dir);
    delete run_;
    run_ = nullptr;
  }
  static ProgramRun *run_;
};
ProgramRun *WholeRun::run_ = nullptr;

TEST_F(WholeRun, EndsAtTheRunLimitWithStatusZero) {
  EXPECT_EQ(run_->status, 0) << run_->err;
  EXPECT_TRUE(fs::exists(run_->out_dir() / "contact.png"));
  EXPECT_TRUE(fs::exists(run_->out_dir() / "trace.vcd"));
  EXPECT_TRUE(fs::exists(run_->out_dir() / "log.txt"));
}

TEST_F(WholeRun, ConsoleByteForByteThroughTheClockStageLine) {
  const std::string expected = console_through_stage_8();
  ASSERT_GE(run_->out.size(), expected.size()) << first_difference(expected, run_->out);
  EXPECT_EQ(run_->out.substr(0, expected.size()), expected) << first_difference(expected, run_->out);
  // Then the clock face's writes, each announced by the display-write line.
  EXPECT_TRUE(starts_with(run_->out.substr(expected.size()), kSendData));
}

// Every byte goes out in a CE0 frame of its own: CS low, one byte, CS high.
TEST_F(WholeRun, EveryByteIsFramedByChipSelectZeroOnItsOwn) {
  using inkpanel::wire::Kind;
  auto rec = inkpanel::wire::read_file((run_->out_dir() / "events.txt").string());
  int cs = -1, bytes_in_frame = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < rec.events.size(); ++i) {
    const auto &e = rec.events[i];
    if (e.kind == Kind::Cs) {
      if (e.value == 1 && cs == 0) {
        EXPECT_EQ(bytes_in_frame, 1) << "frame closed at event " << i;
      }
      cs = static_cast<int>(e.value);
      bytes_in_frame = 0;
    } else if (e.kind == Kind::Spi) {
      ASSERT_EQ(cs, 0) << "byte outside a CE0 frame at event " << i;
      ++bytes_in_frame;
      ++bytes;
    }
  }
  EXPECT_EQ(cs, 1) << "CE0 idles high at the end";
  EXPECT_GT(bytes, 8000u) << "two full pictures and more";
}

// The panel after each of the seven stages, against the goldens. The frame
// is the last refresh of the stage: 1 + 1 + 1 + 1 + 2 + 2 + 10.
TEST_F(WholeRun, PicturesAfterEachStageEqualTheGoldens) {
  auto rec = inkpanel::wire::read_file((run_->out_dir() / "events.txt").string());
  auto panel = inkpanel::panel::replay(rec);
  panel.advance_to(rec.events.empty() ? 0 : rec.events.back().t_us + 10'000'000);
  const auto &frames = panel.frames();
  ASSERT_GT(frames.size(), 18u) << "stages 1 to 7 refresh 18 times, then the clock";
  EXPECT_EQ(frames[0].kind, inkpanel::panel::RefreshKind::Full);
  EXPECT_EQ(frames[1].kind, inkpanel::panel::RefreshKind::Full);
  for (std::size_t i = 2; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].kind, inkpanel::panel::RefreshKind::Partial);

  inkpanel::test::expect_demo_stage_goldens(GOLDEN_DIR, "bcm2835",
                                            [&](std::size_t frame) { return frames[frame - 1].picture; });
}

// ---- The clock stage -------------------------------------------------------

struct HMS {
  unsigned h, m, s;
};

struct ClockCase {
  const char *name;
  const char *tz;
  const char *epoch;  // wall clock at the first read
  const char *jumps;
  const char *seconds;
  // What is drawn, in order, and the clock-stage second at which the wall
  // clock reached that time (a redraw may not start before it).
  std::vector<std::pair<HMS, double>> draws;
};

// The bytes Dis_showtime puts on the wire for a time, from the library on
// the recording board.
std::vector<WireByte> showtime_bytes(HMS t) {
  inkpanel::recboard::reset();
  Dis_showtime(t.h, t.m, t.s);
  return inkpanel::recboard::wire_bytes(inkpanel::recboard::board().events);
}

struct Redraw {
  std::uint64_t start_us = 0;  // clock-stage time of its first call
  std::uint64_t end_us = 0;    // of its last call
  std::vector<WireByte> bytes;
};

// The program's passes as the call log shows them: time reads, and between
// them, when the units digit changed, one redraw.
std::vector<Redraw> redraws_of(const std::vector<Call> &calls, std::uint64_t *clock_start_us) {
  std::vector<Redraw> redraws;
  bool clock_started = false, in_redraw = false;
  int dc = -1;
  for (const Call &c : calls) {
    if (starts_with(c.text, "gpio_write 25 ")) dc = c.text.back() - '0';
    if (starts_with(c.text, "time ")) {
      if (!clock_started) *clock_start_us = c.t_us;
      clock_started = true;
      in_redraw = false;
      continue;
    }
    if (!clock_started) continue;
    if (!in_redraw) redraws.push_back({c.t_us - *clock_start_us, 0, {}});
    in_redraw = true;
    redraws.back().end_us = c.t_us - *clock_start_us;
    if (starts_with(c.text, "spi_transfer ")) {
      redraws.back().bytes.push_back(
          {dc, static_cast<std::uint8_t>(std::stoul(c.text.substr(13), nullptr, 16))});
    }
  }
  return redraws;
}

void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class ClockStage : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockStage, RedrawsOnlyWhenTheSecondsUnitsDigitChanges) {
  const ClockCase &c = GetParam();
  if (std::string(c.tz) == "right/UTC") {
    // The leap second exists only with the leap-second aware zone files.
    setenv("TZ", c.tz, 1);
    tzset();
    time_t leap = 1483228826;
    const struct tm *t = localtime(&leap);
    const bool has_leap = t != nullptr && t->tm_sec == 60;
    unsetenv("TZ");
    tzset();
    if (!has_leap) GTEST_SKIP() << "no leap-second zone right/UTC on this machine";
  }
  Settings s = {{"TZ", c.tz},
                {"INKPANEL_BCM2835_EPOCH", c.epoch},
                {"INKPANEL_BCM2835_CLOCK_S", c.seconds},
                {"INKPANEL_BCM2835_CALLS", (scratch_dir() / (std::string(c.name) + ".calls")).string()}};
  if (*c.jumps != '\0') s["INKPANEL_BCM2835_JUMPS"] = c.jumps;
  ProgramRun run = run_demo(s);
  ASSERT_EQ(run.status, 0) << run.err;

  std::uint64_t clock_start_us = 0;
  auto redraws =
      redraws_of(calls_of(read_file(scratch_dir() / (std::string(c.name) + ".calls"))), &clock_start_us);
  ASSERT_EQ(redraws.size(), c.draws.size()) << "redraws in the clock stage";
  const std::uint64_t poll_us = 1000;  // the library's default cost of one pass
  for (std::size_t k = 0; k < redraws.size(); ++k) {
    const auto &[hms, reached_s] = c.draws[k];
    SCOPED_TRACE("redraw " + std::to_string(k) + " of " + std::to_string(hms.h) + ":" +
                 std::to_string(hms.m) + ":" + std::to_string(hms.s));
    EXPECT_EQ(redraws[k].bytes, showtime_bytes(hms));
    const auto reached_us = static_cast<std::uint64_t>(reached_s * 1e6 + 0.5);
    const std::uint64_t ready_us = std::max(reached_us, k == 0 ? 0 : redraws[k - 1].end_us);
    EXPECT_GE(redraws[k].start_us, reached_us);
    EXPECT_LE(redraws[k].start_us, ready_us + 2 * poll_us);
  }
  if (!HasFailure()) fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockStage,
    testing::Values(
        // Half a second into 23:59:55; the day rolls over.
        ClockCase{"midnight",
                  "UTC",
                  "1704067195.5",
                  "",
                  "6.3",
                  {{{23, 59, 55}, 0.0},
                   {{23, 59, 56}, 0.5},
                   {{23, 59, 57}, 1.5},
                   {{23, 59, 58}, 2.5},
                   {{23, 59, 59}, 3.5},
                   {{0, 0, 0}, 4.5},
                   {{0, 0, 1}, 5.5}}},
        // The clock jumps ten seconds at 23:59:58.7: the units digit stays 8,
        // so 00:00:08 is never drawn; the next change shows 00:00:09.
        ClockCase{"jump_by_ten",
                  "UTC",
                  "1704067195.5",
                  "3.2:10",
                  "6.3",
                  {{{23, 59, 55}, 0.0},
                   {{23, 59, 56}, 0.5},
                   {{23, 59, 57}, 1.5},
                   {{23, 59, 58}, 2.5},
                   {{0, 0, 9}, 3.5},
                   {{0, 0, 10}, 4.5},
                   {{0, 0, 11}, 5.5}}},
        // Set back by a second each time it would reach the next one: the
        // clock stands at 12:00:01 for 4 s and nothing is redrawn.
        ClockCase{"clock_held",
                  "UTC",
                  "1704110400.5",
                  "1.5:-1,2.5:-1,3.5:-1",
                  "5.3",
                  {{{12, 0, 0}, 0.0}, {{12, 0, 1}, 0.5}, {{12, 0, 2}, 4.5}}},
        // The leap second at the end of 2016 is drawn as 60; 00:00:00 has
        // the same units digit and is skipped.
        ClockCase{"leap_second",
                  "right/UTC",
                  "1483228824.5",
                  "",
                  "4.3",
                  {{{23, 59, 58}, 0.0}, {{23, 59, 59}, 0.5}, {{23, 59, 60}, 1.5}, {{0, 0, 1}, 3.5}}}),
    [](const testing::TestParamInfo<ClockCase> &p) { return std::string(p.param.name); });

// Settings are numbers read strictly: NaN, infinity, values out of range or
// a fraction where a whole number belongs end the program at start-up with
// status 64 and a line naming the variable, instead of a run that never
// ends or a value cast into nonsense.
TEST(Settings, NonFiniteAndOutOfRangeNumbersAreRefusedNamingTheVariable) {
  const struct {
    const char *key, *value, *why;
  } cases[] = {
      {"CLOCK_S", "inf", "not a finite number"},
      {"CLOCK_S", "nan", "not a finite number"},
      {"CLOCK_S", "1e7", "above"},
      {"LIMIT_S", "-1", "below 0"},
      {"POLL_US", "inf", "not a whole number"},
      {"POLL_US", "0", "outside 1.."},
      {"BUSY_FULL_US", "nan", "not a finite number"},
      {"BUSY_FULL_US", "1e12", "above"},
      {"BUSY_PARTIAL_US", "300ms", "not a number"},
      {"SCALE", "2.5", "not a whole number"},
      {"SCALE", "65", "outside 1..64"},
      {"BUSY_STUCK", "2", "outside 0..1"},
      {"EPOCH", "1e300", "above"},
      {"JUMPS", "1:inf", "delta_s not a finite number"},
      {"JUMPS", "nan:1", "at_s not a finite number"},
  };
  for (const auto &c : cases) {
    const std::string var = std::string("INKPANEL_BCM2835_") + c.key;
    SCOPED_TRACE(var + "=" + c.value);
    ProgramRun run = run_demo({{var, c.value}}, std::string("bad-") + c.key);
    EXPECT_EQ(run.status, 64) << run.err;
    EXPECT_NE(run.err.find(var + "=" + c.value + ": " + c.why), std::string::npos) << run.err;
  }
}

}  // namespace
