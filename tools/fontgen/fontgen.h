// Bitmap-font conversion for the display library's two glyph tables.
//
// A BDF font (X11's text format for bitmap fonts) is read into one raster
// per character, the size of the font's character cell. Each raster is then
// fitted into the panel font's cell: shifted so the digit zero lands where
// the library's reference zero sits, with rows dropped or repeated just above
// the lowercase letters so the height of digits and capitals matches too.
// The result is encoded the way the library sends glyphs to the controller:
// column by column, two bytes per column, bit 7 the topmost row.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fontgen {

// One character's pixels, row 0 at the top, column 0 at the left.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> px;  // width * height, 1 = ink

  Bitmap() = default;
  Bitmap(int w, int h)
      : width(w), height(h), px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}
  bool at(int x, int y) const { return px[index(x, y)] != 0; }
  void set(int x, int y) { px[index(x, y)] = 1; }
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  }
  bool blank() const;
};

// Ink extent of a bitmap; empty when the bitmap has no ink.
struct Extent {
  bool empty = true;
  int left = 0, right = 0, top = 0, bottom = 0;  // inclusive
};
Extent extent_of(const Bitmap &b);

// A BDF font: every glyph already placed in the font's character cell, so
// row (ascent - 1) is the row just above the baseline.
struct BdfFont {
  std::string name;
  std::string copyright;
  int ascent = 0;
  int descent = 0;
  int cell_width = 0;
  std::map<int, Bitmap> glyphs;  // by encoding (code point)

  int cell_height() const { return ascent + descent; }
  int baseline_row() const { return ascent - 1; }
};

// Parses BDF 2.1 text. Throws std::runtime_error naming the line on bad input.
BdfFont parse_bdf(std::istream &in);

// How source rows and columns move into the panel font's cell.
struct Fit {
  int stretch_row = 0;  // source row dropped (delta < 0) or repeated (delta > 0)
  int delta = 0;        // target digit height minus source digit height
  int dx = 0;           // column shift
  int dy = 0;           // row shift applied after the drop/repeat
  int digit_top = 0;    // source rows of the digit zero
  int digit_bottom = 0;
  // Target rows that source row r lands on (none when it is dropped).
  std::vector<int> rows_of(int r) const;
};

// The row to drop or repeat in one glyph. The planned row comes first, so
// crossbars and the x-height stay in line across the font; a glyph whose
// planned row carries detail (a diagonal, the gap under the dot of 'i') gets
// the nearest row that can change without loss: one that repeats its
// neighbour, or for a repeat a blank one. Lowercase letters keep to the rows
// above the x-height.
int choose_stretch_row(const Bitmap &src, const Fit &fit, bool lowercase);

// Plans the fit from the source font's '0' and 'x' and the reference zero.
Fit plan_fit(const BdfFont &src, const Bitmap &reference_zero);

// Moves one source glyph into a cols x rows cell. Throws std::runtime_error
// if any ink would fall outside the cell.
Bitmap apply_fit(const Bitmap &src, const Fit &fit, int cols, int rows, int code);

// Two bytes per column, left column first: rows 0..7 then rows 8..15, bit 7
// the topmost row of each byte.
std::vector<std::uint8_t> encode_columns(const Bitmap &b);
Bitmap decode_columns(const std::vector<std::uint8_t> &bytes, int cols, int rows);

// One panel font: its name in the library, cell size and the glyphs for
// ASCII 32..126 in code order.
struct PanelFont {
  std::string name;  // Font1206 or Font1608
  int cols = 0;
  int rows = 0;
  std::vector<std::vector<std::uint8_t>> glyphs;  // 95 entries of cols * 2 bytes
};

// The library's fixed reference glyphs: space, '!', '0', ':' and 'A' of each
// font, byte for byte as the rest of the system expects them.
struct ReferenceGlyph {
  char ch;
  std::vector<std::uint8_t> bytes;
};
const std::vector<ReferenceGlyph> &reference_glyphs(int cols);

// Converts a BDF font into a panel font of cols x rows, then puts the
// reference glyphs in place. Notes on what was replaced go to `log`.
PanelFont convert(const BdfFont &src, const std::string &name, int cols, int rows, std::ostream &log);

// Redraws '.', ',' and ';' with the dots of the reference ':', so the stops
// have the weight of the reference '!' and ':' rather than the source's own.
void derive_stops(PanelFont &font, std::ostream &log);

// Writes Inc/Display_Lib_fonts.h for the two fonts.
void write_header(std::ostream &out, const PanelFont &small, const PanelFont &large,
                  const std::string &origin);

// ASCII art of every glyph, '#' ink and '.' blank, for a person to read.
void write_ascii(std::ostream &out, const PanelFont &font);

}  // namespace fontgen
