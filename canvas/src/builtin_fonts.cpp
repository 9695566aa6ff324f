// The display library's two fonts as BitmapFonts. ASCII 32..126 are the
// library's own tables, read through Dis_Glyph so an image that also uses
// Dis_String holds them once; the cell, the baseline (below the digit zero's
// bottom row: row 9 of 12, row 13 of 16) and the spacing are the library's.
// The rest of Latin-1 and a few symbols come from a supplement made by
// tools/fontgen in the same cell (canvas/fonts/supplement_*.cpp).
//
// The library's glyphs are the driver's (Dis_Glyph): this file is compiled
// with the driver (inkpanel_add_driver(... CANVAS)), the rest of the canvas
// builds and links without one.
#include "EPD_drive.h"
#include "inkpanel/canvas.h"
#include "inkpanel/fonts.h"

namespace inkpanel {

namespace {

constexpr FontRange kAscii[] = {{0x20, 95, 0}};
constexpr std::uint16_t kQuestionMark = '?' - ' ';

// The cells of a font as font_of reads it: any value but F1206 is font1608.
const FontSize &cells_of(Font f) {
  const Font known = f == Font::F1206 ? Font::F1206 : Font::F1608;
  for (const FontSize &t : kFontSizes)
    if (t.font == known) return t;
  return kFontSizes[0];  // not reached: the table has both
}

const std::uint8_t *cell_1206(std::uint16_t index) {
  return Dis_Glyph(static_cast<unsigned char>(index + ' '), 12);
}
const std::uint8_t *cell_1608(std::uint16_t index) {
  return Dis_Glyph(static_cast<unsigned char>(index + ' '), 16);
}

}  // namespace

const BitmapFont font_1206(BitmapFont::Data{"font1206", 10, 2, 1, kAscii, kQuestionMark, nullptr, nullptr, 6,
                                            12, cell_1206, &fonts::supplement_1206});
const BitmapFont font_1608(BitmapFont::Data{"font1608", 14, 2, 1, kAscii, kQuestionMark, nullptr, nullptr, 8,
                                            16, cell_1608, &fonts::supplement_1608});

const BitmapFont &Canvas::font_of(Font f) { return f == Font::F1206 ? font_1206 : font_1608; }

int Canvas::glyph_width(Font f) { return cells_of(f).cell_width; }
int Canvas::glyph_height(Font f) { return cells_of(f).size; }

// The library's fonts go through the one text path (canvas/src/text.cpp).
int Canvas::text_width(const char *s, Font f, int scale) {
  TextStyle style;
  style.scale = scale;
  return measure(s, font_of(f), style).advance;
}

int DrawTarget::text(int x, int y, const char *s, Font f, int scale, Color c, Blend background) {
  TextStyle style;
  style.color = c;
  style.background = background;
  style.scale = scale;
  return text(x, y, s, Canvas::font_of(f), style);
}

}  // namespace inkpanel
