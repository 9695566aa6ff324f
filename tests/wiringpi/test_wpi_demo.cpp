// The example program (wiringpi/example) built against the simulated
// wiringPi, run as a process in virtual time: its console byte for byte, its
// wiringPi set-up, the pictures the panel showed, and its failed set-ups.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/panel/demo_goldens.h"
#include "tests/recboard/expected_console.h"
#include "EPD_drive.h"
#include "demo.h"
#include "sim/panel/panel.h"
#include "tests/recboard/recboard.h"
#include "sim/panel/render.h"

extern char **environ;

namespace fs = std::filesystem;
namespace panel = inkpanel::panel;
namespace rb = inkpanel::recboard;
namespace wire = inkpanel::wire;

namespace {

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

// 2026-01-01 12:34:50 UTC: the clock stage draws 12:34:50, :51 and :52.
const char *const kEpoch = "1767270890";
// Three faces take a little under 3 s (one partial refresh each, a second
// apart); the run ends in the pause after the third.
const char *const kClockSeconds = "2.95";
const int kClockFaces = 3;
const int kDemoFrames = 18;  // stages 1 to 7

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit
  int signal = 0;   // the signal that ended it
  std::string out, err;
  fs::path dir;
};

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with these settings on top of this process's environment,
// its stdout a file or, with pipe_stdout, a pipe read until the program ends.
ProgramRun run_program(const std::string &name, const std::map<std::string, std::string> &settings,
                       bool pipe_stdout = false) {
  ProgramRun r;
  r.dir = scratch_dir() / ("wpi-demo-" + name);
  fs::remove_all(r.dir);
  fs::create_directories(r.dir);
  std::map<std::string, std::string> vars = {{"TZ", "UTC"}, {"INKPANEL_WPI_OUT", (r.dir / "panel").string()}};
  for (const auto &[k, v] : settings) vars[k] = v;
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (vars.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto &[k, v] : vars) env.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string out = (r.dir / "stdout").string(), err = (r.dir / "stderr").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  int pipe_fds[2] = {-1, -1};
  if (pipe_stdout) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return r;
    }
    posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = INKPANEL_WPI_DEMO;
  char *argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (pipe_stdout) close(pipe_fds[1]);
  if (rc != 0) {
    if (pipe_stdout) close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return r;
  }
  if (pipe_stdout) {
    // Until the program ends and the pipe's write end closes.
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) r.out.append(buffer, static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
    close(pipe_fds[0]);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  if (!pipe_stdout) r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The console the program must print: the demo's stages as the wiringPi
// build prints them (the firmware's line set, each through puts with "\r",
// so CR LF on the console), then the clock stage.
std::string expected_console(int clock_faces) {
  using inkpanel::test::ConsoleBuild;
  return inkpanel::test::ExpectedConsole(ConsoleBuild::WiringPi)
      .demo_stages()
      .clock_stage(clock_faces)
      .text();
}

std::vector<fs::path> frames(const fs::path &dir) {
  std::vector<fs::path> found;
  if (!fs::exists(dir)) return found;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class WpiDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new ProgramRun(
        run_program("demo", {{"INKPANEL_WPI_EPOCH", kEpoch}, {"INKPANEL_WPI_CLOCK_S", kClockSeconds}}));
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static ProgramRun *demo_;
};

ProgramRun *WpiDemo::demo_ = nullptr;

TEST_F(WpiDemo, ConsoleIsTheDemoAndTheClockByteForByte) {
  EXPECT_EQ(demo_->status, 0) << demo_->err;
  EXPECT_EQ(demo_->out, expected_console(kClockFaces));
  // Standard error holds only the simulation's own summary: no transfer failed.
  EXPECT_EQ(demo_->err.find("wiringPiSPIDataRW failed"), std::string::npos) << demo_->err;
  EXPECT_NE(demo_->err.find("clock stage over"), std::string::npos) << demo_->err;
}

TEST_F(WpiDemo, SetsWiringPiUpForThePanelBeforeTheFirstPinCall) {
  // Broadcom numbering, RST and DC outputs, BUSY input, channel 0 in mode 0
  // at 2 MHz. The simulation ends the program (status 70) on any pin call
  // made before the set-up or on a panel pin that is not an output.
  EXPECT_EQ(slurp(demo_->dir / "panel" / "wiringpi-calls.txt"),
            "wiringPiSetupGpio -> 0\n"
            "pinMode 17 OUTPUT\n"
            "pinMode 25 OUTPUT\n"
            "pinMode 24 INPUT\n"
            "wiringPiSPISetupMode 0 2000000 0 -> 3\n");
  // No protocol warning; the demo never powers the panel down, which is the one line.
  const std::string warnings = slurp(demo_->dir / "panel" / "warnings.txt");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_NE(warnings.find(": left powered: "), std::string::npos) << warnings;
}

// The frames the same calls give with the driver on the recording board and
// a live panel model answering BUSY: no wiringPi module, glue or simulated
// wiringPi involved.
// Stopped by a SIGTERM at the moment the run above ended by itself, with its
// stdout a pipe: the same console is in the pipe, every line of it, though
// the signal ends the process without flushing its stdio buffers.
TEST_F(WpiDemo, StoppedBySigtermEveryConsoleLineIsInThePipe) {
  ASSERT_EQ(demo_->status, 0) << demo_->err;
  const std::string marker = "clock stage over at ";
  const auto at = demo_->err.find(marker);
  ASSERT_NE(at, std::string::npos) << demo_->err;
  const std::string end_s =
      demo_->err.substr(at + marker.size(), demo_->err.find(' ', at + marker.size()) - at - marker.size());

  const ProgramRun run = run_program(
      "sigterm",
      {{"INKPANEL_WPI_EPOCH", kEpoch}, {"INKPANEL_WPI_CLOCK_S", "0"}, {"INKPANEL_WPI_SIGTERM_AT_S", end_s}},
      true);
  EXPECT_EQ(run.signal, SIGTERM) << "status " << run.status << "; " << run.err;
  EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, expected_console(kClockFaces));
}

std::vector<panel::Frame> reference_frames(int clock_faces) {
  panel::Panel live;
  rb::reset(rb::BusyMode::Source);
  rb::board().observer = [&live](const wire::Event &e) { live.feed(e); };
  rb::board().busy_source = [&live](std::uint64_t now_us) { return live.busy(now_us); };
  demo_stages();
  for (int face = 0; face < clock_faces; ++face) Dis_showtime(12, 34, static_cast<std::uint32_t>(50 + face));
  live.finish(rb::board().now_us);
  rb::board().observer = nullptr;
  rb::board().busy_source = nullptr;
  return live.frames();
}

TEST_F(WpiDemo, EveryPictureIsTheOneTheDriverDraws) {
  const auto shown = frames(demo_->dir / "panel");
  const auto reference = reference_frames(kClockFaces);
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kDemoFrames + kClockFaces));
  ASSERT_EQ(shown.size(), reference.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(shown[i].string());
    EXPECT_TRUE(panel::read_png(shown[i].string()) == reference[i].picture);
  }
}

// The panel after each of the seven stages against the goldens: the last
// refresh of each stage, 1 + 1 + 1 + 1 + 2 + 2 + 10 frames.
TEST_F(WpiDemo, PicturesAfterEachStageEqualTheGoldens) {
  const auto shown = frames(demo_->dir / "panel");
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kDemoFrames + kClockFaces));
  inkpanel::test::expect_demo_stage_goldens(
      GOLDEN_DIR, "wiringpi", [&](std::size_t frame) { return panel::read_png(shown[frame - 1].string()); });
}

// A failed set-up ends the program before the panel is touched: a clear line
// on standard error, nothing on the console, the command's status for a
// device that cannot be used.
struct SetupFailure {
  const char *name;
  const char *fail;
  int status;
  const char *message;
};

void PrintTo(const SetupFailure &f, std::ostream *os) { *os << f.name; }

class WpiDemoSetupFails : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(WpiDemoSetupFails, ReportsAndExitsBeforeThePanel) {
  const SetupFailure &f = GetParam();
  const ProgramRun r = run_program(f.name, {{"INKPANEL_WPI_FAIL", f.fail}});
  EXPECT_EQ(r.status, f.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, f.message);
  EXPECT_FALSE(fs::exists(r.dir / "panel" / "events.txt")) << "the panel was driven";
}

INSTANTIATE_TEST_SUITE_P(
    Both, WpiDemoSetupFails,
    ::testing::Values(
        SetupFailure{
            "gpio", "setup", 4,
            "inkpanel: wiringPiSetupGpio failed, GPIO not reachable (run as root?): Permission denied\n"},
        SetupFailure{"spi", "spi_setup", 4,
                     "inkpanel: wiringPiSPISetupMode failed, cannot open /dev/spidev0.0 (SPI enabled?): No "
                     "such file or directory\n"}),
    [](const ::testing::TestParamInfo<SetupFailure> &p) { return std::string(p.param.name); });

// Every transfer failing: one report per byte on standard error, and the
// demo goes on through its stages all the same. The panel never refreshes.
TEST(WpiDemoDeadBus, ReportsEveryByteAndRunsOn) {
  const ProgramRun r = run_program("dead-bus", {{"INKPANEL_WPI_FAIL", "transfers"},
                                                {"INKPANEL_WPI_EPOCH", kEpoch},
                                                {"INKPANEL_WPI_CLOCK_S", kClockSeconds}});
  EXPECT_EQ(r.status, 0);
  // BUSY never goes high on a panel that hears nothing, so every wait is
  // ready at once and the console is the same as with a live panel.
  EXPECT_EQ(r.out, expected_console(kClockFaces));
  const std::string report = std::string("wiringPiSPIDataRW failed\r\n: ") + std::strerror(EIO) + "\n";
  std::size_t reports = 0;
  std::size_t pos = 0;
  while (r.err.compare(pos, report.size(), report) == 0) {
    ++reports;
    pos += report.size();
  }
  EXPECT_GT(reports, 2u * 4000u);  // two full-screen writes of 4000 bytes alone
  EXPECT_EQ(r.err.substr(pos).rfind("wiringpi sim: clock stage over", 0), 0u) << r.err.substr(pos, 200);
  EXPECT_TRUE(frames(r.dir / "panel").empty());
}

// Settings are numbers read strictly: a value the setting cannot hold is
// refused with status 64 naming the variable, not cast (0x1FF is no byte).
TEST(WpiSettings, NonFiniteAndOutOfRangeNumbersAreRefusedNamingTheVariable) {
  const struct {
    const char *key, *value, *why;
  } cases[] = {
      {"MISO", "0x1FF", "outside 0..255"},       {"MISO", "-1", "outside 0..255"},
      {"CLOCK_S", "inf", "not a finite number"}, {"POLL_US", "nan", "not a whole number"},
      {"FAIL_EVERY", "0", "outside 1.."},        {"BUSY_FULL_US", "1e12", "above"},
      {"EPOCH", "1.5", "not a whole number"},
  };
  for (const auto &c : cases) {
    const std::string var = std::string("INKPANEL_WPI_") + c.key;
    SCOPED_TRACE(var + "=" + c.value);
    ProgramRun run = run_program(std::string("bad-") + c.key, {{var, c.value}});
    EXPECT_EQ(run.status, 64) << run.err;
    EXPECT_NE(run.err.find(var + "=" + c.value + ": " + c.why), std::string::npos) << run.err;
  }
}

}  // namespace
