// UTF-8 decoding and the bitmap font lookup.
#include "inkpanel/font.h"

namespace inkpanel {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

}  // namespace

// Well-formed sequences as Unicode's table 3-7 lists them; anything else is
// replaced one maximal piece at a time (the lead byte and those continuation
// bytes that could still have led to a valid sequence), as the Unicode
// standard recommends and browsers do.
char32_t utf8_next(const char *&p, const char *end) {
  const auto *s = reinterpret_cast<const unsigned char *>(p);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  const unsigned char b0 = *s++;
  if (b0 < 0x80u) {
    p = reinterpret_cast<const char *>(s);
    return b0;
  }
  int more = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80u, hi = 0xBFu;  // allowed range of the second byte
  if (b0 >= 0xC2u && b0 <= 0xDFu) {
    more = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0u && b0 <= 0xEFu) {
    more = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0u) lo = 0xA0u;  // no overlong forms
    if (b0 == 0xEDu) hi = 0x9Fu;  // no surrogates
  } else if (b0 >= 0xF0u && b0 <= 0xF4u) {
    more = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0u) lo = 0x90u;  // no overlong forms
    if (b0 == 0xF4u) hi = 0x8Fu;  // nothing above U+10FFFF
  } else {
    p = reinterpret_cast<const char *>(s);  // C0, C1, F5..FF or a stray continuation byte
    return kReplacementChar;
  }
  for (int i = 0; i < more; ++i) {
    if (s == e) break;
    const unsigned char b = *s;
    if (i == 0 ? (b < lo || b > hi) : !continuation(b)) break;
    cp = (cp << 6) | (b & 0x3Fu);
    ++s;
    if (i == more - 1) {
      p = reinterpret_cast<const char *>(s);
      return cp;
    }
  }
  p = reinterpret_cast<const char *>(s);
  return kReplacementChar;
}

std::size_t utf8_length(const char *s, std::size_t bytes) {
  std::size_t n = 0;
  const char *end = s + bytes;
  while (s < end) {
    (void)utf8_next(s, end);
    ++n;
  }
  return n;
}

int BitmapFont::glyph_count() const {
  int n = 0;
  for (std::uint16_t i = 0; i < d_.range_count; ++i) {
    const int last = d_.ranges[i].glyph + d_.ranges[i].count;
    if (last > n) n = last;
  }
  return n;
}

int BitmapFont::index_of(char32_t cp) const {
  // The last range that starts at or before cp.
  int lo = 0, hi = static_cast<int>(d_.range_count) - 1, at = -1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (d_.ranges[mid].first <= cp) {
      at = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (at < 0) return -1;
  const FontRange &r = d_.ranges[at];
  if (cp - r.first >= r.count) return -1;
  return r.glyph + static_cast<int>(cp - r.first);
}

void BitmapFont::view(std::uint16_t index, GlyphView &out) const {
  if (d_.glyphs) {
    const FontGlyph &g = d_.glyphs[index];
    out.bits = d_.bitmaps + g.offset;
    out.width = g.width;
    out.height = g.height;
    // Offsets are small signed numbers, not characters.
    out.left = g.left;  // NOLINT(bugprone-signed-char-misuse)
    out.top = g.top;    // NOLINT(bugprone-signed-char-misuse)
    out.advance = g.advance;
    out.pitch = 0;
    out.layout = GlyphBits::Packed;
  } else {
    out.bits = d_.cell_glyph(index);
    out.width = d_.cell_width;
    out.height = d_.cell_height;
    out.left = 0;
    out.top = d_.ascent;
    out.advance = d_.cell_width;
    out.pitch = 0;
    out.layout = GlyphBits::Columns16;
  }
}

bool BitmapFont::find(char32_t cp, GlyphView &out) const {
  // A short chain of fonts (a font and its supplement): walked, not recursed.
  for (const BitmapFont *f = this; f; f = f->d_.fallback) {
    const int i = f->index_of(cp);
    if (i >= 0) {
      f->view(static_cast<std::uint16_t>(i), out);
      return true;
    }
  }
  return false;
}

}  // namespace inkpanel
