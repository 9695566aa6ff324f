// The drawing-target interface: primitives and text drawn onto targets of the
// test's own (a framebuffer, a recorder) give the canvas's pixels, and views
// (sub) draw in their own coordinates, clipped at their edges, at the
// canvas's and at every view they were made from. Built against the canvas
// target alone (no driver, no pins header): that it links is part of the test.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/draw_target.h"
#include "inkpanel/fonts.h"
#include "tests/canvas/targets.h"

namespace inkpanel::test {
namespace {

// A 16 x 16 icon in the driver's layout: a frame with a diagonal.
std::vector<std::uint8_t> icon() {
  std::vector<std::uint8_t> b(32, 0xFF);
  for (int row = 0; row < 16; ++row)
    for (int px = 0; px < 16; ++px)
      if (row == 0 || row == 15 || px == 0 || px == 15 || px == row)
        b[static_cast<std::size_t>(row * 2 + px / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (px % 8)));
  return b;
}

// One drawing, placed at (dx, dy) so it can be drawn shifted onto a canvas.
struct Op {
  const char *name;
  std::function<void(DrawTarget &, int dx, int dy)> draw;
};

const std::vector<Op> &ops() {
  static const std::vector<Op> list = [] {
    std::vector<Op> v;
    v.push_back({"line", [](DrawTarget &t, int dx, int dy) { t.line(dx + 3, dy + 2, dx + 200, dy + 100); }});
    v.push_back(
        {"steep line", [](DrawTarget &t, int dx, int dy) { t.line(dx + 10, dy + 118, dx + 14, dy - 5); }});
    v.push_back({"rect", [](DrawTarget &t, int dx, int dy) { t.rect(dx + 5, dy + 5, 60, 30); }});
    v.push_back({"fill_rect", [](DrawTarget &t, int dx, int dy) { t.fill_rect(dx - 10, dy + 20, 40, 300); }});
    v.push_back({"circle", [](DrawTarget &t, int dx, int dy) { t.circle(dx + 60, dy + 60, 45); }});
    v.push_back({"fill_circle", [](DrawTarget &t, int dx, int dy) { t.fill_circle(dx + 120, dy + 40, 50); }});
    v.push_back({"white over black", [](DrawTarget &t, int dx, int dy) {
                   t.fill_rect(dx, dy, 250, 122);
                   t.fill_circle(dx + 100, dy + 60, 30, Color::White);
                   t.line(dx + 90, dy + 60, dx + 110, dy + 60, Color::Black);
                 }});
    v.push_back({"text", [](DrawTarget &t, int dx, int dy) {
                   t.text(dx + 2, dy + 2, "Grüße, 21 °C → €", fonts::dejavu_sans_16);
                 }});
    v.push_back({"text opaque x3", [](DrawTarget &t, int dx, int dy) {
                   TextStyle st;
                   st.background = Blend::Opaque;
                   st.scale = 3;
                   t.text(dx + 10, dy + 30, "Ab", fonts::terminus_16, st);
                 }});
    v.push_back({"text_box right", [](DrawTarget &t, int dx, int dy) {
                   TextStyle st;
                   st.align = Align::Right;
                   t.text_box(dx + 20, dy + 10, 120, "wrapped at spaces within a box", fonts::dejavu_sans_12,
                              st);
                 }});
    v.push_back({"ram image", [](DrawTarget &t, int dx, int dy) {
                   const std::vector<std::uint8_t> i = icon();
                   t.draw_ram_image(dx + 30, dy + 40, i.data(), 16, 16, Blend::BlackOnly);
                   t.draw_ram_image(dx + 60, dy + 40, i.data(), 16, 16, Blend::Opaque);
                 }});
    v.push_back({"canvas", [](DrawTarget &t, int dx, int dy) {
                   Canvas src;
                   src.fill_circle(20, 20, 15);
                   src.text(5, 50, "src", fonts::dejavu_sans_mono_12);
                   t.draw(dx + 100, dy + 3, src, Blend::BlackOnly);
                 }});
    return v;
  }();
  return list;
}

TEST(DrawTarget, FramebufferAndRecorderGetTheCanvasPixelsInEveryRotation) {
  for (const Rotation r : {Rotation::R0, Rotation::R90}) {
    for (const Op &op : ops()) {
      Canvas canvas(r);
      Framebuffer fb(canvas.width(), canvas.height());
      Recorder rec(canvas.width(), canvas.height());
      op.draw(canvas, 0, 0);
      op.draw(fb, 0, 0);
      op.draw(rec, 0, 0);
      EXPECT_EQ(first_difference(canvas, fb, canvas.width(), canvas.height()), "")
          << op.name << ", rotation " << static_cast<int>(r);
      EXPECT_EQ(first_difference(canvas, rec, canvas.width(), canvas.height()), "")
          << op.name << ", rotation " << static_cast<int>(r);
      EXPECT_GT(rec.calls.size(), 0u) << op.name;
    }
  }
}

TEST(DrawTarget, RecorderSeesWhatEachPrimitiveAsksFor) {
  {
    Recorder r(20, 10);
    r.line(0, 0, 3, 0);
    ASSERT_EQ(r.calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(r.calls[static_cast<std::size_t>(i)].fill);
      EXPECT_EQ(r.calls[static_cast<std::size_t>(i)].x, i);
      EXPECT_EQ(r.calls[static_cast<std::size_t>(i)].y, 0);
    }
  }
  {
    // One fill_rect as asked; the interface's own fill_rect then sets its 20 pixels.
    Recorder r(20, 10);
    r.fill_rect(2, 3, 4, 5, Color::Black);
    ASSERT_GE(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].fill);
    EXPECT_EQ(r.calls[0].x, 2);
    EXPECT_EQ(r.calls[0].w, 4);
    EXPECT_EQ(r.calls[0].h, 5);
    EXPECT_EQ(r.pixel_calls(), 20);
  }
  {
    // A filled circle reaches the target as spans that lie on it, however far out it is drawn.
    Recorder r(30, 20);
    r.fill_circle(-40, 10, 55);
    r.fill_circle(25, 500, 495);
    int spans = 0;
    for (const Recorder::Call &k : r.calls) {
      if (!k.fill) continue;
      ++spans;
      EXPECT_GE(k.x, 0);
      EXPECT_GE(k.y, 0);
      EXPECT_GE(k.w, 1);
      EXPECT_EQ(k.h, 1);
      EXPECT_LE(k.x + k.w, 30);
      EXPECT_LT(k.y, 20);
    }
    EXPECT_GT(spans, 0);
  }
  {
    // Text: ink through set_pixel, all of it inside the measured box; the opaque
    // background comes as one rectangle a glyph.
    Recorder r(250, 122);
    TextStyle st;
    st.background = Blend::Opaque;
    const int x = 10, y = 20;
    r.text(x, y, "Hxj", fonts::dejavu_sans_16, st);
    const TextMetrics m = DrawTarget::measure("Hxj", fonts::dejavu_sans_16, st);
    const int baseline = y + fonts::dejavu_sans_16.ascent();
    int ink = 0, fills = 0;
    for (const Recorder::Call &k : r.calls) {
      if (k.fill) {
        fills += k.c == Color::White;
        continue;
      }
      if (k.c != Color::Black) continue;
      ++ink;
      EXPECT_GE(k.x, x + m.left);
      EXPECT_LT(k.x, x + m.left + m.width);
      EXPECT_GE(k.y, baseline - m.ascent);
      EXPECT_LT(k.y, baseline - m.ascent + m.height);
    }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(fills, 3);
  }
}

// A view made on a canvas, and the rectangle of the canvas it may draw into
// (half open, canvas coordinates).
struct ViewCase {
  const char *name;
  Rotation rotation;
  std::function<View(Canvas &)> make;
  int width, height;  // the view's own size
  int x0, y0, x1, y1;
};

const std::vector<ViewCase> &view_cases() {
  static const std::vector<ViewCase> list = {
      {"inside", Rotation::R0, [](Canvas &c) { return c.sub(10, 20, 100, 50); }, 100, 50, 10, 20, 110, 70},
      {"across the right and bottom edges", Rotation::R0, [](Canvas &c) { return c.sub(200, 100, 100, 100); },
       100, 100, 200, 100, 250, 122},
      {"above and left of the canvas", Rotation::R0, [](Canvas &c) { return c.sub(-30, -10, 60, 40); }, 60,
       40, 0, 0, 30, 30},
      {"nested, across the outer view's corner", Rotation::R0,
       [](Canvas &c) { return c.sub(10, 10, 100, 80).sub(50, 40, 100, 100); }, 100, 100, 60, 50, 110, 90},
      {"nested at a negative offset", Rotation::R0,
       [](Canvas &c) { return c.sub(50, 30, 100, 60).sub(-20, -10, 40, 30); }, 40, 30, 50, 30, 70, 50},
      {"three deep", Rotation::R0,
       [](Canvas &c) { return c.sub(5, 5, 200, 100).sub(10, 10, 150, 80).sub(100, 60, 100, 100); }, 100, 100,
       115, 75, 165, 95},
      {"empty", Rotation::R0, [](Canvas &c) { return c.sub(10, 10, 0, 5); }, 0, 5, 0, 0, 0, 0},
      {"far off the canvas", Rotation::R0, [](Canvas &c) { return c.sub(40000, -40000, 100000, 5); }, 32767,
       5, 0, 0, 0, 0},
      {"on a turned canvas", Rotation::R90, [](Canvas &c) { return c.sub(100, 240, 50, 50); }, 50, 50, 100,
       240, 122, 250},
  };
  return list;
}

TEST(DrawTargetView, DrawsInItsOwnCoordinatesClippedAtEveryEdge) {
  for (const ViewCase &vc : view_cases()) {
    for (const Op &op : ops()) {
      Canvas canvas(vc.rotation);
      View v = vc.make(canvas);
      EXPECT_EQ(v.width(), vc.width) << vc.name;
      EXPECT_EQ(v.height(), vc.height) << vc.name;
      op.draw(v, 0, 0);
      // The same drawing straight onto a canvas at the view's origin, cut to the clip.
      Canvas shifted(vc.rotation);
      op.draw(shifted, v.origin_x(), v.origin_y());
      Canvas expected(vc.rotation);
      for (int y = vc.y0; y < vc.y1; ++y)
        for (int x = vc.x0; x < vc.x1; ++x) expected.set_pixel(x, y, shifted.pixel(x, y));
      EXPECT_EQ(first_difference(canvas, expected, canvas.width(), canvas.height()), "")
          << op.name << " in the view " << vc.name;
    }
    // A filled view is exactly its rectangle on the canvas.
    Canvas canvas(vc.rotation);
    vc.make(canvas).fill(Color::Black);
    int black = 0, outside = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) {
        if (canvas.pixel(x, y) != Color::Black) continue;
        ++black;
        outside += x < vc.x0 || x >= vc.x1 || y < vc.y0 || y >= vc.y1;
      }
    EXPECT_EQ(black, (vc.x1 - vc.x0) * (vc.y1 - vc.y0)) << vc.name;
    EXPECT_EQ(outside, 0) << vc.name;
  }
}

TEST(DrawTargetView, LocalOriginAndTheEdgesOfANestedView) {
  Canvas c;
  View outer = c.sub(10, 10, 50, 40);
  View inner = outer.sub(40, 30, 30, 30);  // canvas (50, 40); only 10 x 10 of it inside `outer`
  EXPECT_EQ(inner.origin_x(), 50);
  EXPECT_EQ(inner.origin_y(), 40);
  inner.set_pixel(0, 0);
  inner.set_pixel(9, 9);
  inner.set_pixel(10, 0);   // past the outer view's right edge
  inner.set_pixel(0, 10);   // past its bottom edge
  inner.set_pixel(-1, 0);   // left of the inner view itself
  inner.set_pixel(29, 29);  // the inner view's corner, outside the outer one
  EXPECT_EQ(c.pixel(50, 40), Color::Black);
  EXPECT_EQ(c.pixel(59, 49), Color::Black);
  int black = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) black += c.pixel(x, y) == Color::Black;
  EXPECT_EQ(black, 2);
  // A view of a framebuffer of the program's own, through its fill_rect.
  Framebuffer fb(40, 30);
  View fv = fb.sub(30, 20, 20, 20);
  fv.fill_rect(-5, -5, 100, 100);
  EXPECT_EQ(fb.fills, 1);
  EXPECT_EQ(fb.pixel(30, 20), Color::Black);
  EXPECT_EQ(fb.pixel(39, 29), Color::Black);
  EXPECT_EQ(fb.pixel(29, 20), Color::White);
}

TEST(DrawTargetView, AViewOfAViewThroughTheInterfaceDrawsTheSamePixels) {
  for (const Op &op : ops()) {
    Canvas flat, chained;
    View direct = flat.sub(10, 10, 100, 80).sub(50, 40, 100, 100);
    View outer = chained.sub(10, 10, 100, 80);
    DrawTarget &t = outer;
    View inner = t.sub(50, 40, 100, 100);  // a view of `outer`, used while it lives
    op.draw(direct, 0, 0);
    op.draw(inner, 0, 0);
    EXPECT_EQ(first_difference(flat, chained, 250, 122), "") << op.name;
  }
}

// A target as large as an int allows: the primitives' sums must not overflow
// against its edges either (run under UBSan).
class Huge final : public DrawTarget {
 public:
  int width() const override { return INT_MAX; }
  int height() const override { return INT_MAX; }
  void set_pixel(int, int, Color) override { ++pixels; }
  long long pixels = 0;
};

TEST(DrawTarget, ATargetAsLargeAsAnIntAllowsDrawsWithoutOverflow) {
  for (const Op &op : ops()) {
    Huge h;
    op.draw(h, 0, 0);
    op.draw(h, 30000, 30000);  // near where coordinates are clamped
    View v = h.sub(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    op.draw(v, 0, 0);
    EXPECT_GT(h.pixels, 0) << op.name;
  }
}

TEST(DrawTargetView, ExtremeArgumentsNeitherOverflowNorDraw) {
  // Run under UBSan: no sum of offsets may overflow.
  Canvas c;
  View v = c.sub(INT_MAX, INT_MIN, INT_MAX, INT_MAX);
  EXPECT_EQ(v.width(), 32767);
  View w = v.sub(INT_MAX, INT_MAX, INT_MAX, INT_MAX).sub(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  for (View *t : {&v, &w}) {
    t->fill_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    t->line(INT_MIN, INT_MAX, INT_MAX, INT_MIN);
    t->fill_circle(INT_MAX, INT_MAX, INT_MAX);
    t->set_pixel(INT_MAX, INT_MAX);
    t->text(INT_MIN, INT_MAX, "x", fonts::terminus_16);
  }
  View neg = c.sub(0, 0, -5, INT_MIN);
  EXPECT_EQ(neg.width(), 0);
  EXPECT_EQ(neg.height(), 0);
  neg.fill(Color::Black);
  // Views that come back onto the canvas after huge offsets draw only what lies on it.
  View back = c.sub(-32767, -32767, 32767, 32767).sub(32767, 32767, 5, 5);
  back.fill(Color::Black);
  int black = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) black += c.pixel(x, y) == Color::Black;
  EXPECT_EQ(black, 0);  // (0, 0) .. (4, 4) lies past the outer view's last pixel (-1, -1)
}

}  // namespace
}  // namespace inkpanel::test
