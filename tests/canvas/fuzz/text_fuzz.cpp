// libFuzzer target over text: the UTF-8 decoder on raw bytes (every step
// moves forward, never past the end, and a valid sequence decodes to what
// re-encoding gives back), the bitmap fonts' lookup for any code point, and
// the layout (measure, draw, wrap, align) with any style, under ASan and
// UBSan. The ink must stay inside the measured box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/fonts.h"

namespace {

using namespace inkpanel;

std::size_t encode(char32_t cp, unsigned char *out) {
  if (cp < 0x80) return out[0] = static_cast<unsigned char>(cp), 1;
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

// The driver is linked for Dis_Glyph (the library's glyph tables); nothing here drives a panel.
extern "C" void SPI_Write(unsigned char) {}
extern "C" void driver_delay_xms(uint32_t) {}
extern "C" void fuzz_rst_write(int) {}
extern "C" void fuzz_dc_write(int) {}
extern "C" int fuzz_busy_read(void) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  // The first four bytes choose the font and the style; the rest is the text.
  const std::uint8_t pick = data[0], scale = data[1], spacing = data[2], width = data[3];
  const std::vector<char> text(data + 4, data + size);
  const char *p = text.data(), *end = text.data() + text.size();
  while (p < end) {
    const char *at = p;
    const char32_t cp = utf8_next(p, end);
    if (p <= at || p > end) abort();
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) abort();
    if (cp != kReplacementChar) {
      unsigned char again[4];
      const std::size_t n = encode(cp, again);
      if (n != static_cast<std::size_t>(p - at) || memcmp(again, at, n) != 0) abort();
    }
  }

  int count = 0;
  while (fonts::kNamedFonts[count].name) ++count;
  const BitmapFont &font = *fonts::kNamedFonts[pick % count].font;
  GlyphView g;
  for (std::size_t i = 0; i + 3 < text.size(); i += 4) {
    char32_t cp = 0;
    memcpy(&cp, text.data() + i, 4);
    const GlyphView got = font.glyph(cp % 0x110000);
    if (got.advance < 0 || !got.bits) abort();
    (void)font.find(cp, g);
  }

  std::vector<char> s(text);
  s.push_back('\0');
  TextStyle st;
  st.scale = 1 + scale % 4;
  st.line_spacing = static_cast<int>(spacing % 16) - 8;
  st.align = static_cast<Align>(pick / count % 3);
  st.background = pick & 0x80 ? Blend::Opaque : Blend::BlackOnly;
  Canvas c;
  const int x = 40 + width % 64, base = 40;
  c.text(x, base, s.data(), font, st, Anchor::Baseline);
  if (st.background == Blend::BlackOnly) {
    const TextMetrics m = Canvas::measure(s.data(), font, st);
    for (int yy = 0; yy < c.height(); ++yy)
      for (int xx = 0; xx < c.width(); ++xx)
        if (c.pixel(xx, yy) == Color::Black && (xx < x + m.left || xx >= x + m.left + m.width ||
                                                yy < base - m.ascent || yy >= base - m.ascent + m.height))
          abort();
  }
  c.text_box(x - 30, 10, 1 + width, s.data(), font, st);
  return 0;
}
