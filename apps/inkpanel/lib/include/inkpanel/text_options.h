// The command's text options: --font NAME|FILE and --align, beside --size
// and --scale; the font they choose and how a caption is laid out with it
// (wrapped to the canvas's width from its x, aligned in what is left).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "inkpanel/canvas.h"

namespace inkpanel::app {

struct TextChoice {
  std::string font;  // empty: the library's fonts by --size (12 or 16)
  std::string align = "left";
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

 private:
  TextChoice choice_;
  std::map<int, std::shared_ptr<const GlyphSource>> by_size_;
};

// A font name and size that cannot be, as data: each front end words it with
// its own names for the two (the command's --font and --size, Python's name
// and size), so what() names neither.
class FontRefused : public std::invalid_argument {
 public:
  enum class Why {
    NoBuiltinSize,  // no name, and the library's fonts lack the size
    NoFreeType,     // a name that is no shipped font, in a build without FreeType
  };
  FontRefused(Why why, std::string font, int size);
  Why why() const { return why_; }
  const std::string &font() const { return font_; }
  int size() const { return size_; }

 private:
  Why why_;
  std::string font_;
  int size_;
};

// The font for a name at `size` pixels: empty for the library's fonts (size
// 12 or 16), a shipped font by its name (font1206, font1608, dejavu-sans-16,
// ...: its own size), a file path as it is, else a family name through
// fontconfig. Throws FontRefused for a size or name that cannot be, and a
// std::runtime_error (inkpanel::FontError) naming the file for a font that
// cannot be read or found.
// A font file is held within `max_memory` bytes with its glyphs (0: the
// font reader's own bound, 96 MiB).
std::shared_ptr<const GlyphSource> open_font(const std::string &font, int size, std::uint64_t max_memory = 0);

// The library's font sizes as the messages list them: "12 and 16".
std::string builtin_font_sizes();

// Draws a caption with its top-left at (x, y), wrapped to the canvas's width
// from x and aligned in x .. width - 1, glyph cells opaque; returns its height.
int draw_caption(Canvas &canvas, int x, int y, const std::string &text, const GlyphSource &font, int scale,
                 Align align);
// The height draw_caption would return.
int caption_height(const Canvas &canvas, int x, const std::string &text, const GlyphSource &font, int scale);

// The names --font knows without a file, for messages and --help.
std::string builtin_font_names();

// The alignments by name, as --align and Python's align= take them: one
// table; "center" is read as centre too, and not listed in messages.
struct AlignName {
  Align align;
  const char *name;
  bool listed;
};
inline constexpr AlignName kAlignNames[] = {
    {Align::Left, "left", true},
    {Align::Centre, "centre", true},
    {Align::Centre, "center", false},
    {Align::Right, "right", true},
};
// Every name (with_aliases) or those listed in messages.
std::vector<std::string> align_names(bool with_aliases);
std::optional<Align> align_from_name(std::string_view name);

}  // namespace inkpanel::app
