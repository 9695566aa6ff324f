#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tools/fontgen/fontgen.h"

namespace {

using fontgen::Bitmap;

std::string ink_of(const Bitmap &b) {
  std::string s;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) s += b.at(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// A 4 x 6 cell, baseline above the last row; 'A' sits on the baseline,
// 'g' reaches into the descent, '.' is unencoded and must be skipped.
const char *kTinyBdf =
    "STARTFONT 2.1\n"
    "FONT -Test-Tiny\n"
    "FONTBOUNDINGBOX 4 6 0 -1\n"
    "STARTPROPERTIES 3\n"
    "COPYRIGHT \"Public domain test font.\"\n"
    "FONT_ASCENT 5\n"
    "FONT_DESCENT 1\n"
    "ENDPROPERTIES\n"
    "CHARS 3\n"
    "STARTCHAR A\n"
    "ENCODING 65\n"
    "DWIDTH 4 0\n"
    "BBX 2 3 1 0\n"
    "BITMAP\n"
    "80\n"
    "40\n"
    "C0\n"
    "ENDCHAR\n"
    "STARTCHAR g\n"
    "ENCODING 103\n"
    "DWIDTH 4 0\n"
    "BBX 1 2 3 -1\n"
    "BITMAP\n"
    "80\n"
    "80\n"
    "ENDCHAR\n"
    "STARTCHAR unencoded\n"
    "ENCODING -1\n"
    "BBX 1 1 0 0\n"
    "BITMAP\n"
    "80\n"
    "ENDCHAR\n"
    "ENDFONT\n";

TEST(BdfReader, PlacesGlyphsInTheCellByTheirBoundingBox) {
  std::istringstream in(kTinyBdf);
  const fontgen::BdfFont f = fontgen::parse_bdf(in);
  EXPECT_EQ(f.name, "-Test-Tiny");
  EXPECT_EQ(f.copyright, "Public domain test font.");
  EXPECT_EQ(f.cell_width, 4);
  EXPECT_EQ(f.cell_height(), 6);
  EXPECT_EQ(f.baseline_row(), 4);
  ASSERT_EQ(f.glyphs.size(), 2u);
  EXPECT_EQ(ink_of(f.glyphs.at('A')), "....\n....\n.#..\n..#.\n.##.\n....\n");
  EXPECT_EQ(ink_of(f.glyphs.at('g')), "....\n....\n....\n....\n...#\n...#\n");
}

void expect_rejected(const std::string &text, const std::string &message) {
  std::istringstream in(text);
  try {
    fontgen::parse_bdf(in);
    ADD_FAILURE() << "accepted, expected: " << message;
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

std::string edited(const std::string &from, const std::string &to) {
  std::string text = kTinyBdf;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(BdfReader, RejectsBrokenInputNamingTheLine) {
  // 'A' has its BBX on line 13 and its bitmap rows on lines 15 to 17.
  expect_rejected(edited("BBX 2 3 1 0", "BBX 2 3 3 0"), "line 16: ink outside the character cell");
  expect_rejected(edited("BBX 2 3 1 0", "BBX 2 3 1 3"), "line 15: ink outside the character cell");
  expect_rejected(edited("80\n40\n", "80\nZ0\n"), "line 16: bitmap row is not hex");
  expect_rejected(edited("BBX 2 3 1 0\nBITMAP\n", "BITMAP\n"), "line 13: BITMAP without BBX");
  const std::string text = kTinyBdf;
  expect_rejected(text.substr(0, text.find("40\n")), "line 16: bitmap ends early");
  expect_rejected(text.substr(0, text.find("ENDCHAR")), "file ends inside a glyph");
  expect_rejected(edited("FONTBOUNDINGBOX 4 6 0 -1\n", ""), "glyph before FONTBOUNDINGBOX");
}

TEST(BdfReader, RejectsSizesBeyondAnyBitmapFontBeforeUsingThem) {
  // Sizes whose cell arithmetic overflows int or asks for gigabytes: each is
  // refused on its own line, before any cell is allocated.
  const struct {
    const char *from, *to, *message;
  } cases[] = {
      {"FONTBOUNDINGBOX 4 6 0 -1", "FONTBOUNDINGBOX 65536 13 0 -2", "line 3: bad FONTBOUNDINGBOX"},
      {"FONTBOUNDINGBOX 4 6 0 -1", "FONTBOUNDINGBOX 100000 13 0 -2", "line 3: bad FONTBOUNDINGBOX"},
      {"FONTBOUNDINGBOX 4 6 0 -1", "FONTBOUNDINGBOX 4 6 2147483647 -1", "line 3: bad FONTBOUNDINGBOX"},
      {"FONTBOUNDINGBOX 4 6 0 -1", "FONTBOUNDINGBOX 4 6 1021 -1", "line 10: character cell larger than"},
      {"FONTBOUNDINGBOX 4 6 0 -1", "FONTBOUNDINGBOX 99999999999999999999 6 0 -1", "bad FONTBOUNDINGBOX"},
      {"FONT_DESCENT 1", "FONT_DESCENT 65526", "line 7: bad FONT_DESCENT"},
      {"FONT_ASCENT 5", "FONT_ASCENT 100000", "line 6: bad FONT_ASCENT"},
      {"FONT_ASCENT 5", "FONT_ASCENT 1024", "line 10: character cell larger than"},
      {"FONT_ASCENT 5", "FONT_ASCENT -2147483648", "line 6: bad FONT_ASCENT"},
      {"BBX 2 3 1 0", "BBX 2 3 1 -2147483648", "line 13: bad BBX"},
      {"BBX 2 3 1 0", "BBX 2 70000 1 0", "line 13: bad BBX"},
      {"BBX 2 3 1 0", "BBX 2147483647 3 1 0", "line 13: bad BBX"},
      {"ENCODING 65", "ENCODING 4294967296", "line 11: bad ENCODING"},
      // A cell that changes after the first glyph (found by bdf_fuzz).
      {"STARTCHAR g\n", "FONT_ASCENT 6\nSTARTCHAR g\n", "line 19: FONT_ASCENT after the first glyph"},
      {"STARTCHAR g\n", "FONTBOUNDINGBOX 9 6 0 -1\nSTARTCHAR g\n",
       "line 19: FONTBOUNDINGBOX after the first glyph"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to);
    expect_rejected(edited(c.from, c.to), c.message);
  }
}

TEST(ColumnEncoding, PutsRowsIntoTheTwoBytesOfEachColumn) {
  Bitmap b(3, 12);
  b.set(0, 0);   // column 0, first byte, bit 7
  b.set(0, 7);   // column 0, first byte, bit 0
  b.set(1, 8);   // column 1, second byte, bit 7
  b.set(2, 11);  // column 2, second byte, bit 4
  const std::vector<std::uint8_t> want = {0x81, 0x00, 0x00, 0x80, 0x00, 0x10};
  EXPECT_EQ(fontgen::encode_columns(b), want);
  EXPECT_EQ(fontgen::decode_columns(want, 3, 12).px, b.px);
}

// Row moves, each source row to its target rows.
TEST(Fit, DropsOrRepeatsTheStretchRowAndShiftsTheRest) {
  fontgen::Fit drop{4, -1, 0, 0};
  EXPECT_EQ(drop.rows_of(3), std::vector<int>{3});
  EXPECT_TRUE(drop.rows_of(4).empty());
  EXPECT_EQ(drop.rows_of(5), std::vector<int>{4});
  EXPECT_EQ(drop.rows_of(12), std::vector<int>{11});

  fontgen::Fit repeat{4, 1, 1, 1};
  EXPECT_EQ(repeat.rows_of(0), std::vector<int>{1});
  EXPECT_EQ(repeat.rows_of(4), (std::vector<int>{5, 6}));
  EXPECT_EQ(repeat.rows_of(5), std::vector<int>{7});
  EXPECT_EQ(repeat.rows_of(13), std::vector<int>{15});
}

// A synthetic 6 x 13 source: every glyph a bar in column 0 over the digit
// rows 2..10, 'x' only over the lowercase rows 5..10, '_' in the last row.
fontgen::BdfFont bar_font() {
  fontgen::BdfFont f;
  f.name = "bars";
  f.ascent = 11;
  f.descent = 2;
  f.cell_width = 6;
  for (int code = 32; code <= 126; ++code) {
    Bitmap b(6, 13);
    if (code == 'x') {
      for (int y = 5; y <= 10; ++y) b.set(1, y);
    } else if (code == '_') {
      b.set(0, 12);
    } else {
      for (int y = 2; y <= 10; ++y) b.set(0, y);
    }
    f.glyphs[code] = b;
  }
  return f;
}

TEST(Fit, MatchesTheReferenceZeroOfEachFont) {
  const fontgen::BdfFont src = bar_font();
  std::ostringstream log;
  const fontgen::PanelFont small = fontgen::convert(src, "Font1206", 6, 12, log);
  // Digit rows 2..10 become 2..9 with row 4 dropped: 3f c0 in column 0.
  const std::vector<std::uint8_t> bar = {0x3f, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(small.glyphs['B' - 32], bar);
  EXPECT_EQ(small.glyphs['_' - 32], (std::vector<std::uint8_t>{0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (const auto &r : fontgen::reference_glyphs(6)) EXPECT_EQ(small.glyphs[r.ch - 32], r.bytes) << r.ch;
  EXPECT_NE(log.str().find("dropping 1 source row(s) at row 4"), std::string::npos) << log.str();

  // The 8 x 16 zero spans rows 3..13 from column 1: one row more, one right.
  const fontgen::PanelFont large = fontgen::convert(src, "Font1608", 8, 16, log);
  EXPECT_EQ(large.glyphs['B' - 32],
            (std::vector<std::uint8_t>{0, 0, 0x1f, 0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (const auto &r : fontgen::reference_glyphs(8)) EXPECT_EQ(large.glyphs[r.ch - 32], r.bytes) << r.ch;
}

TEST(Fit, RefusesInkThatWouldLeaveTheCell) {
  fontgen::BdfFont src = bar_font();
  src.glyphs['W'].set(5, 0);  // column 5 moves to column 6 of the 8 x 16 cell: fine
  std::ostringstream log;
  EXPECT_NO_THROW(fontgen::convert(src, "Font1608", 8, 16, log));
  src.glyphs['W'] = Bitmap(8, 13);
  src.glyphs['W'].set(7, 5);  // column 7 moves to column 8: outside
  EXPECT_THROW(fontgen::convert(src, "Font1608", 8, 16, log), std::runtime_error);
}

}  // namespace
