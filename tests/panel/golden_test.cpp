// Golden pictures of the demo: what the panel shows after each of stages 1
// to 7, with the driver on the recording board and BUSY from the model.
//
// The goldens are 1-bit PNGs, tests/golden/demo-stageN.png. A missing golden
// fails. To write them afresh (after a deliberate change of the demo, its
// picture or the fonts), run this test with INKPANEL_UPDATE_GOLDEN=1:
//   INKPANEL_UPDATE_GOLDEN=1 ctest --test-dir <build> -R Golden
// On a mismatch the actual picture and a diff (red: black only in the actual
// picture, blue: black only in the golden) go to <build>/tests/panel/golden-out/.
// Every run also leaves the demo's frames, contact sheet, trace and log in
// <build>/tests/panel/demo-out/ for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "demo.h"
#include "sim/panel/outputs.h"
#include "tests/panel/recpanel.h"
#include "sim/panel/render.h"

namespace fs = std::filesystem;
namespace panel = inkpanel::panel;
namespace recboard = inkpanel::recboard;
namespace recpanel = inkpanel::recpanel;
namespace wire = inkpanel::wire;

namespace {

// The demo's stage lines, as the firmware prints them.
const char *const kStageLines[7] = {
    "------------Clear full screen-----------------\r\n",  "------------Show full pic-----------------\r\n",
    "--------------Clear part screen------------\r\n",     "--------------Show part pic-------------\r\n",
    "--------------Show Circle and Line-------------\r\n", "--------------Show string-------------\r\n",
    "--------------Show Progress-------------\r\n",
};

struct DemoRun {
  panel::Picture after_stage[8];  // 1..7
  int stages_seen = 0;
  std::vector<std::string> warnings;
  std::vector<panel::Frame> frames;
  std::uint64_t end_us = 0;
};

// Runs the seven stages once. A stage's picture is what the panel shows when
// the next stage announces itself (its first wire event follows its line),
// and for stage 7 when the demo returns.
DemoRun run_demo() {
  DemoRun run;
  panel::Panel &p = recpanel::attach();
  auto &b = recboard::board();
  std::size_t console_seen = 0;
  b.observer = [&](const wire::Event &e) {
    for (; console_seen < b.console_calls.size(); ++console_seen) {
      for (int s = 1; s < 7; ++s)
        if (b.console_calls[console_seen].text == kStageLines[s]) {
          p.advance_to(e.t_us);
          run.after_stage[s] = p.shown();  // stage s (1-based) has ended
          run.stages_seen = s;
        }
    }
    p.feed(e);
  };
  demo_stages();
  panel::Panel done = recpanel::finished();
  run.after_stage[7] = done.shown();
  run.frames = done.frames();
  run.end_us = b.now_us;
  for (const auto &w : done.warnings()) run.warnings.push_back(panel::check_name(w.check) + (": " + w.text));

  panel::OutputOptions o;
  o.out_dir = INKPANEL_TEST_OUT "/demo-out";
  panel::write_outputs(o, recpanel::recording(), done);
  return run;
}

const DemoRun &demo() {
  static const DemoRun run = run_demo();
  return run;
}

bool update_requested() {
  const char *v = std::getenv("INKPANEL_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

TEST(GoldenDemo, RunsWithoutWarningsAndRefreshesEighteenTimes) {
  const DemoRun &run = demo();
  EXPECT_EQ(run.stages_seen, 6) << "the stage lines 2 to 7 were not all seen";
  EXPECT_TRUE(run.warnings.empty()) << ::testing::PrintToString(run.warnings);
  // Stage 1 and 2: one full refresh each; 3 and 4: one partial each; 5 and
  // 6: two; 7: ten (empty bar and nine segments).
  ASSERT_EQ(run.frames.size(), 18u);
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    const bool full = i < 2;
    EXPECT_EQ(run.frames[i].kind, full ? panel::RefreshKind::Full : panel::RefreshKind::Partial)
        << "frame " << i;
    EXPECT_EQ(run.frames[i].waveform, full ? panel::Waveform::Full : panel::Waveform::Partial)
        << "frame " << i;
  }
  EXPECT_EQ(run.after_stage[1], panel::Picture::all_white());
  EXPECT_EQ(run.after_stage[2], run.after_stage[4]) << "stage 4 shows stage 2's picture by a partial refresh";
}

struct TimingCase {
  const char *name;
  panel::Timing timing;
  std::set<panel::Check> checks;
  std::size_t frames;
};

// The demo's warnings at other refresh times: what the panel's README lists.
TEST(DemoTimings, WarningsAtOtherRefreshTimesAreTheListedOnes) {
  const TimingCase cases[] = {
      {"partial 0.9 s: second window under BUSY, accepted", {80'000, 2'000'000, 900'000}, {}, 18},
      {"partial 5 s: the wait gives up, second write while busy",
       {80'000, 2'000'000, 5'000'000},
       {panel::Check::RamWriteWhileBusy},
       18},
      {"full 4.5 s: stage 3 resets during stage 2's refresh",
       {80'000, 4'500'000, 300'000},
       {panel::Check::ResetDuringRefresh},
       17},
      {"power-on 1 s", {1'000'000, 2'000'000, 300'000}, {}, 18},
  };
  for (const auto &c : cases) {
    recpanel::attach(c.timing);
    demo_stages();
    panel::Panel p = recpanel::finished();
    std::set<panel::Check> got;
    for (const auto &w : p.warnings()) got.insert(w.check);
    EXPECT_EQ(got, c.checks) << c.name;
    EXPECT_EQ(p.frames().size(), c.frames) << c.name;
  }
}

class GoldenStage : public ::testing::TestWithParam<int> {};

TEST_P(GoldenStage, MatchesItsGoldenPixelForPixel) {
  const int stage = GetParam();
  const panel::Picture &actual = demo().after_stage[stage];
  const std::string name = "demo-stage" + std::to_string(stage);
  const fs::path golden = fs::path(INKPANEL_GOLDEN_DIR) / (name + ".png");
  if (update_requested()) {
    fs::create_directories(golden.parent_path());
    panel::write_png(golden.string(), actual);
    std::printf("wrote %s\n", golden.c_str());
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden
                                  << "; write it with INKPANEL_UPDATE_GOLDEN=1 after checking the picture";
  const panel::Picture expected = panel::read_png(golden.string());
  const int differing = count_differences(expected, actual);
  if (differing) {
    const fs::path out = fs::path(INKPANEL_TEST_OUT) / "golden-out";
    fs::create_directories(out);
    panel::write_png((out / (name + ".actual.png")).string(), actual);
    panel::write_diff_png((out / (name + ".diff.png")).string(), expected, actual, 2);
    ADD_FAILURE() << name << ": " << differing << " pixel(s) differ from " << golden
                  << "; actual picture and diff in " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, GoldenStage, ::testing::Range(1, 8),
                         [](const auto &param_info) { return "stage" + std::to_string(param_info.param); });

}  // namespace
