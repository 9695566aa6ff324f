// Drawing targets: what the primitives and the text layout draw onto. A
// target knows its size and how to set a pixel (and, if it can do better
// than pixel by pixel, how to fill a rectangle); the lines, rectangles,
// circles, pictures and text are drawn by this layer on top of that. The
// canvas is one target, a view of a part of another target (sub()) is
// another, and a program's own framebuffer or a test's recorder can be one.
//
// No heap, no exceptions, no RTTI: a target is an ordinary object with a
// small table of virtual functions, the same on the STM32 and on Linux.
// Calls never fail; what falls outside a target is clipped. Any int is a
// valid coordinate: values beyond +-32767 are taken as +-32767, text scales
// as 1..255.
#ifndef INKPANEL_DRAW_TARGET_H
#define INKPANEL_DRAW_TARGET_H

#include <cstdint>
#include <optional>

#include "inkpanel/font.h"

namespace inkpanel {

enum class Color : std::uint8_t { Black = 0, White = 1 };

// The two built-in fonts of the display library (Inc/Display_Lib.h).
enum class Font : std::uint8_t {
  F1206,  // Font1206: 6 x 12 cells
  F1608,  // Font1608: 8 x 16 cells
};

// The built-in fonts by their size in pixels, the height of their cells: the
// inkpanel command's --size and the Python module's font= take these, and
// each words its own messages about them.
struct FontSize {
  Font font;
  int size;        // cell height, pixels
  int cell_width;  // pixels
};
inline constexpr FontSize kFontSizes[] = {
    {Font::F1206, 12, 6},
    {Font::F1608, 16, 8},
};

// The built-in font of `size` pixels; none for any other size.
constexpr std::optional<Font> font_from_size(int size) {
  for (const FontSize &t : kFontSizes)
    if (t.size == size) return t.font;
  return std::nullopt;
}

// How a picture drawn onto a target treats its white pixels.
enum class Blend : std::uint8_t {
  Opaque,     // every pixel of the source is copied, white too
  BlackOnly,  // only black pixels are drawn; white ones leave the target as it is
};

// How the lines of a text sit against x (or within a box's width).
enum class Align : std::uint8_t { Left, Centre, Right };

// What the y of a text names: the top of its first line (the font's ascent
// above the baseline) or the first line's baseline.
enum class Anchor : std::uint8_t { Top, Baseline };

// How a text is drawn. Ink pixels get `color`; with Blend::Opaque each
// glyph's cell (its advance by the line's height) gets the other colour
// first. Glyphs are scaled by a whole factor (1..255). Lines are the font's
// line height apart, plus line_spacing pixels (which may be negative).
struct TextStyle {
  Color color = Color::Black;
  Blend background = Blend::BlackOnly;
  int scale = 1;
  int line_spacing = 0;
  Align align = Align::Left;
};

// The box a text takes, relative to the x it is drawn at and its first
// baseline: every ink pixel lies in columns x + left .. x + left + width - 1
// and in rows baseline - ascent .. baseline - ascent + height - 1. ascent and
// descent are the font's, or more where a glyph's ink reaches further (an
// accent above a capital); advance is the widest line's pen advance.
struct TextMetrics {
  int left = 0;
  int width = 0;
  int ascent = 0;
  int descent = 0;
  int height = 0;
  int lines = 0;
  int advance = 0;
};

class Canvas;
class View;

// Anything that can set a pixel in a width() x height() rectangle of its own
// coordinates, (0, 0) at the top left. A target of one's own implements
// width, height and set_pixel (dropping what lies outside), and fill_rect
// where it has a faster way; everything else comes with the interface.
class DrawTarget {
 public:
  virtual int width() const = 0;
  virtual int height() const = 0;
  // One pixel; outside the target it is dropped.
  virtual void set_pixel(int x, int y, Color c = Color::Black) = 0;
  // w x h pixels with the top-left corner at (x, y), clipped to the target;
  // w or h <= 0 draws nothing. This one sets them pixel by pixel.
  virtual void fill_rect(int x, int y, int w, int h, Color c = Color::Black);
  // A view of w x h pixels of this target with its (0, 0) at (x, y): drawing
  // into it uses its own coordinates and is clipped at its edges (and at this
  // target's). The view draws into this target: it must not outlive it.
  // (Not virtual, so an image that makes no view carries none of its code.)
  View sub(int x, int y, int w, int h);

  bool in_bounds(int x, int y) const { return x >= 0 && y >= 0 && x < width() && y < height(); }
  void fill(Color c) { fill_rect(0, 0, width(), height(), c); }

  // Straight line, both end points included (Bresenham).
  void line(int x0, int y0, int x1, int y1, Color c = Color::Black);
  // Outline of w x h pixels with its top-left corner at (x, y); w or h <= 0 draws nothing.
  void rect(int x, int y, int w, int h, Color c = Color::Black);
  // Circle of radius r around (cx, cy) (midpoint algorithm); r 0 is one pixel, r < 0 nothing.
  void circle(int cx, int cy, int r, Color c = Color::Black);
  void fill_circle(int cx, int cy, int r, Color c = Color::Black);

  // Text with its cell's top-left corner at (x, y), glyphs scaled by a whole
  // factor (scale < 1 counts as 1). Ink pixels get c; with an opaque background
  // the rest of each cell gets the other colour. The text is UTF-8 in the
  // library's font with its supplement (Canvas::font_of); what neither has
  // draws '?', '\n' starts a line below. Returns the x just after the last cell.
  int text(int x, int y, const char *s, Font f = Font::F1608, int scale = 1, Color c = Color::Black,
           Blend background = Blend::BlackOnly);
  // UTF-8 text in any font: lines split at '\n', each aligned against x by
  // style.align (left: starts at x, centre: centred on x, right: ends at x).
  // A code point the font lacks, and each invalid piece of UTF-8, draws the
  // font's replacement glyph. Returns the pen's x after the last line.
  int text(int x, int y, const char *s, const GlyphSource &font, const TextStyle &style = {},
           Anchor anchor = Anchor::Top);
  // The same, wrapped at spaces to lines of at most `width` pixels (a word
  // wider than that is broken between glyphs) and aligned within x .. x +
  // width - 1. Returns the height the lines take.
  int text_box(int x, int y, int width, const char *s, const GlyphSource &font, const TextStyle &style = {},
               Anchor anchor = Anchor::Top);
  // Where text() / text_box() (wrap_width > 0) would put ink: see TextMetrics.
  static TextMetrics measure(const char *s, const GlyphSource &font, const TextStyle &style = {},
                             int wrap_width = 0);

  // A RAM image in the driver's layout (as Dis_Drawing and EPD_Dis_Part take
  // it): `lines` rows, the first row the highest line, ceil(x_pixels / 8)
  // bytes a row, bit 7 of byte k panel X 8k, 1 = white. Row i, pixel j lands
  // on (x + i, y + j): so on a landscape canvas a 16-line, 16-pixel icon
  // appears as in a landscape picture, and turns with the canvas.
  void draw_ram_image(int x, int y, const std::uint8_t *image, int x_pixels, int lines,
                      Blend blend = Blend::Opaque);
  // A canvas in its own coordinates: src (i, j) lands on (x + i, y + j).
  void draw(int x, int y, const Canvas &src, Blend blend = Blend::Opaque);

 protected:
  DrawTarget() = default;
  DrawTarget(const DrawTarget &) = default;
  DrawTarget &operator=(const DrawTarget &) = default;
  // Not deleted through the interface (there is no heap to delete from).
  ~DrawTarget() = default;
};

// A part of a target with coordinates of its own (DrawTarget::sub): a small
// value that is itself a target. Its size is the one asked for (at most
// 32767 a side); pixels outside it, or outside the target under it, are
// dropped. Copies draw into the same target.
class View final : public DrawTarget {
 public:
  int width() const override { return w_; }
  int height() const override { return h_; }
  void set_pixel(int x, int y, Color c = Color::Black) override;
  void fill_rect(int x, int y, int w, int h, Color c = Color::Black) override;
  // A view of a view is a view of the same target, clipped by both: it may
  // outlive this one. (Through a DrawTarget &, sub() makes a view of this view.)
  View sub(int x, int y, int w, int h);

  // Where the view's (0, 0) lies on the target it draws into.
  int origin_x() const { return ox_; }
  int origin_y() const { return oy_; }

 private:
  friend class DrawTarget;
  // The clip rectangle is in the target's coordinates, half open:
  // [clip_x0, clip_x1) x [clip_y0, clip_y1), within the view's own rectangle.
  struct Clip {
    int x0, y0, x1, y1;
  };
  View(DrawTarget &target, int ox, int oy, int w, int h, const Clip &clip);

  DrawTarget *target_;
  int ox_, oy_;  // the view's (0, 0) in the target's coordinates (+-32767)
  int w_, h_;    // 0..32767
  Clip clip_;
};

}  // namespace inkpanel

#endif
