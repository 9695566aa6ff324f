// Canvas: a 1-bit picture of the 2.13-inch panel (122 x 250 pixels) that can
// be drawn on at any pixel, in any of four orientations.
//
// Storage is the controller's RAM image, the 4000 bytes the driver sends for
// a full screen: 250 lines of 16 X bytes, line 249 first, bit 7 of X byte k is
// panel X 8k, 1 = white. Landscape (rotation 0, as the demo holds the panel)
// is 250 wide and 122 high: canvas pixel (x, y) is panel line 249 - x, panel
// X y. Rotations 90 and 270 are 122 wide and 250 high.
//
// Everything is sized at compile time: no heap, no exceptions, no RTTI. Calls
// never fail; what falls outside the canvas is clipped. Any int is a valid
// coordinate: values beyond +-32767 are taken as +-32767, text scales as 1..255.
#ifndef INKPANEL_CANVAS_H
#define INKPANEL_CANVAS_H

#include <cstddef>
#include <cstdint>

#include "inkpanel/font.h"

namespace inkpanel {

enum class Color : std::uint8_t { Black = 0, White = 1 };

// How the canvas is turned, clockwise, from the landscape of rotation 0.
//   R0    250 x 122, canvas (x, y) = landscape (x, y)
//   R90   122 x 250, canvas (x, y) = landscape (y, 121 - x)
//   R180  250 x 122, canvas (x, y) = landscape (249 - x, 121 - y)
//   R270  122 x 250, canvas (x, y) = landscape (249 - y, x)
enum class Rotation : std::uint8_t { R0 = 0, R90 = 1, R180 = 2, R270 = 3 };

// The two built-in fonts of the display library (Inc/Display_Lib.h).
enum class Font : std::uint8_t {
  F1206,  // Font1206: 6 x 12 cells
  F1608,  // Font1608: 8 x 16 cells
};

// How a picture drawn onto the canvas treats its white pixels.
enum class Blend : std::uint8_t {
  Opaque,     // every pixel of the source is copied, white too
  BlackOnly,  // only black pixels are drawn; white ones leave the canvas as it is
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

class Canvas {
 public:
  static constexpr int kLines = 250;   // panel lines (landscape width)
  static constexpr int kPanelX = 122;  // pixels along panel X (landscape height)
  static constexpr int kXBytes = 16;   // X bytes a line in RAM
  static constexpr std::size_t kImageBytes = static_cast<std::size_t>(kLines) * kXBytes;  // 4000

  // All white (or all background), in rotation r.
  explicit Canvas(Rotation r = Rotation::R0, Color background = Color::White);

  int width() const;   // 250 or 122 by rotation
  int height() const;  // 122 or 250 by rotation
  Rotation rotation() const { return rotation_; }
  // Turns the coordinate system only; the picture stays where it is.
  void set_rotation(Rotation r) { rotation_ = r; }

  // Pixel in the canvas's coordinates. Outside the canvas: reads White, writes are dropped.
  Color pixel(int x, int y) const;
  void set_pixel(int x, int y, Color c = Color::Black);
  bool in_bounds(int x, int y) const { return x >= 0 && y >= 0 && x < width() && y < height(); }

  void fill(Color c);
  void invert();

  // Straight line, both end points included (Bresenham).
  void line(int x0, int y0, int x1, int y1, Color c = Color::Black);
  // Rectangle of w x h pixels with its top-left corner at (x, y); w or h <= 0 draws nothing.
  void rect(int x, int y, int w, int h, Color c = Color::Black);
  void fill_rect(int x, int y, int w, int h, Color c = Color::Black);
  // Circle of radius r around (cx, cy) (midpoint algorithm); r 0 is one pixel, r < 0 nothing.
  void circle(int cx, int cy, int r, Color c = Color::Black);
  void fill_circle(int cx, int cy, int r, Color c = Color::Black);

  // Text with its cell's top-left corner at (x, y), glyphs scaled by a whole
  // factor (scale < 1 counts as 1). Ink pixels get c; with an opaque background
  // the rest of each cell gets the other colour. The text is UTF-8 in the
  // library's font with its supplement (font_of); what neither has draws '?',
  // '\n' starts a line below. Returns the x just after the last cell.
  int text(int x, int y, const char *s, Font f = Font::F1608, int scale = 1, Color c = Color::Black,
           Blend background = Blend::BlackOnly);
  static int glyph_width(Font f);   // 6 or 8
  static int glyph_height(Font f);  // 12 or 16
  static int text_width(const char *s, Font f, int scale = 1);
  // The library's fonts as the text path draws them (with their supplement).
  static const BitmapFont &font_of(Font f);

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
  // on canvas (x + i, y + j) in rotation 0's sense of the image, turned with
  // the canvas: so a 16-line, 16-pixel icon appears as in a landscape picture.
  void draw_ram_image(int x, int y, const std::uint8_t *image, int x_pixels, int lines,
                      Blend blend = Blend::Opaque);
  // Another canvas in its own coordinates: src (i, j) lands on (x + i, y + j).
  void draw(int x, int y, const Canvas &src, Blend blend = Blend::Opaque);

  // The whole picture as the controller's RAM image (kImageBytes, line 249 first).
  const std::uint8_t *ram_image() const { return image_; }
  std::uint8_t *ram_image() { return image_; }
  void load_ram_image(const std::uint8_t *image);  // kImageBytes bytes
  void store_ram_image(std::uint8_t *out) const;   // kImageBytes bytes

  // Pixel in panel coordinates: panel X 0..121, line 0..249. Outside: White / dropped.
  Color panel_pixel(int panel_x, int line) const;
  void set_panel_pixel(int panel_x, int line, Color c);

  // Same pixels on the panel (the 6 unused bits of X byte 15 and the rotation do not count).
  bool same_picture(const Canvas &other) const;

 private:
  // Canvas coordinates to landscape coordinates; false outside the canvas.
  bool to_landscape(int x, int y, int &lx, int &ly) const;
  void landscape_set(int lx, int ly, Color c);
  Color landscape_get(int lx, int ly) const;
  void hline(int x0, int x1, int y, Color c);
  int layout_text(int x, int y, int box_width, const char *s, const GlyphSource &font, const TextStyle &style,
                  Anchor anchor, bool wrap);
  void draw_glyph(long long pen, int baseline, int line_top, const GlyphView &g, const TextStyle &style,
                  int scale, int line_height);

  std::uint8_t image_[kImageBytes];
  Rotation rotation_;
};

}  // namespace inkpanel

#endif
