// libFuzzer target over the font reader: BDF text read by fontgen, made into
// the flash format's tables (ranges, glyphs, packed rows) and read back by
// the canvas's BitmapFont, which then looks up every code point of the
// ranges and around them and lays out text with it. The ink must stay inside
// the measured box; any font fontgen accepts must be safe to draw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fontgen/bitmap_font.h"
#include "inkpanel/canvas.h"

using namespace inkpanel;

// The driver is linked for Dis_Glyph (the library's glyph tables); nothing here drives a panel.
extern "C" void SPI_Write(unsigned char) {}
extern "C" void driver_delay_xms(uint32_t) {}
extern "C" void fuzz_rst_write(int) {}
extern "C" void fuzz_dc_write(int) {}
extern "C" int fuzz_busy_read(void) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  fontgen::FontTables t;
  fontgen::GenFont gen;
  try {
    gen = fontgen::from_bdf(fontgen::parse_bdf(in), fontgen::parse_ranges("0x0-0x10ffff"));
    gen.name = "fuzz";
    t = fontgen::tables_of(gen);
  } catch (const std::runtime_error &) {
    return 0;
  }
  // Exactly sized copies: the sanitizer sees any read past a table.
  std::vector<FontRange> ranges;
  for (const auto &r : t.ranges)
    ranges.push_back({r.first, static_cast<std::uint16_t>(r.count), static_cast<std::uint16_t>(r.glyph)});
  std::vector<FontGlyph> glyphs;
  for (const auto &g : t.glyphs)
    glyphs.push_back({static_cast<std::uint16_t>(g.offset), static_cast<std::uint8_t>(g.width),
                      static_cast<std::uint8_t>(g.height), static_cast<std::int8_t>(g.left),
                      static_cast<std::int8_t>(g.top), static_cast<std::uint8_t>(g.advance)});
  std::vector<std::uint8_t> bitmaps(t.bitmaps);
  const BitmapFont font(BitmapFont::Data{
      "fuzz", static_cast<std::uint8_t>(gen.ascent), static_cast<std::uint8_t>(gen.descent),
      static_cast<std::uint16_t>(ranges.size()), ranges.data(), static_cast<std::uint16_t>(t.replacement),
      glyphs.data(), bitmaps.data(), 0, 0, nullptr, nullptr});
  std::u32string text;
  for (const auto &g : gen.glyphs) {
    for (char32_t cp : {char32_t(g.cp - 1), g.cp, char32_t(g.cp + 1)}) {
      const int i = font.index_of(cp);
      if (gen.find(cp) ? i < 0 || glyphs[static_cast<std::size_t>(i)].advance != gen.find(cp)->advance
                       : i >= 0)
        abort();
    }
    if (text.size() < 64) text += g.cp;
  }
  // The glyphs as UTF-8, a newline in the middle, drawn and measured.
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i] == 0 ? U' ' : text[i];
    if (i == text.size() / 2) cp = U'\n';
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'?';
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  Canvas c;
  const int x = 60, base = 50;
  c.text(x, base, s.c_str(), font, {}, Anchor::Baseline);
  const TextMetrics m = Canvas::measure(s.c_str(), font);
  for (int yy = 0; yy < c.height(); ++yy)
    for (int xx = 0; xx < c.width(); ++xx)
      if (c.pixel(xx, yy) == Color::Black && (xx < x + m.left || xx >= x + m.left + m.width ||
                                              yy < base - m.ascent || yy >= base - m.ascent + m.height))
        abort();
  c.text_box(0, 0, 100, s.c_str(), font);
  return 0;
}
