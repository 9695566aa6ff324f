// Golden pictures of text (tests/golden/text/): a missing golden fails, a
// mismatch writes the actual picture and a diff beside the build's copy, and
// INKPANEL_UPDATE_GOLDEN=1 rewrites them on purpose.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "inkpanel/canvas.h"
#include "sim/panel/render.h"

namespace inkpanel::test {

// FNV-1a of the library's Font1206 and Font1608 tables as generated (Inc/Display_Lib_fonts.h).
constexpr std::uint32_t kFont1206Fnv = 0x06c003bcu;
constexpr std::uint32_t kFont1608Fnv = 0x83618e04u;

inline panel::Picture picture_of(const Canvas &c) {
  panel::Picture p = panel::Picture::all_white();
  for (int line = 0; line < Canvas::kLines; ++line)
    for (int x = 0; x < Canvas::kPanelX; ++x) p.set(x, line, c.panel_pixel(x, line) == Color::White);
  return p;
}

inline void expect_golden(const Canvas &c, const std::string &name) {
  const std::string golden = std::string(TEXT_GOLDEN_DIR) + "/" + name + ".png";
  const panel::Picture actual = picture_of(c);
  const char *update = std::getenv("INKPANEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") panel::write_png(golden, actual);
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " missing (INKPANEL_UPDATE_GOLDEN=1 writes it)";
  const panel::Picture want = panel::read_png(golden);
  const int diff = count_differences(want, actual);
  if (diff) {
    std::filesystem::create_directories(TEXT_OUT_DIR);
    panel::write_png(std::string(TEXT_OUT_DIR) + "/" + name + "-actual.png", actual, 3);
    panel::write_diff_png(std::string(TEXT_OUT_DIR) + "/" + name + "-diff.png", want, actual, 3);
  }
  EXPECT_EQ(diff, 0) << name << ": see " << TEXT_OUT_DIR;
}

}  // namespace inkpanel::test
