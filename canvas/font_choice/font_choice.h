// Fonts chosen by name, as the command and the Python module take them (the
// text layer's Linux side, above the canvas): a shipped font by its name, a
// font file, or a family through fontconfig, with fallbacks for what the font
// lacks; the names of the shipped fonts and of the alignments as the front
// ends word them; and how a caption is laid out with a font (wrapped to the
// canvas's width from its x, aligned in what is left). Each front end words
// a refused font (FontRefused) with its own names for the two settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/font.h"

namespace inkpanel {

// A font as the command and Python draw with it: the font chosen and, for a
// code point it lacks, the installed fonts fontconfig offers in its place (a
// FreeType font's family and the fonts most like it, at the same pixel size;
// no fallback for the built-in fonts). What no font has is drawn as a box the
// size of a capital, and remembered so the front end can name it. Invalid
// UTF-8 (U+FFFD) draws the chosen font's replacement glyph, as before.
class CoveredFont final : public GlyphSource {
 public:
  // fallbacks: the fontconfig name or pattern to ask for fallbacks with; empty for none.
  // max_memory: the bound each fallback file is opened within (0: the font
  // reader's own).
  CoveredFont(std::shared_ptr<const GlyphSource> chosen, std::string fallbacks, int pixels,
              std::uint64_t max_memory = 0);
  ~CoveredFont();
  CoveredFont(const CoveredFont &) = delete;
  CoveredFont &operator=(const CoveredFont &) = delete;

  int ascent() const override { return chosen_->ascent(); }
  int descent() const override { return chosen_->descent(); }
  // Always a glyph: the chosen font's, a fallback's, or the box.
  bool find(char32_t cp, GlyphView &out) const override;
  void replacement(GlyphView &out) const override { out = box_; }

  const GlyphSource &chosen() const { return *chosen_; }
  // The code points drawn as a box since the last call, in the order first met.
  std::vector<char32_t> take_missing() const;

 private:
  const GlyphSource *fallback_for(char32_t cp) const;

  std::shared_ptr<const GlyphSource> chosen_;
  std::string fallbacks_pattern_;
  int pixels_;
  std::uint64_t max_memory_;
  std::vector<std::uint8_t> box_bits_;
  GlyphView box_;
  struct Fallbacks;
  mutable std::unique_ptr<Fallbacks> fallbacks_;  // asked of fontconfig at the first miss
  mutable std::vector<char32_t> missing_;
  mutable std::set<char32_t> missing_set_;
};

// The characters in a note: "Ж (U+0416), 中 (U+4E2D)"; past the twelfth, how
// many more.
std::string characters_named(const std::vector<char32_t> &cps);

// A font name and size that cannot be, as data: each front end words it with
// its own names for the two (the command's --font and --size, Python's name
// and size), so what() names neither.
class FontRefused : public std::invalid_argument {
 public:
  enum class Why {
    NoBuiltinSize,  // no name, and the library's fonts lack the size
    NoFreeType,     // a name that is no shipped font, in a build without FreeType
    BuiltinSize,    // a shipped font by name, at a size given that is not its own
    NoSuchBuiltin,  // a name in the shipped fonts' form ("dejavu-sans-20") that none has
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

// The font for a name at `size` pixels (nullopt: not given, the shipped
// fonts' own size, else 16): empty for the library's fonts (size 12 or 16), a
// shipped font by its name (font1206, font1608, dejavu-sans-16, ...: its own
// size; another size given is refused), a file path as it is, else a family
// name through fontconfig ("DejaVu Sans", "DejaVu Sans Bold",
// "DejaVu Sans:bold"). Throws FontRefused for a size or name that cannot be,
// and a std::runtime_error (inkpanel::FontError, with its errno) naming the
// file or family for a font that cannot be read or found. A font file (and
// each fallback) is held within `max_memory` bytes with its glyphs (0: the
// font reader's own bound, 96 MiB).
std::shared_ptr<const CoveredFont> open_font(const std::string &font, std::optional<int> size,
                                             std::uint64_t max_memory = 0);

// The shipped fonts of the family a refused name or font is of, as messages
// list them: "dejavu-sans-12, dejavu-sans-16, dejavu-sans-24 and dejavu-sans-32";
// and that family's fontconfig name ("DejaVu Sans"; empty for the library's fonts).
std::string builtin_siblings(const std::string &font);
std::string builtin_family(const std::string &font);
// "the family's built-in sizes are dejavu-sans-12, ...", "the family's built-in
// size is terminus-16", "the library's fonts are font1206 and font1608".
std::string builtin_sizes_words(const std::string &font);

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

}  // namespace inkpanel
