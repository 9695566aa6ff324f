// Text and icons at every position: drawn on a canvas, shown with partial
// updates on the virtual panel, and compared with the glyph tables read
// directly, so a glyph keeps its shape at every y (not only on X byte
// boundaries) and is clipped cleanly at the edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Display_Lib.h"
#include "tests/canvas/session_fixture.h"

namespace inkpanel::test {
namespace {

// Ink of a glyph straight from the library's tables: column by column, two
// bytes a column, bit 7 the top row.
bool table_ink(Font f, char ch, int col, int row) {
  const unsigned char *g = f == Font::F1206 ? Font1206[ch - ' '] : Font1608[ch - ' '];
  return (g[2 * col + row / 8] >> (7 - row % 8)) & 1u;
}

// The picture a string should give: each ink pixel of each cell, where it is on the canvas.
Canvas expected_text(int x, int y, const std::string &s, Font f, int scale = 1) {
  Canvas c;
  const int w = Canvas::glyph_width(f), h = Canvas::glyph_height(f);
  for (std::size_t k = 0; k < s.size(); ++k)
    for (int col = 0; col < w; ++col)
      for (int row = 0; row < h; ++row)
        if (table_ink(f, s[k], col, row))
          for (int i = 0; i < scale; ++i)
            for (int j = 0; j < scale; ++j)
              c.set_pixel(x + static_cast<int>(k) * w * scale + col * scale + i, y + row * scale + j);
  return c;
}

// A 16 x 16 icon in the driver's RAM image layout (16 lines of 2 bytes, 1 =
// white): a frame with a diagonal and a notch, no symmetry to hide a flip.
std::vector<std::uint8_t> icon() {
  std::vector<std::uint8_t> img(32, 0xFF);
  auto black = [&](int line_row, int px) {
    img[line_row * 2 + px / 8] &= static_cast<std::uint8_t>(~(0x80u >> (px % 8)));
  };
  for (int i = 0; i < 16; ++i) {
    black(0, i);
    black(i, 0);
    black(i, i);
  }
  for (int i = 0; i < 5; ++i) black(15, i);
  black(3, 12);
  return img;
}

Canvas expected_icon(int x, int y) {
  const auto img = icon();
  Canvas c;
  for (int row = 0; row < 16; ++row)
    for (int px = 0; px < 16; ++px)
      if (!((img[row * 2 + px / 8] >> (7 - px % 8)) & 1u)) c.set_pixel(x + row, y + px);
  return c;
}

class Positions : public PanelSession {
 protected:
  SessionOptions options() {
    SessionOptions o;
    o.busy_poll_ms = 10;
    o.full_every = 0;  // partial all the way: every step is a window
    return o;
  }
};

TEST_F(Positions, TextInBothFontsKeepsItsShapeAtEveryYAndNearBothEnds) {
  Session s(options());
  ASSERT_EQ(s.show(Canvas(), Update::Full), Error::Ok);
  const std::string text = "Rg";
  int shows = 0;
  for (Font f : {Font::F1206, Font::F1608}) {
    const int w = 2 * Canvas::glyph_width(f);
    for (int x : {-3, 0, 1, 117, 250 - w, 250 - w + 3}) {
      for (int y = 0; y <= 121; ++y) {
        Canvas c;
        EXPECT_EQ(c.text(x, y, text.c_str(), f), x + w);
        ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
        // A step can look like the one before (a glyph all but clipped away): then nothing is sent.
        shows += s.last_report().sent;
        const Canvas want = expected_text(x, y, text, f);
        ASSERT_EQ(differences(panel().shown(), want), 0)
            << "font " << static_cast<int>(f) << " at " << x << "," << y;
        ASSERT_EQ(s.last_report().done, Update::Partial);
      }
    }
  }
  EXPECT_EQ(frames(), static_cast<std::size_t>(shows) + 1);
  EXPECT_TRUE(panel().warnings().empty()) << warnings_text(panel());
  s.end();
  expect_asleep_at_end();
}

TEST_F(Positions, IconKeepsItsShapeAtEveryYAndNearBothEnds) {
  Session s(options());
  ASSERT_EQ(s.show(Canvas(), Update::Full), Error::Ok);
  const auto img = icon();
  for (int x : {-5, 0, 3, 120, 234, 240}) {
    for (int y = -4; y <= 121; ++y) {
      Canvas c;
      c.draw_ram_image(x, y, img.data(), 16, 16, Blend::BlackOnly);
      ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
      ASSERT_EQ(differences(panel().shown(), expected_icon(x, y)), 0) << "icon at " << x << "," << y;
    }
  }
  EXPECT_TRUE(panel().warnings().empty()) << warnings_text(panel());
  s.end();
  expect_asleep_at_end();
}

TEST(CanvasText, ScaleOpaqueBackgroundAndUnknownCodes) {
  Canvas c;
  EXPECT_EQ(c.text(10, 20, "Ab", Font::F1608, 3), 10 + 2 * 8 * 3);
  EXPECT_TRUE(c.same_picture(expected_text(10, 20, "Ab", Font::F1608, 3)));
  EXPECT_EQ(Canvas::text_width("Ab", Font::F1608, 3), 48);
  EXPECT_EQ(Canvas::text_width("abc", Font::F1206), 18);

  Canvas q, want;
  q.text(0, 0, "\x01", Font::F1206);
  want.text(0, 0, "?", Font::F1206);
  EXPECT_TRUE(q.same_picture(want));
  EXPECT_GT(black_pixels(q), 0);

  // White text with an opaque background: the whole cell is painted.
  Canvas o;
  o.fill(Color::Black);
  o.text(5, 5, "A", Font::F1206, 1, Color::White, Blend::Opaque);
  Canvas ink = expected_text(5, 5, "A", Font::F1206);
  for (int y = 0; y < 122; ++y)
    for (int x = 0; x < 250; ++x) {
      const bool in_cell = x >= 5 && x < 11 && y >= 5 && y < 17;
      const Color want_c = !in_cell                          ? Color::Black
                           : ink.pixel(x, y) == Color::Black ? Color::White
                                                             : Color::Black;
      ASSERT_EQ(o.pixel(x, y), want_c) << x << "," << y;
    }
}

TEST(CanvasText, RotatedTextRunsAlongTheTurnedCanvas) {
  Canvas r(Rotation::R90);
  r.text(3, 200, "Hi", Font::F1608);
  // Drawn into a canvas of the same rotation, the two agree pixel for pixel.
  Canvas want(Rotation::R90);
  const int w = 8, h = 16;
  for (int k = 0; k < 2; ++k)
    for (int col = 0; col < w; ++col)
      for (int row = 0; row < h; ++row)
        if (table_ink(Font::F1608, "Hi"[k], col, row)) want.set_pixel(3 + k * w + col, 200 + row);
  EXPECT_TRUE(r.same_picture(want));
  EXPECT_EQ(black_pixels(r), black_pixels(expected_text(0, 0, "Hi", Font::F1608)));
}

}  // namespace
}  // namespace inkpanel::test
