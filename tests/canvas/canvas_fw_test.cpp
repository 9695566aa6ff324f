// The canvas example firmware (STM32/examples/canvas_sleep) on the virtual
// board: its console, one full and one partial refresh, the panel asleep and
// powered down at the end with no warning, and the picture of the README
// (canvas/doc/canvas-example.png), pixel for pixel. Regenerate the picture
// deliberately with INKPANEL_UPDATE_GOLDEN=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/vboard/board.h"
#include "sim/panel/render.h"

namespace inkpanel::test {
namespace {

TEST(CanvasFirmware, DrawsShowsFullThenPartialAndLeavesThePanelAsleep) {
  if (!std::filesystem::exists(CANVAS_FW_ELF))
    GTEST_SKIP() << CANVAS_FW_ELF
                 << " not built: run cmake --preset stm32 && cmake --build --preset stm32 first";
  const auto image = vboard::read_elf(CANVAS_FW_ELF);
  vboard::BoardOptions o;
  o.panel.source = "vboard";
  o.panel.out_dir = OUT_DIR "/canvas-fw";
  vboard::Machine board(image, o);
  const auto result = board.run();
  EXPECT_EQ(result.reason, vboard::StopReason::Idle) << result.detail;
  board.finish();

  EXPECT_EQ(board.console(), "full: ok\r\npartial: ok\r\nsleep: ok\r\n");
  for (const auto &w : board.warnings()) ADD_FAILURE() << "board: " << w.text;
  panel::Panel p = board.session().panel();
  p.finish(board.now_us());
  for (const auto &w : p.all_warnings())
    ADD_FAILURE() << "panel: " << panel::check_name(w.check) << ": " << w.text;
  ASSERT_EQ(p.frames().size(), 2u);
  EXPECT_EQ(p.frames()[0].kind, panel::RefreshKind::Full);
  EXPECT_EQ(p.frames()[1].kind, panel::RefreshKind::Partial);
  EXPECT_TRUE(p.asleep());
  EXPECT_FALSE(p.powered());

  const std::string golden = GOLDEN;
  const char *update = std::getenv("INKPANEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    panel::write_png(golden, p.shown());
    panel::write_png(GOLDEN_X3, p.shown(), 3);  // the README's copy
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " missing (INKPANEL_UPDATE_GOLDEN=1 writes it)";
  const panel::Picture want = panel::read_png(golden);
  const int diff = count_differences(want, p.shown());
  if (diff) panel::write_diff_png(OUT_DIR "/canvas-fw/diff.png", want, p.shown(), 3);
  EXPECT_EQ(diff, 0) << "see " << OUT_DIR << "/canvas-fw/diff.png";
}

}  // namespace
}  // namespace inkpanel::test
