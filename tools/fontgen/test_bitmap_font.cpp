// The canvas font generator: code point lists, glyphs cropped to their ink
// with the pen offsets of the BDF cell, rows packed without padding, the
// source file's tables and ranges, FreeType's rendering, and what the format
// cannot hold.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tools/fontgen/bitmap_font.h"

namespace {

// A 4 x 6 cell, ascent 5: 'A' on the baseline, 'g' one row below it, '?' blank.
const char *kTinyBdf =
    "STARTFONT 2.1\nFONT -Test-Tiny\nFONTBOUNDINGBOX 4 6 0 -1\nSTARTPROPERTIES 2\nFONT_ASCENT 5\n"
    "FONT_DESCENT 1\nENDPROPERTIES\nCHARS 3\n"
    "STARTCHAR A\nENCODING 65\nDWIDTH 4 0\nBBX 2 3 1 0\nBITMAP\n80\n40\nC0\nENDCHAR\n"
    "STARTCHAR B\nENCODING 66\nDWIDTH 4 0\nBBX 1 1 0 0\nBITMAP\n80\nENDCHAR\n"
    "STARTCHAR g\nENCODING 103\nDWIDTH 4 0\nBBX 1 2 3 -1\nBITMAP\n80\n80\nENDCHAR\nENDFONT\n";

TEST(CanvasFontGen, RangeListsAndTheirErrors) {
  const fontgen::Ranges r = fontgen::parse_ranges("0x20-0x7e,0xb0,8364");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], std::make_pair(char32_t{0x20}, char32_t{0x7E}));
  EXPECT_EQ(r[2], std::make_pair(char32_t{8364}, char32_t{8364}));
  EXPECT_TRUE(fontgen::in_ranges(r, 0xB0));
  EXPECT_FALSE(fontgen::in_ranges(r, 0xB1));
  for (const char *bad : {"", "0x7e-0x20", "0x110000", "12q", "0x20-", ","})
    EXPECT_THROW(fontgen::parse_ranges(bad), std::runtime_error) << bad;
}

// The spellings people use for one code point, and the characters themselves.
TEST(CanvasFontGen, RangesInHexAsUPlusAndAsTheCharacters) {
  using R = fontgen::Ranges;
  const struct {
    const char *text;
    R want;
  } cases[] = {
      {"U+00B0", {{0xB0, 0xB0}}},
      {"u+b0,0XB0,176", {{0xB0, 0xB0}, {0xB0, 0xB0}, {0xB0, 0xB0}}},
      {"\u00b0", {{0xB0, 0xB0}}},
      {"A-Z", {{'A', 'Z'}}},
      {"0-9", {{'0', '9'}}},  // one digit is the digit itself
      {"\u0410-\u044f, \u20ac", {{0x410, 0x44F}, {0x20AC, 0x20AC}}},
      {"U+0400-U+045F", {{0x400, 0x45F}}},
      {"--/", {{'-', '/'}}},
      {"-", {{'-', '-'}}},
      {"x,U+002C", {{'x', 'x'}, {',', ','}}},
      {"\U0001F600", {{0x1F600, 0x1F600}}},
      {"U+10FFFF", {{0x10FFFF, 0x10FFFF}}},
  };
  for (const auto &c : cases) EXPECT_EQ(fontgen::parse_ranges(c.text), c.want) << c.text;
  for (const char *bad : {"U+", "U+110000", "ab", "A-", "A-BC", "\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80",
                          " ", "0x41 0x42", "Z-A"})
    EXPECT_THROW(fontgen::parse_ranges(bad), std::runtime_error) << bad;
}

TEST(CanvasFontGen, WhatTheSourceLacksIsListedAsRanges) {
  const fontgen::Ranges asked = fontgen::parse_ranges("0x41-0x46,0x100");
  const fontgen::Ranges lacks = fontgen::lacking(asked, [](char32_t cp) { return cp != 0x42 && cp < 0x44; });
  EXPECT_EQ(lacks, (fontgen::Ranges{{0x42, 0x42}, {0x44, 0x46}, {0x100, 0x100}}));
  EXPECT_EQ(fontgen::describe(lacks), "U+0042, U+0044-U+0046, U+0100 (5 code points)");
  EXPECT_EQ(fontgen::describe(lacks, 1), "U+0042 and 2 more ranges (5 code points)");
  EXPECT_TRUE(fontgen::lacking(asked, [](char32_t) { return true; }).empty());
  // The top of the code space ends the walk.
  EXPECT_EQ(fontgen::lacking(fontgen::parse_ranges("U+10FFFE-U+10FFFF"), [](char32_t) { return false; }),
            (fontgen::Ranges{{0x10FFFE, 0x10FFFF}}));
}

TEST(CanvasFontGen, GlyphsCroppedPackedAndWrittenWithTheirRanges) {
  std::istringstream in(kTinyBdf);
  fontgen::GenFont f = fontgen::from_bdf(fontgen::parse_bdf(in), fontgen::parse_ranges("0x41-0x5a,0x67"));
  f.name = "tiny";
  f.label = "Tiny";
  ASSERT_EQ(f.glyphs.size(), 3u);
  const fontgen::GenGlyph &a = f.glyphs[0];
  EXPECT_EQ(a.cp, U'A');
  EXPECT_EQ((std::vector<int>{a.bits.width, a.bits.height, a.left, a.top, a.advance}),
            (std::vector<int>{2, 3, 1, 3, 4}));
  // Rows "#.", ".#", "##" packed without padding: 100111.. = 0x9C.
  EXPECT_EQ(fontgen::pack_rows(a.bits), std::vector<std::uint8_t>{0x9C});
  const fontgen::GenGlyph &g = f.glyphs[2];
  EXPECT_EQ((std::vector<int>{g.bits.width, g.bits.height, g.left, g.top}), (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(f.ascent, 5);
  EXPECT_EQ(f.descent, 1);

  std::ostringstream src;
  fontgen::write_font_source(src, f);
  const std::string s = src.str();
  EXPECT_NE(s.find("{0, 2, 3, 1, 3, 4},  // U+0041 'A'"), std::string::npos) << s;
  EXPECT_NE(s.find("{1, 1, 1, 0, 1, 4},  // U+0042 'B'"), std::string::npos) << s;
  EXPECT_NE(s.find("{0x0041, 2, 0},"), std::string::npos) << s;
  EXPECT_NE(s.find("{0x0067, 1, 2},"), std::string::npos) << s;
  // Declared extern before it is defined: a const object at namespace scope
  // would otherwise be local to its file, and a program declaring it could not link.
  const std::size_t declared = s.find("\nextern const BitmapFont tiny;\n");
  ASSERT_NE(declared, std::string::npos) << s;
  EXPECT_GT(s.find("\nconst BitmapFont tiny(tiny_data);\n"), declared) << s;
  const fontgen::FlashCost c = fontgen::flash_cost(f);
  EXPECT_EQ(c.bitmaps, 3u);  // one byte each
  EXPECT_EQ(c.glyphs, 24u);
  EXPECT_EQ(c.ranges, 16u);

  // What the format cannot hold is refused, not truncated.
  fontgen::GenFont wide = f;
  wide.glyphs[0].bits = fontgen::Bitmap(300, 1);
  EXPECT_THROW(fontgen::write_font_source(src, wide), std::runtime_error);
  fontgen::GenFont far = f;
  far.glyphs[1].left = 200;
  EXPECT_THROW(fontgen::write_font_source(src, far), std::runtime_error);
  EXPECT_THROW(fontgen::write_font_source(src, fontgen::GenFont{}), std::runtime_error);
}

TEST(CanvasFontGen, FreeTypeRendersOneBitAPixelAndSkipsWhatTheFontLacks) {
  const char *sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const fontgen::GenFont f = fontgen::from_freetype(sans, 16, fontgen::parse_ranges("0x41,0xb0,0x4e2d"));
  ASSERT_EQ(f.glyphs.size(), 2u);  // no CJK in DejaVu Sans
  EXPECT_EQ(f.glyphs[0].cp, U'A');
  EXPECT_GT(f.glyphs[0].bits.width, 5);
  EXPECT_EQ(f.glyphs[0].top, 12);  // a 16 px capital: 12 rows above the baseline
  EXPECT_GT(f.glyphs[1].top, 8);   // the degree sign sits high
  EXPECT_EQ(f.ascent + f.descent, 19);
  EXPECT_THROW(fontgen::from_freetype("/dev/null", 16, fontgen::parse_ranges("0x41")), std::runtime_error);
  EXPECT_THROW(fontgen::from_freetype("/usr/share/fonts/opentype/terminus/terminus-normal.otb", 13,
                                      fontgen::parse_ranges("0x41")),
               std::runtime_error);
}

}  // namespace
