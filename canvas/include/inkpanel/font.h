// Text for the canvas: UTF-8 decoding and the fonts glyphs come from.
//
// A font is anything that answers a GlyphSource's questions: its ascent and
// descent, and for a code point the glyph's box, advance and ink bits. Every
// build has BitmapFont, tables in flash made by tools/fontgen (glyph ranges,
// proportional advances, 1 bit a pixel packed tightly) and the display
// library's two fixed fonts in the same form; Linux builds also have a
// FreeType-backed font (inkpanel/freetype_font.h). No heap, no exceptions.
#ifndef INKPANEL_FONT_H
#define INKPANEL_FONT_H

#include <cstddef>
#include <cstdint>

namespace inkpanel {

// U+FFFD: what invalid UTF-8 decodes to.
constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at p (p < end) and moves p past it. Invalid or
// truncated UTF-8 (a stray continuation byte, an overlong form, a surrogate,
// a value above U+10FFFF, a sequence cut short by end) gives
// kReplacementChar for each maximal invalid piece, and p never passes end.
char32_t utf8_next(const char *&p, const char *end);

// Code points in a string (each invalid piece counts as one).
std::size_t utf8_length(const char *s, std::size_t bytes);

// How a glyph's bits are laid out.
enum class GlyphBits : std::uint8_t {
  Packed,     // row after row, left to right, bit 7 first, no padding between rows
  Columns16,  // the display library's layout: two bytes a column, bit 7 the top row
  Pitched,    // rows of `pitch` bytes, bit 7 first (FreeType's monochrome bitmaps)
};

// One glyph as a font hands it out. The box is width x height pixels; its
// top-left pixel lies `left` pixels right of the pen and `top` pixels above
// the baseline. The pen then moves `advance` pixels right.
struct GlyphView {
  const std::uint8_t *bits = nullptr;
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  int advance = 0;
  int pitch = 0;  // bytes a row, for Pitched
  GlyphBits layout = GlyphBits::Packed;

  bool ink(int col, int row) const {
    switch (layout) {
      case GlyphBits::Packed: {
        const std::size_t bit =
            static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col);
        return (bits[bit >> 3] >> (7 - (bit & 7))) & 1u;
      }
      case GlyphBits::Columns16:
        return (bits[2 * col + (row >> 3)] >> (7 - (row & 7))) & 1u;
      case GlyphBits::Pitched:
        return (bits[static_cast<std::size_t>(row) * static_cast<std::size_t>(pitch) +
                     static_cast<std::size_t>(col >> 3)] >>
                (7 - (col & 7))) &
               1u;
    }
    return false;
  }
};

// What the canvas asks of a font.
class GlyphSource {
 public:
  // Pixels above and below the baseline that a line of this font takes.
  virtual int ascent() const = 0;
  virtual int descent() const = 0;
  // The glyph of cp; false when the font has none.
  virtual bool find(char32_t cp, GlyphView &out) const = 0;
  // What is drawn for a code point the font has no glyph for.
  virtual void replacement(GlyphView &out) const = 0;

  int line_height() const { return ascent() + descent(); }
  // find, or the replacement glyph.
  GlyphView glyph(char32_t cp) const {
    GlyphView g;
    if (!find(cp, g)) replacement(g);
    return g;
  }

 protected:
  GlyphSource() = default;
  GlyphSource(const GlyphSource &) = default;
  GlyphSource &operator=(const GlyphSource &) = default;
  ~GlyphSource() = default;
};

// A run of code points first .. first + count - 1 whose glyphs are
// glyph, glyph + 1, ... in the font's glyph table.
struct FontRange {
  char32_t first;
  std::uint16_t count;
  std::uint16_t glyph;
};

// One glyph of a BitmapFont: its bits start at byte `offset` of the font's
// bitmaps, width x height bits, Packed.
struct FontGlyph {
  std::uint16_t offset;
  std::uint8_t width;
  std::uint8_t height;
  std::int8_t left;
  std::int8_t top;
  std::uint8_t advance;
};

// A bitmap font in flash. Either proportional (glyphs and bitmaps given: each
// glyph has its own box and advance), or a fixed cell in the library's
// layout (cell_glyph given: every glyph cell_width x cell_height, Columns16,
// its top row `ascent` above the baseline, advancing cell_width). Ranges are
// sorted by first code point and do not overlap; the lookup is a binary
// search over them. A code point the font lacks is looked up in `fallback`
// (if any) before the replacement glyph is used.
class BitmapFont final : public GlyphSource {
 public:
  using CellGlyph = const std::uint8_t *(*)(std::uint16_t index);

  struct Data {
    const char *name;
    std::uint8_t ascent;
    std::uint8_t descent;
    std::uint16_t range_count;
    const FontRange *ranges;
    std::uint16_t replacement;  // glyph index
    const FontGlyph *glyphs;    // proportional
    const std::uint8_t *bitmaps;
    std::uint8_t cell_width;  // fixed cell
    std::uint8_t cell_height;
    CellGlyph cell_glyph;
    const BitmapFont *fallback;
  };

  constexpr explicit BitmapFont(const Data &d) : d_(d) {}

  const char *name() const { return d_.name; }
  int ascent() const override { return d_.ascent; }
  int descent() const override { return d_.descent; }
  bool find(char32_t cp, GlyphView &out) const override;
  void replacement(GlyphView &out) const override { view(d_.replacement, out); }

  // Glyph index of cp in this font alone, or -1.
  int index_of(char32_t cp) const;
  // The glyph at an index of this font's table (index < glyph_count()).
  void view(std::uint16_t index, GlyphView &out) const;
  int glyph_count() const;
  const Data &data() const { return d_; }

 private:
  Data d_;
};

// The display library's fonts (Font1206, Font1608) as BitmapFonts: the
// library's own tables for ASCII 32..126, read through Dis_Glyph so an image
// holds them once, and a supplement in the same cell for Latin-1, the degree
// and euro signs, the bullet and the four arrows (made by tools/fontgen from
// the X11 misc-fixed fonts the library's glyphs come from).
extern const BitmapFont font_1206;
extern const BitmapFont font_1608;

}  // namespace inkpanel

#endif
