// Bitmap fonts for the canvas (inkpanel::BitmapFont, canvas/include/inkpanel/font.h):
// glyphs for chosen code point ranges, each cropped to its ink with its own
// advance, from a BDF file or from anything FreeType opens (TrueType,
// OpenType, OpenType bitmap, PCF), rendered in FreeType's monochrome mode at
// a pixel size; written as a C++ source file of constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/fontgen/fontgen.h"

namespace fontgen {

// Inclusive code point ranges, e.g. parsed from "0x20-0x7e,U+00B0,€,А-я".
using Ranges = std::vector<std::pair<char32_t, char32_t>>;
// A comma-separated list of code points and ranges (two joined by '-'); a
// code point is U+00B0 or 0xb0 (hex), a decimal number of two or more digits
// (176), or one character standing for itself (°, A, 0: "0-9" are the digits).
// Spaces around an item are ignored; the comma itself is U+002C.
// Throws std::runtime_error on a malformed list.
Ranges parse_ranges(const std::string &text);
bool in_ranges(const Ranges &r, char32_t cp);
// The code points of `asked` that `has` says no to, as ranges.
template <typename Has>
Ranges lacking(const Ranges &asked, Has has) {
  Ranges out;
  for (const auto &[a, b] : asked)
    for (char32_t cp = a;; ++cp) {
      if (!has(cp)) {
        if (!out.empty() && out.back().second + 1 == cp)
          out.back().second = cp;
        else
          out.emplace_back(cp, cp);
      }
      if (cp == b) break;
    }
  return out;
}
// Ranges as people read them: "U+0370-U+0373, U+037E", at most `shown` of
// them and then how many more; with the number of code points.
std::string describe(const Ranges &r, std::size_t shown = 12);

// One glyph, cropped to its ink (an inkless glyph is 0 x 0): its top-left
// pixel `left` right of the pen and `top` above the baseline.
struct GenGlyph {
  char32_t cp = 0;
  int left = 0, top = 0, advance = 0;
  Bitmap bits;
};

struct GenFont {
  std::string name;    // C++ identifier, e.g. dejavu_sans_16
  std::string label;   // for people, e.g. "DejaVu Sans 16 px"
  std::string origin;  // where the glyphs came from, for the file's comment
  int ascent = 0, descent = 0;
  std::vector<GenGlyph> glyphs;  // by code point, ascending
  // The glyph drawn for missing code points: U+FFFD if present, else '?', else the first.
  char32_t replacement() const;
  const GenGlyph *find(char32_t cp) const;
};

// Crops a bitmap to its ink; moves left/top by what was cut.
GenGlyph crop(char32_t cp, const Bitmap &cell, int left, int top, int advance);

// The glyphs of a BDF font in the ranges (each from its cell, advancing the cell width).
GenFont from_bdf(const BdfFont &src, const Ranges &ranges);

// The glyphs in the ranges through FreeType at `pixels` (a bitmap-only font:
// the strike of that height). Throws std::runtime_error when FreeType cannot
// open the file or set the size.
GenFont from_freetype(const std::string &path, int pixels, const Ranges &ranges);

// The largest font file read: far beyond any font (a CJK collection is some
// 30 MB), short of what a runaway read would fill memory with.
constexpr std::size_t kMaxFontFileBytes = std::size_t{128} << 20;

// The whole font file at `path`: a regular file (links followed) of at most
// kMaxFontFileBytes, opened without blocking. Throws std::runtime_error
// naming the file otherwise (a FIFO, a device, too large, missing).
std::string read_font_file(const std::string &path);

// Puts FreeType's (or any) glyphs back into a cell of the font's ascent and
// descent, as the BDF reader does, so the library's fit can work on them.
BdfFont to_cells(const GenFont &f);

// Glyphs for one of the library's cells (cols x rows, 6 x 12 or 8 x 16),
// fitted as convert() fits ASCII (the digit height and baseline of the
// library's zero), for the code points in the ranges. Glyphs whose ink would
// leave the cell are skipped and logged. The result has the library font's
// ascent and descent, and every glyph advances `cols`.
GenFont fit_supplement(const BdfFont &src, int cols, int rows, int ascent, const Ranges &ranges,
                       std::ostream &log);

// Bytes in flash: the packed bitmaps, 8 a glyph, 8 a range, and the font object.
struct FlashCost {
  std::size_t bitmaps = 0, glyphs = 0, ranges = 0, object = 0;
  std::size_t total() const { return bitmaps + glyphs + ranges + object; }
};
FlashCost flash_cost(const GenFont &f);

// A font's tables as the format holds them (what write_font_source writes).
// Throws std::runtime_error when the font does not fit the format.
struct FontTables {
  struct Glyph {
    int offset, width, height, left, top, advance;
  };
  struct Range {
    char32_t first;
    int count, glyph;
  };
  std::vector<std::uint8_t> bitmaps;
  std::vector<Glyph> glyphs;
  std::vector<Range> ranges;
  int replacement = 0;
};
FontTables tables_of(const GenFont &f);

// The C++ source defining `const inkpanel::BitmapFont inkpanel::fonts::<name>`.
// Throws when the font does not fit the format (bitmaps over 64 KiB, a glyph
// wider than 255, an offset beyond int8).
void write_font_source(std::ostream &out, const GenFont &f);

// Packs a glyph's rows without padding, bit 7 first.
std::vector<std::uint8_t> pack_rows(const Bitmap &b);

}  // namespace fontgen
