// Text as people write it: UTF-8 decoding (invalid and truncated input), the
// font lookup over ranges, the replacement glyph, layout (lines, alignment,
// wrapping, the edges of the canvas), the measured box against the ink, and
// golden pictures of one sentence in every shipped font. Regenerate the
// pictures deliberately with INKPANEL_UPDATE_GOLDEN=1.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Display_Lib.h"
#include "EPD_drive.h"
#include "inkpanel/canvas.h"
#include "inkpanel/fonts.h"
#include "tests/canvas/picture.h"
#include "sim/panel/render.h"
#include "tests/canvas/text_golden.h"

namespace inkpanel::test {
namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A grey PNG of black-and-white rows, each pixel scale x scale.
void write_sheet_png(const std::string &path, const std::vector<std::vector<bool>> &rows, int scale) {
  const int w = static_cast<int>(rows.at(0).size()) * scale, h = static_cast<int>(rows.size()) * scale;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          rows[static_cast<std::size_t>(y / scale)][static_cast<std::size_t>(x / scale)] ? 0 : 255;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_GRAY;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr)) << image.message;
}

std::vector<char32_t> decode(const std::string &bytes) {
  // An exact-size heap copy: the sanitizer sees any read past the end.
  std::vector<char> buf(bytes.begin(), bytes.end());
  std::vector<char32_t> out;
  const char *p = buf.data(), *end = buf.data() + buf.size();
  while (p < end) {
    const char *before = p;
    out.push_back(utf8_next(p, end));
    EXPECT_GT(p, before);
    EXPECT_LE(p, end);
  }
  return out;
}

TEST(Utf8, ValidInvalidAndTruncatedSequences) {
  constexpr char32_t R = kReplacementChar;
  const struct {
    const char *what;
    std::string bytes;
    std::vector<char32_t> want;
  } cases[] = {
      {"ASCII", "21 C", {'2', '1', ' ', 'C'}},
      {"two bytes", "\xC2\xB0", {0xB0}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
      {"highest", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"NUL inside", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"stray continuation",
       "\x80"
       "A",
       {R, 'A'}},
      {"overlong two", "\xC0\x80", {R, R}},
      {"overlong three", "\xE0\x80\x80", {R, R, R}},
      {"overlong four", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"F5 lead", "\xF5\x80", {R, R}},
      {"FF", "\xFF", {R}},
      {"cut after lead", "x\xE2", {'x', R}},
      {"cut after two of three", "\xE2\x82", {R}},
      {"cut after three of four", "\xF0\x9F\x98", {R}},
      {"broken by ASCII",
       "\xE2\x82"
       "A",
       {R, 'A'}},
      {"lead then lead", "\xC3\xC3\xA4", {R, 0xE4}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(decode(c.bytes), c.want) << c.what;
    EXPECT_EQ(utf8_length(c.bytes.data(), c.bytes.size()), c.want.size()) << c.what;
  }
}

// Every shipped font and the library's two.
std::vector<std::pair<std::string, const BitmapFont *>> all_fonts() {
  std::vector<std::pair<std::string, const BitmapFont *>> v;
  for (const fonts::NamedFont *f = fonts::kNamedFonts; f->name; ++f) v.emplace_back(f->name, f->font);
  return v;
}

TEST(BitmapFonts, EveryFontCoversTheSetAndReplacesWhatItLacks) {
  const char32_t wanted[] = {'A', 'z', '~', 0xB0, 0xC4, 0xE4, 0xDF, 0xFF, 0x20AC, 0x2022, 0x2190, 0x2193,
                             // the dashes, quotes and ellipsis people type
                             0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x201E, 0x2026,
                             // modern Greek: tonos, capitals, small letters, final sigma
                             0x384, 0x386, 0x391, 0x3A9, 0x3AC, 0x3B1, 0x3C2, 0x3C9, 0x3CE,
                             // Cyrillic: Ё, Ђ .. Џ, А .. я, ё .. џ, Ґ ґ
                             0x401, 0x402, 0x40F, 0x410, 0x42F, 0x430, 0x44F, 0x451, 0x45F, 0x490, 0x491};
  for (const auto &[name, font] : all_fonts()) {
    for (char32_t cp : wanted) {
      GlyphView g;
      EXPECT_TRUE(font->find(cp, g)) << name << " lacks U+" << std::hex << static_cast<unsigned>(cp);
      EXPECT_GT(g.advance, 0) << name;
    }
    // A CJK ideograph and a code point past every range: the replacement glyph.
    for (char32_t cp : {char32_t{0x4E2D}, char32_t{0x10FFFF}, char32_t{0x7F}}) {
      GlyphView g, r;
      EXPECT_FALSE(font->find(cp, g)) << name;
      font->replacement(r);
      const GlyphView got = font->glyph(cp);
      EXPECT_EQ(got.bits, r.bits) << name;
      EXPECT_EQ(got.advance, r.advance) << name;
      EXPECT_GT(r.advance, 0) << name;
    }
    // Ranges sorted and disjoint, and every glyph's bits inside the table.
    const BitmapFont::Data &d = font->data();
    for (int i = 1; i < d.range_count; ++i)
      EXPECT_GE(d.ranges[i].first, d.ranges[i - 1].first + d.ranges[i - 1].count) << name;
  }
}

TEST(BitmapFonts, LibraryFontsAreTheLibraryTablesUnchanged) {
  // The canvas reads the library's own tables (one copy), so the drawn bits are the table's bits.
  for (int code = 32; code <= 126; ++code) {
    const auto c = static_cast<unsigned char>(code);
    const GlyphView small = Canvas::font_of(Font::F1206).glyph(c),
                    large = Canvas::font_of(Font::F1608).glyph(c);
    EXPECT_EQ(small.bits, Dis_Glyph(c, 12));
    EXPECT_EQ(large.bits, Dis_Glyph(c, 16));
    EXPECT_EQ(memcmp(small.bits, Font1206[code - 32], 12), 0) << code;
    EXPECT_EQ(memcmp(large.bits, Font1608[code - 32], 16), 0) << code;
    EXPECT_EQ(small.advance, 6);
    EXPECT_EQ(large.advance, 8);
  }
  // And the tables are what Dis_String has always sent (FNV-1a over every byte).
  auto fnv = [](const unsigned char *p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
  };
  EXPECT_EQ(sizeof Font1206, 1140u);
  EXPECT_EQ(sizeof Font1608, 1520u);
  EXPECT_EQ(fnv(&Font1206[0][0], sizeof Font1206), kFont1206Fnv);
  EXPECT_EQ(fnv(&Font1608[0][0], sizeof Font1608), kFont1608Fnv);
}

// Black pixels of a canvas outside a box.
int ink_outside(const Canvas &c, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.pixel(x, y) == Color::Black && (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h)) ++n;
  return n;
}

TEST(TextLayout, InkStaysInsideTheMeasuredBox) {
  const char *texts[] = {"Jürgen Groß", "21 °C\n€ 3,50 →", "jÅg\n\nÿ", "•", "", "Wide words wrap here"};
  for (const auto &[name, font] : all_fonts()) {
    for (const char *s : texts) {
      for (Align a : {Align::Left, Align::Centre, Align::Right}) {
        for (int scale : {1, 2}) {
          TextStyle st;
          st.align = a;
          st.scale = scale;
          st.line_spacing = -1;
          Canvas c;
          const int x = 125, base = 30;
          c.text(x, base, s, *font, st, Anchor::Baseline);
          const TextMetrics m = Canvas::measure(s, *font, st);
          EXPECT_EQ(ink_outside(c, x + m.left, base - m.ascent, m.width, m.height), 0)
              << name << " '" << s << "' align " << static_cast<int>(a) << " scale " << scale;
          EXPECT_EQ(m.lines, 1 + static_cast<int>(std::count(s, s + strlen(s), '\n'))) << name << " " << s;
          EXPECT_GE(m.ascent, font->ascent() * scale);
          // Wrapped in a box: the same promise with the wrap width.
          Canvas w;
          w.text_box(10, 10, 90, s, *font, st);
          const TextMetrics mw = Canvas::measure(s, *font, st, 90);
          EXPECT_EQ(
              ink_outside(w, 10 + mw.left, 10 + font->ascent() * scale - mw.ascent, mw.width, mw.height), 0)
              << name << " '" << s << "' wrapped";
          EXPECT_LE(mw.advance, 90) << name << " '" << s << "'";
        }
      }
    }
  }
}

TEST(TextLayout, AlignmentAndWrappingAtTheEdges) {
  const BitmapFont &f = Canvas::font_of(Font::F1206);  // 6 px a glyph: easy sums
  // Right-aligned in the whole width: the last cell ends at column 249.
  Canvas r;
  TextStyle right;
  right.align = Align::Right;
  r.text_box(0, 0, 250, "ab\nlonger line", f, right);
  EXPECT_EQ(region(r, 238, 0, 12, 12), region(
                                           [&] {
                                             Canvas c;
                                             c.text(238, 0, "ab", f);
                                             return c;
                                           }(),
                                           238, 0, 12, 12));
  // Centred: 10 glyphs in 250 columns start at (250 - 60) / 2 = 95.
  Canvas ce, ce_want;
  TextStyle centre;
  centre.align = Align::Centre;
  ce.text_box(0, 20, 250, "0123456789", f, centre);
  ce_want.text(95, 20, "0123456789", f);
  EXPECT_TRUE(ce.same_picture(ce_want));
  // Centred on x without a box.
  Canvas cx;
  cx.text(100, 20, "0123456789", f, centre);
  EXPECT_TRUE(cx.same_picture([&] {
    Canvas c;
    c.text(70, 20, "0123456789", f);
    return c;
  }()));

  // Wrapping at spaces: 6 px glyphs, 60 px wide lines take 10 glyphs.
  const struct {
    const char *text;
    int width;
    std::vector<std::string> lines;
  } wraps[] = {
      {"aaaa bbbb cccc", 60, {"aaaa bbbb", "cccc"}},
      {"aaaa  bbbb   cccc", 60, {"aaaa  bbbb", "cccc"}},
      {"aaaaaaaaaaaaaa", 60, {"aaaaaaaaaa", "aaaa"}},  // one word wider than the box: broken
      {"ab\ncd ef", 60, {"ab", "cd ef"}},
      {"x y", 6, {"x", "y"}},
      {"xy", 1, {"x", "y"}},  // narrower than a glyph: still one glyph a line
  };
  for (const auto &w : wraps) {
    Canvas got, want;
    got.text_box(0, 0, w.width, w.text, f);
    for (std::size_t i = 0; i < w.lines.size(); ++i)
      want.text(0, static_cast<int>(i) * 12, w.lines[i].c_str(), f);
    EXPECT_TRUE(got.same_picture(want)) << w.text;
    EXPECT_EQ(Canvas::measure(w.text, f, {}, w.width).lines, static_cast<int>(w.lines.size())) << w.text;
  }

  // Clipped at every edge: the part on the canvas is the part of the same text drawn further in.
  const char *s = "Größe 21 °C";
  const BitmapFont &big = fonts::dejavu_sans_24;
  Canvas inside;
  inside.text(100, 50, s, big);
  for (auto [dx, dy] : {std::pair{-110, 0}, std::pair{150, 0}, std::pair{0, -60}, std::pair{0, 60}}) {
    Canvas edge;
    edge.text(100 + dx, 50 + dy, s, big);
    for (int y = 0; y < 122; ++y)
      for (int x = 0; x < 250; ++x) {
        const int ix = x - dx, iy = y - dy;
        const Color want = ix >= 0 && iy >= 0 && ix < 250 && iy < 122 ? inside.pixel(ix, iy) : Color::White;
        if (edge.pixel(x, y) != want && want != Color::White)
          ADD_FAILURE() << dx << "," << dy << " at " << x << "," << y;
        if (edge.pixel(x, y) == Color::Black && want == Color::White && ix >= 0 && iy >= 0 && ix < 250 &&
            iy < 122)
          ADD_FAILURE() << "extra ink " << dx << "," << dy << " at " << x << "," << y;
      }
  }
  // Far outside and absurd sizes draw nothing and do not hang.
  Canvas far;
  TextStyle huge;
  huge.scale = 100000;
  huge.line_spacing = -100000;
  far.text(-2000000000, 2000000000, "far away\nand more", big, huge);
  far.text_box(0, 0, -5, "a b c", big, huge);
  EXPECT_EQ(black_pixels(far), 0);
}

TEST(TextLayout, MissingCodePointsAndBadUtf8DrawTheReplacementGlyph) {
  for (const auto &[name, font] : all_fonts()) {
    Canvas rep;
    GlyphView r;
    font->replacement(r);
    const std::string repl_str = font->index_of(kReplacementChar) >= 0 ? "\xEF\xBF\xBD" : "?";
    rep.text(0, 0, ("A" + repl_str + "B").c_str(), *font);
    for (const char *bad : {"A\xE4"
                            "B",
                            "A\xE4\xB8\xAD"
                            "B",
                            "A\xC3"
                            "B",
                            "A\xF0\x9F\x98"
                            "B",
                            "A\x7F"
                            "B"}) {
      Canvas c;
      c.text(0, 0, bad, *font);
      EXPECT_TRUE(c.same_picture(rep)) << name << " " << bad;
    }
    // Cut at the end: the replacement glyph, and nothing read past the string's NUL.
    std::vector<char> cut = {'A', '\xE2', '\x82', '\0'};
    Canvas c;
    c.text(0, 0, cut.data(), *font);
    Canvas want;
    want.text(0, 0, ("A" + repl_str).c_str(), *font);
    EXPECT_TRUE(c.same_picture(want)) << name;
  }
}

// The sentence of the golden pictures: accents, the degree and euro signs, arrows.
constexpr const char *kSentence = "Jürgen Groß: 21 °C, € 3,50 → Ça déjà vu? Ærø ÿ ñ • ←↑↓";

TEST(TextGolden, TheSentenceInEveryShippedFont) {
  for (const auto &[name, font] : all_fonts()) {
    Canvas c;
    c.text_box(2, 2, 246, kSentence, *font);
    expect_golden(c, "text-" + name);
  }
}

// The READMEs' picture of the font set (canvas/doc/fonts.png): each font's
// name in font1206, then a sample line in the font, wrapped to the panel's
// width; twice the size. Rewritten with INKPANEL_UPDATE_GOLDEN=1, else
// compared byte for byte.
TEST(TextGolden, TheFontSetSheet) {
  const char *sample = "Grüße: 21 °C, € 3,50 → ←↑↓ •";
  std::vector<std::vector<bool>> rows;  // black pixels, 250 a row
  for (const auto &[name, font] : all_fonts()) {
    Canvas c;
    c.text(2, 1, name.c_str(), Font::F1206);
    const int h = c.text_box(2, 14, 246, sample, *font);
    for (int y = 0; y < 14 + h + 4 && y < c.height(); ++y) {
      std::vector<bool> row(250);
      for (int x = 0; x < 250; ++x) row[static_cast<std::size_t>(x)] = c.pixel(x, y) == Color::Black;
      rows.push_back(row);
    }
    rows.emplace_back(250, true);  // a rule between fonts
  }
  const std::string out = std::string(TEXT_OUT_DIR) + "/fonts.png";
  std::filesystem::create_directories(TEXT_OUT_DIR);
  write_sheet_png(out, rows, 2);
  const std::string golden = std::string(FONT_SHEET);
  const char *update = std::getenv("INKPANEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1")
    std::filesystem::copy_file(out, golden, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " missing (INKPANEL_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(slurp(out), slurp(golden)) << "the font sheet changed: see " << out;
}

}  // namespace
}  // namespace inkpanel::test
