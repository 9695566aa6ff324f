// Canvas primitives against small pictures drawn by hand, the landscape
// mapping onto the controller's RAM image, rotation of a marked corner.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/session.h"
#include "tests/canvas/picture.h"
#include "tests/canvas/targets.h"

namespace inkpanel::test {
namespace {

TEST(CanvasLayout, LandscapePixelIsPanelLine249MinusXAndPanelXY) {
  // (x, y) -> RAM image byte (x * 16 + y / 8), bit 7 - y % 8; image row x is line 249 - x.
  struct Case {
    int x, y;
    std::size_t byte;
    std::uint8_t value;
  };
  const Case cases[] = {
      {0, 0, 0, 0x7F},
      {0, 7, 0, 0xFE},
      {0, 8, 1, 0x7F},
      {1, 0, 16, 0x7F},
      {249, 121, 3999, 0xBF},
      {249, 120, 3999, 0x7F},
      {100, 61, 100 * 16 + 7, 0xFB},
  };
  for (const auto &c : cases) {
    Canvas canvas;
    canvas.set_pixel(c.x, c.y);
    for (std::size_t i = 0; i < Canvas::kImageBytes; ++i)
      ASSERT_EQ(canvas.ram_image()[i], i == c.byte ? c.value : 0xFF) << c.x << "," << c.y << " byte " << i;
    EXPECT_EQ(canvas.panel_pixel(c.y, 249 - c.x), Color::Black);
    EXPECT_EQ(black_pixels(canvas), 1);
  }
}

TEST(CanvasLayout, OutsideIsClippedAndReadsWhite) {
  Canvas c;
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {250, 0}, {0, 122}, {-5, 300}})
    c.set_pixel(x, y);
  EXPECT_EQ(black_pixels(c), 0);
  EXPECT_EQ(c.pixel(-1, 5), Color::White);
  c.fill(Color::Black);
  EXPECT_EQ(c.pixel(250, 5), Color::White);
  EXPECT_EQ(c.pixel(249, 121), Color::Black);
}

TEST(CanvasLayout, RamImageRoundTripsAndInvertFlipsEveryPixel) {
  Canvas a;
  a.line(0, 0, 249, 121);
  std::vector<std::uint8_t> image(Canvas::kImageBytes);
  a.store_ram_image(image.data());
  Canvas b(Rotation::R90);
  b.load_ram_image(image.data());
  EXPECT_TRUE(a.same_picture(b));
  const int black = black_pixels(a);
  a.invert();
  EXPECT_EQ(black_pixels(a), 250 * 122 - black);
  EXPECT_FALSE(a.same_picture(b));
}

// A marked corner: the canvas's own (0, 0) and a pixel beside it at (2, 0),
// then where they land in landscape and on the panel for each rotation.
TEST(CanvasRotation, MarkedCornerLandsWhereTheTurnPutsIt) {
  struct Case {
    Rotation r;
    int width, height;
    int origin_lx, origin_ly;  // landscape position of canvas (0, 0)
    int next_lx, next_ly;      // landscape position of canvas (2, 0)
  };
  const Case cases[] = {
      {Rotation::R0, 250, 122, 0, 0, 2, 0},
      {Rotation::R90, 122, 250, 0, 121, 0, 119},  // panel turned clockwise: landscape bottom-left on top
      {Rotation::R180, 250, 122, 249, 121, 247, 121},
      {Rotation::R270, 122, 250, 249, 0, 249, 2},
  };
  for (const auto &c : cases) {
    Canvas canvas(c.r);
    EXPECT_EQ(canvas.width(), c.width);
    EXPECT_EQ(canvas.height(), c.height);
    canvas.set_pixel(0, 0);
    canvas.set_pixel(2, 0);
    canvas.set_pixel(c.width - 1, c.height - 1);  // the far corner too
    Canvas landscape;
    landscape.load_ram_image(canvas.ram_image());
    EXPECT_EQ(black_pixels(landscape), 3);
    EXPECT_EQ(landscape.pixel(c.origin_lx, c.origin_ly), Color::Black) << static_cast<int>(c.r);
    EXPECT_EQ(landscape.pixel(c.next_lx, c.next_ly), Color::Black) << static_cast<int>(c.r);
    EXPECT_EQ(landscape.pixel(249 - c.origin_lx, 121 - c.origin_ly), Color::Black) << static_cast<int>(c.r);
    // Turning the coordinate system keeps the picture.
    canvas.set_rotation(Rotation::R0);
    EXPECT_TRUE(canvas.same_picture(landscape));
  }
}

TEST(CanvasLines, ShallowAndSteepLinesByHand) {
  Canvas c;
  c.line(0, 0, 6, 2);
  EXPECT_EQ(region(c, 0, 0, 7, 3), rows({"##.....", "..###..", ".....##"}));
  Canvas d;
  d.line(1, 5, 0, 0);  // steep, drawn upwards and to the left
  EXPECT_EQ(region(d, 0, 0, 2, 6), rows({"#.", "#.", "#.", ".#", ".#", ".#"}));
  Canvas e;
  e.line(3, 3, 3, 3);
  EXPECT_EQ(black_pixels(e), 1);
}

// One line into each of the eight octants from a centre: the end points are
// set, there is one pixel per step along the longer axis, each within half a
// pixel of the ideal line, and nothing else is drawn.
TEST(CanvasLines, EveryOctantStepsOncePerMajorPixelAndHugsTheIdealLine) {
  const int cx = 60, cy = 60;
  const std::pair<int, int> ends[] = {{17, 5},   {5, 17},   {-5, 17}, {-17, 5},
                                      {-17, -5}, {-5, -17}, {5, -17}, {17, -5}};
  for (auto [dx, dy] : ends) {
    Canvas c;
    c.line(cx, cy, cx + dx, cy + dy);
    const int major = std::max(std::abs(dx), std::abs(dy));
    EXPECT_EQ(black_pixels(c), major + 1) << dx << "," << dy;
    EXPECT_EQ(c.pixel(cx, cy), Color::Black);
    EXPECT_EQ(c.pixel(cx + dx, cy + dy), Color::Black);
    for (int k = 0; k <= major; ++k) {
      // The pixel at step k along the major axis, and the ideal minor coordinate.
      const bool x_major = std::abs(dx) >= std::abs(dy);
      const int a = (x_major ? (dx > 0 ? k : -k) : (dy > 0 ? k : -k));
      const double ideal = (x_major ? static_cast<double>(dy) * a / dx : static_cast<double>(dx) * a / dy);
      int found = 0;
      for (int m = -20; m <= 20; ++m) {
        const int x = cx + (x_major ? a : m), y = cy + (x_major ? m : a);
        if (c.pixel(x, y) == Color::Black) {
          ++found;
          EXPECT_LE(std::fabs(m - ideal), 0.5) << dx << "," << dy << " step " << k;
        }
      }
      EXPECT_EQ(found, 1) << dx << "," << dy << " step " << k;
    }
  }
}

TEST(CanvasShapes, CirclesByHand) {
  Canvas c;
  c.circle(3, 3, 3);
  EXPECT_EQ(region(c, 0, 0, 7, 7),
            rows({"..###..", ".#...#.", "#.....#", "#.....#", "#.....#", ".#...#.", "..###.."}));
  Canvas d;
  d.circle(2, 2, 2);
  EXPECT_EQ(region(d, 0, 0, 5, 5), rows({".###.", "#...#", "#...#", "#...#", ".###."}));
  Canvas f;
  f.fill_circle(3, 3, 3);
  EXPECT_EQ(region(f, 0, 0, 7, 7),
            rows({"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}));
  Canvas z;
  z.circle(5, 5, 0);
  z.circle(5, 5, -1);
  EXPECT_EQ(black_pixels(z), 1);
}

TEST(CanvasShapes, RectanglesOutlinedFilledAndClipped) {
  Canvas c;
  c.rect(1, 1, 4, 3);
  EXPECT_EQ(region(c, 0, 0, 6, 5), rows({"......", ".####.", ".#..#.", ".####.", "......"}));
  Canvas f;
  f.fill_rect(1, 1, 3, 2);
  f.fill_rect(2, 1, 1, 1, Color::White);
  EXPECT_EQ(region(f, 0, 0, 5, 4), rows({".....", ".#.#.", ".###.", "....."}));
  Canvas e;
  e.fill_rect(-2, -2, 4, 3);      // only (0..1, 0) is on the canvas
  e.fill_rect(248, 120, 10, 10);  // the far corner, 2 x 2
  e.rect(0, 0, 0, 5);             // empty
  EXPECT_EQ(black_pixels(e), 2 + 4);
  EXPECT_EQ(region(e, 0, 0, 3, 2), rows({"##.", "..."}));
  Canvas all;
  all.fill_rect(0, 0, 250, 122);
  EXPECT_EQ(black_pixels(all), 250 * 122);
}

TEST(CanvasDraw, RamImageIconAndCanvasAtAnyPositionOpaqueOrBlackOnly) {
  // A 3-line, 10-pixel RAM image: row 0 (highest line, leftmost column) has
  // pixels 0 and 9 black, row 1 all black, row 2 all white.
  const std::uint8_t icon[] = {0x7F, 0xBF, 0x00, 0x00, 0xFF, 0xFF};
  Canvas c;
  c.fill_rect(0, 0, 10, 12);
  c.draw_ram_image(1, 1, icon, 10, 3, Blend::Opaque);
  EXPECT_EQ(region(c, 0, 0, 5, 12), rows({"#####", "###.#", "#.#.#", "#.#.#", "#.#.#", "#.#.#", "#.#.#",
                                          "#.#.#", "#.#.#", "#.#.#", "###.#", "#####"}));
  Canvas b;
  b.draw_ram_image(-1, 118, icon, 10, 3, Blend::BlackOnly);  // clipped: row 1, pixels 0..3 only
  EXPECT_EQ(black_pixels(b), 4);
  EXPECT_EQ(b.pixel(0, 118), Color::Black);

  Canvas src(Rotation::R90);  // 122 x 250
  src.set_pixel(0, 0);
  src.set_pixel(1, 2);
  Canvas dst;
  dst.fill(Color::Black);
  dst.draw(10, 20, src, Blend::BlackOnly);
  EXPECT_EQ(black_pixels(dst), 250 * 122);
  Canvas dst2;
  dst2.draw(100, 50, src, Blend::Opaque);
  EXPECT_EQ(black_pixels(dst2), 2);
  EXPECT_EQ(dst2.pixel(100, 50), Color::Black);
  EXPECT_EQ(dst2.pixel(101, 52), Color::Black);
}

// Any int is a valid argument: far-off coordinates clip (no overflow, no
// endless loop), absurd sizes and scales stop at the edge.
TEST(CanvasLimits, ExtremeArgumentsClipAtTheEdges) {
  const int big = 2147483647, small = -2147483647 - 1;
  Canvas c;
  c.line(small, 0, big, 0);
  EXPECT_EQ(region(c, 0, 0, 250, 1), std::string(250, '#') + "\n");
  EXPECT_EQ(black_pixels(c), 250);
  Canvas r;
  r.rect(-1, -1, big, big);  // only the top and left sides are off the canvas
  EXPECT_EQ(black_pixels(r), 0);
  r.rect(0, 0, big, big);
  EXPECT_EQ(black_pixels(r), 250 + 121);  // top row and left column; the others are far away
  Canvas f;
  f.fill_rect(small, small, big, big);
  EXPECT_EQ(black_pixels(f), 0);
  f.fill_rect(-5, -5, big, big);
  EXPECT_EQ(black_pixels(f), 250 * 122);
  Canvas o;
  o.circle(0, 0, big);
  o.fill_circle(small, small, big);
  EXPECT_EQ(black_pixels(o), 0);
  Canvas t;
  EXPECT_EQ(t.text(small, small, "AB", Font::F1608, big), -32767 + 2 * 8 * 255);
  EXPECT_EQ(t.text(big, 0, "AB", Font::F1206), 32767 + 12);
  EXPECT_EQ(black_pixels(t), 0);
  const std::vector<std::uint8_t> black(32, 0x00);  // 16 x 16, all black
  Canvas d;
  d.draw_ram_image(248, 120, black.data(), 16, 16, Blend::Opaque);
  EXPECT_EQ(black_pixels(d), 4);
}

}  // namespace
}  // namespace inkpanel::test

namespace inkpanel::test {
namespace {

// The library's two fonts (compiled with the driver) draw onto any target as
// onto the canvas, and into a view at its own origin.
TEST(CanvasLibraryFonts, DrawOntoAnyTargetAndIntoViews) {
  for (const Font f : {Font::F1206, Font::F1608}) {
    Canvas canvas;
    Recorder rec(250, 122);
    canvas.text(3, 4,
                "Hi 21 \xc2\xb0"
                "C",
                f, 2, Color::Black, Blend::Opaque);
    rec.text(3, 4,
             "Hi 21 \xc2\xb0"
             "C",
             f, 2, Color::Black, Blend::Opaque);
    EXPECT_EQ(first_difference(canvas, rec, 250, 122), "");
    EXPECT_GT(rec.pixel_calls(), 0);

    Canvas via_view;
    View v = via_view.sub(100, 50, 30, 20);
    v.text(-3, -2, "Wq", f);
    Canvas expected;
    Canvas shifted;
    shifted.text(97, 48, "Wq", f);
    for (int y = 50; y < 70; ++y)
      for (int x = 100; x < 130; ++x) expected.set_pixel(x, y, shifted.pixel(x, y));
    EXPECT_TRUE(expected.same_picture(via_view)) << first_difference(expected, via_view, 250, 122);
    EXPECT_GT(black_pixels(via_view), 10);
  }
}

// The name tables the command and Python read (the turns by degrees, the
// updates by name, the built-in fonts by size): every entry reads back to its
// value and its value to it, each value is named once, and what is near a
// name but not it is refused.
TEST(NameTables, EveryEntryReadsBackAndNearMissesAreRefused) {
  struct Turn {
    int degrees;
    Rotation r;
    int width;  // of a canvas in that turn
  };
  const Turn turns[] = {{0, Rotation::R0, 250},
                        {90, Rotation::R90, 122},
                        {180, Rotation::R180, 250},
                        {270, Rotation::R270, 122}};
  ASSERT_EQ(std::size(kRotationDegrees), std::size(turns));
  for (std::size_t i = 0; i < std::size(turns); ++i) {
    const Turn &t = turns[i];
    EXPECT_EQ(kRotationDegrees[i].degrees, t.degrees) << "offered in this order";
    EXPECT_EQ(rotation_from_degrees(t.degrees), t.r) << t.degrees;
    EXPECT_EQ(degrees_of(t.r), t.degrees) << t.degrees;
    EXPECT_EQ(Canvas(t.r).width(), t.width) << t.degrees;
  }
  for (const int near : {-90, -1, 1, 45, 89, 91, 269, 271, 360, 450, 900, INT_MIN, INT_MAX})
    EXPECT_FALSE(rotation_from_degrees(near)) << near;

  struct Named {
    const char *name;
    Update u;
  };
  const Named updates[] = {{"auto", Update::Auto}, {"full", Update::Full}, {"partial", Update::Partial}};
  ASSERT_EQ(std::size(kUpdateNames), std::size(updates));
  for (std::size_t i = 0; i < std::size(updates); ++i) {
    const Named &n = updates[i];
    EXPECT_STREQ(kUpdateNames[i].name, n.name) << "offered in this order";
    EXPECT_EQ(update_from_name(n.name), n.u) << n.name;
    EXPECT_STREQ(update_name(n.u), n.name);
  }
  for (const char *near : {"", "Auto", "FULL", "full ", " partial", "partia", "partials", "fast", "auto\n"})
    EXPECT_FALSE(update_from_name(near)) << "'" << near << "'";
  EXPECT_FALSE(update_from_name(std::string_view("full\0", 5))) << "a NUL after the name";

  struct Sized {
    int size;
    Font f;
    const BitmapFont &font;
    int cell_width;
  };
  const Sized sizes[] = {{12, Font::F1206, font_1206, 6}, {16, Font::F1608, font_1608, 8}};
  ASSERT_EQ(std::size(kFontSizes), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const Sized &s = sizes[i];
    EXPECT_EQ(kFontSizes[i].size, s.size) << "offered in this order";
    EXPECT_EQ(kFontSizes[i].cell_width, s.cell_width) << s.size;
    EXPECT_EQ(font_from_size(s.size), s.f) << s.size;
    // The table's cells are the font's own.
    EXPECT_EQ(&Canvas::font_of(s.f), &s.font) << s.size;
    EXPECT_EQ(s.font.data().cell_width, s.cell_width) << s.size;
    EXPECT_EQ(s.font.data().cell_height, s.size) << s.size;
    EXPECT_EQ(Canvas::glyph_width(s.f), s.cell_width) << s.size;
    EXPECT_EQ(Canvas::glyph_height(s.f), s.size) << s.size;
  }
  for (const int near : {0, -12, 6, 8, 11, 13, 14, 15, 17, 24, 1206, 1608, INT_MIN})
    EXPECT_FALSE(font_from_size(near)) << near;
}

}  // namespace
}  // namespace inkpanel::test
