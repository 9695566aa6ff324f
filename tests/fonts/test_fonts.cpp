// The two glyph tables as the panel shows them: fixed entries byte for byte,
// and the rest of each font drawn to the same digit height, baseline and
// spacing, so a line of text and the clock's digits read as one font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Display_Lib.h"

namespace {

struct Font {
  const char *name;
  const unsigned char *data;
  int cols;
  int rows;
  int bytes() const { return cols * 2; }
  const unsigned char *glyph(char ch) const { return data + (ch - 32) * bytes(); }
  bool ink(char ch, int x, int y) const { return (glyph(ch)[x * 2 + y / 8] >> (7 - y % 8)) & 1; }
};

void PrintTo(const Font &f, std::ostream *os) { *os << f.name; }

const Font kSmall{"Font1206", &Font1206[0][0], 6, 12};
const Font kLarge{"Font1608", &Font1608[0][0], 8, 16};

struct Extent {
  int left = 99, right = -1, top = 99, bottom = -1;
  bool empty() const { return right < 0; }
};

Extent extent(const Font &f, char ch) {
  Extent e;
  for (int x = 0; x < f.cols; ++x)
    for (int y = 0; y < f.rows; ++y)
      if (f.ink(ch, x, y)) {
        e.left = std::min(e.left, x);
        e.right = std::max(e.right, x);
        e.top = std::min(e.top, y);
        e.bottom = std::max(e.bottom, y);
      }
  return e;
}

std::string picture(const Font &f, char ch) {
  std::string s = std::string("'") + ch + "' in " + f.name + ":\n";
  for (int y = 0; y < f.rows; ++y) {
    for (int x = 0; x < f.cols; ++x) s += f.ink(ch, x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

class EachFont : public ::testing::TestWithParam<Font> {};

INSTANTIATE_TEST_SUITE_P(Both, EachFont, ::testing::Values(kSmall, kLarge),
                         [](const ::testing::TestParamInfo<Font> &p) { return std::string(p.param.name); });

TEST(FontTables, TablesHaveTheLibrarysShape) {
  EXPECT_EQ(sizeof Font1206, 1140u);
  EXPECT_EQ(sizeof Font1608, 1520u);
  EXPECT_EQ(sizeof Font1206[0], 12u);
  EXPECT_EQ(sizeof Font1608[0], 16u);
}

TEST(FontTables, FixedEntriesAreByteForByte) {
  struct Case {
    const Font &font;
    char ch;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {kSmall, ' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kSmall, '!', {0x00, 0x00, 0x00, 0x00, 0x3f, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kSmall, '0', {0x1f, 0x80, 0x20, 0x40, 0x20, 0x40, 0x20, 0x40, 0x1f, 0x80, 0x00, 0x00}},
      {kSmall, ':', {0x00, 0x00, 0x00, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kSmall, 'A', {0x00, 0x40, 0x07, 0xc0, 0x39, 0x00, 0x0f, 0x00, 0x01, 0xc0, 0x00, 0x40}},
      {kLarge,
       ' ',
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kLarge,
       '!',
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f, 0xcc, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kLarge,
       '0',
       {0x00, 0x00, 0x07, 0xf0, 0x08, 0x08, 0x10, 0x04, 0x10, 0x04, 0x08, 0x08, 0x07, 0xf0, 0x00, 0x00}},
      {kLarge,
       ':',
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0c, 0x03, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kLarge,
       'A',
       {0x00, 0x04, 0x00, 0x3c, 0x03, 0xc4, 0x1c, 0x40, 0x07, 0x40, 0x00, 0xe4, 0x00, 0x1c, 0x00, 0x04}},
  };
  for (const auto &c : cases) {
    const std::vector<unsigned char> got(c.font.glyph(c.ch), c.font.glyph(c.ch) + c.font.bytes());
    EXPECT_EQ(got, c.bytes) << picture(c.font, c.ch);
  }
}

// The 12-row font has no rows 12 to 15: its second bytes use bits 7..4 only.
TEST(FontTables, SmallFontStaysInTwelveRows) {
  for (int g = 0; g < 95; ++g)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(Font1206[g][x * 2 + 1] & 0x0f, 0) << picture(kSmall, static_cast<char>(32 + g));
}

TEST_P(EachFont, EveryGlyphButSpaceHasInk) {
  const Font &f = GetParam();
  for (char ch = 33; ch <= 126; ++ch) EXPECT_FALSE(extent(f, ch).empty()) << "'" << ch << "' is blank";
}

// The clock face sets digits cell against cell: each keeps the zero's height
// and baseline and stays inside the zero's columns, leaving its blank columns
// as the gap between digits.
TEST_P(EachFont, DigitsMatchTheZero) {
  const Font &f = GetParam();
  const Extent zero = extent(f, '0');
  for (char ch = '1'; ch <= '9'; ++ch) {
    const Extent e = extent(f, ch);
    EXPECT_EQ(e.top, zero.top) << picture(f, ch);
    EXPECT_EQ(e.bottom, zero.bottom) << picture(f, ch);
    EXPECT_GE(e.left, zero.left) << picture(f, ch);
    EXPECT_LE(e.right, zero.right) << picture(f, ch);
  }
}

// Capitals stand as tall as the digits on the same baseline; 'Q' may hang
// its tail below it.
TEST_P(EachFont, CapitalsShareTheDigitHeightAndBaseline) {
  const Font &f = GetParam();
  const Extent zero = extent(f, '0');
  for (char ch = 'A'; ch <= 'Z'; ++ch) {
    const Extent e = extent(f, ch);
    EXPECT_EQ(e.top, zero.top) << picture(f, ch);
    if (ch == 'Q') {
      EXPECT_GE(e.bottom, zero.bottom) << picture(f, ch);
    } else {
      EXPECT_EQ(e.bottom, zero.bottom) << picture(f, ch);
    }
  }
}

// Lowercase letters: one x-height below the capitals' top, the same
// baseline, descenders below it and ascenders above the x-height; stops sit
// on the baseline or hang below it.
TEST_P(EachFont, LowercaseSharesXHeightAndBaseline) {
  const Font &f = GetParam();
  const Extent zero = extent(f, '0');
  const int x_top = extent(f, 'x').top;
  EXPECT_GT(x_top, zero.top + 1);
  for (char ch : std::string("acemnorsuvwxz")) {
    EXPECT_EQ(extent(f, ch).top, x_top) << picture(f, ch);
    EXPECT_EQ(extent(f, ch).bottom, zero.bottom) << picture(f, ch);
  }
  for (char ch : std::string("gjpqy")) EXPECT_GT(extent(f, ch).bottom, zero.bottom) << picture(f, ch);
  for (char ch : std::string("bdhkl")) {
    EXPECT_LT(extent(f, ch).top, x_top) << picture(f, ch);
    EXPECT_EQ(extent(f, ch).bottom, zero.bottom) << picture(f, ch);
  }
  for (char ch : std::string(".,;!?")) EXPECT_GE(extent(f, ch).bottom, zero.bottom) << picture(f, ch);
}

// Full stop, comma and semicolon carry the colon's dots, so "12:30." and
// "a; b" have one weight of dot: '.' is the colon's lower dot, ';' its upper
// dot over a comma, and the comma a full stop with a tail below the baseline.
TEST_P(EachFont, StopsUseTheColonsDots) {
  const Font &f = GetParam();
  const Extent zero = extent(f, '0');
  const int split = (extent(f, ':').top + extent(f, ':').bottom) / 2;
  for (int x = 0; x < f.cols; ++x)
    for (int y = 0; y < f.rows; ++y) {
      const bool colon = f.ink(':', x, y);
      if (y > split) {
        EXPECT_EQ(f.ink('.', x, y), colon) << picture(f, '.');
        EXPECT_TRUE(!colon || f.ink(',', x, y)) << picture(f, ',');
        EXPECT_EQ(f.ink(';', x, y), f.ink(',', x, y)) << picture(f, ';');
      } else {
        EXPECT_FALSE(f.ink('.', x, y)) << picture(f, '.');
        EXPECT_FALSE(f.ink(',', x, y)) << picture(f, ',');
        EXPECT_EQ(f.ink(';', x, y), colon) << picture(f, ';');
      }
    }
  EXPECT_EQ(extent(f, '.').bottom, zero.bottom);
  EXPECT_GT(extent(f, ',').bottom, zero.bottom);
}

// Lines of text set in adjacent cells keep a gap: no glyph, not even '|' or
// the brackets, reaches the top row of its cell.
TEST_P(EachFont, TopRowOfTheCellStaysBlank) {
  const Font &f = GetParam();
  for (char ch = 33; ch <= 126; ++ch) EXPECT_GT(extent(f, ch).top, 0) << picture(f, ch);
}

// One-pixel strokes, as in the fixed entries, whose heaviest marks are the
// 2 x 2 dots of the large font: no solid block 3 wide and 2 tall anywhere. A
// bold source, or a horizontal bar doubled when the height was fitted, shows
// up as one. (2 wide and 3 tall does occur: the point of the large 'V'.)
bool solid(const Font &f, char ch, int x0, int y0, int w, int h) {
  for (int x = x0; x < x0 + w; ++x)
    for (int y = y0; y < y0 + h; ++y)
      if (x >= f.cols || y >= f.rows || !f.ink(ch, x, y)) return false;
  return true;
}

TEST_P(EachFont, StrokesAreOnePixelWide) {
  const Font &f = GetParam();
  for (char ch = 33; ch <= 126; ++ch)
    for (int x = 0; x < f.cols; ++x)
      for (int y = 0; y < f.rows; ++y)
        EXPECT_FALSE(solid(f, ch, x, y, 3, 2)) << "3 x 2 block at " << x << "," << y << "\n"
                                               << picture(f, ch);
}

}  // namespace
