// The demo's pictures against the goldens, for the tests of every build that
// runs the demo (the Pi programs, the wiringPi example): the picture after the
// last refresh of each of stages 1 to 7 must equal tests/golden/demo-stageN.png.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "sim/panel/render.h"

namespace inkpanel::test {

// The frame (counted from 1) that ends each stage: 1 + 1 + 1 + 1 + 2 + 2 + 10 refreshes.
inline constexpr std::pair<int, std::size_t> kLastFrameOfStage[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},
                                                                    {5, 6}, {6, 8}, {7, 18}};

// picture(n) gives the panel after its n-th refresh. A mismatch writes
// demo-stageN.<tag>-actual.png and .<tag>-diff.png beside the golden.
inline void expect_demo_stage_goldens(const std::filesystem::path &golden_dir, const std::string &tag,
                                      const std::function<panel::Picture(std::size_t)> &picture) {
  namespace fs = std::filesystem;
  for (const auto &[stage, frame] : kLastFrameOfStage) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    const fs::path golden = golden_dir / ("demo-stage" + std::to_string(stage) + ".png");
    ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden;
    const panel::Picture expected = panel::read_png(golden.string());
    const panel::Picture actual = picture(frame);
    if (!(actual == expected)) {
      const fs::path stem = golden.parent_path() / golden.stem();
      panel::write_png(stem.string() + "." + tag + "-actual.png", actual);
      panel::write_diff_png(stem.string() + "." + tag + "-diff.png", expected, actual);
      ADD_FAILURE() << "frame " << frame << " differs from " << golden
                    << "; actual and diff written beside it";
    }
  }
}

}  // namespace inkpanel::test
