// The command's text options: --font NAME|FILE and --align, beside --size
// and --scale, read by CLI11, and the fonts they choose for one run (over
// canvas/font_choice/font_choice.h), refusals worded with the options' names.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "canvas/font_choice/font_choice.h"
#include "inkpanel/canvas.h"

namespace inkpanel::app {

struct TextChoice {
  std::string font;  // empty: the library's fonts by --size (12 or 16)
  std::string align = "left";
  bool size_given = false;  // --size was given: a built-in font of another size is refused
  // A font file is held whole with its glyphs: within this many bytes (the
  // command's --max-memory; a file that needs more is refused before it is read).
  std::uint64_t max_memory = std::uint64_t{48} << 20;
};

// Adds --font and --align to a command.
void add_text_options(CLI::App *cmd, TextChoice &choice);

// Fonts for one run of the command, chosen once a size and kept.
class FontChooser {
 public:
  explicit FontChooser(TextChoice choice) : choice_(std::move(choice)) {}
  // The font for --font at `size` pixels: a shipped font by its name
  // (font1206, font1608, dejavu-sans-16, ...: its own size), a file path as
  // it is, else a family name through fontconfig; with no --font, the
  // library's fonts (size 12 or 16). Throws Failure: kUsage for a size or
  // name that cannot be, kBadInput for a font file that cannot be read.
  const GlyphSource &font(int size);
  Align align() const;
  // Checks every size the command will draw with before the panel is touched.
  void check(int size) { (void)font(size); }
  // The notes on characters no font had, of what was drawn since the last
  // call ("no font has Ж (U+0416): drawn as a box"), each character once a run.
  std::vector<std::string> notes();

 private:
  TextChoice choice_;
  std::map<int, std::shared_ptr<const CoveredFont>> by_size_;
  std::set<char32_t> noted_;
};

}  // namespace inkpanel::app
