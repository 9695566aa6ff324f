// Drawing onto the canvas. Every primitive reduces to set_pixel in the
// canvas's coordinates; set_pixel turns them into landscape coordinates and
// landscape into the RAM image: landscape (x, y) is image row x (panel line
// 249 - x), X byte y / 8, bit 7 - y % 8.
#include "inkpanel/canvas.h"

#include <string.h>

#include <cstddef>

namespace inkpanel {

namespace {

// Landscape is the canvas at R0: its long side runs along the panel lines and its short side along
// panel X, so x picks an image row and y a bit within it.
constexpr int kLandscapeWidth = Canvas::kLines;
constexpr int kLandscapeHeight = Canvas::kPanelX;

int abs_int(int v) { return v < 0 ? -v : v; }

// Coordinates and sizes are clamped to +-32767 on entry: far beyond any edge
// of the canvas, and small enough that no sum or difference below overflows
// and no loop runs long. (A line to a point further out changes its slope.)
constexpr int kFar = 0x7FFF;
// Both limits are symmetric, so INT_MIN becomes -32767 and abs_int can always negate the result.
int clamp(int v) { return v < -kFar ? -kFar : v > kFar ? kFar : v; }

}  // namespace

Canvas::Canvas(Rotation r, Color background) : rotation_(r) { fill(background); }

int Canvas::width() const {
  return (rotation_ == Rotation::R90 || rotation_ == Rotation::R270) ? kLandscapeHeight : kLandscapeWidth;
}

int Canvas::height() const {
  return (rotation_ == Rotation::R90 || rotation_ == Rotation::R270) ? kLandscapeWidth : kLandscapeHeight;
}

// The bounds test uses the rotated width and height, so a true result is always inside the image.
// On false, lx and ly are left untouched. At R90, with 122 panel X positions, canvas (0, 0)
// becomes landscape (0, 121).
bool Canvas::to_landscape(int x, int y, int &lx, int &ly) const {
  if (!in_bounds(x, y)) return false;
  switch (rotation_) {
    case Rotation::R0:
      lx = x;
      ly = y;
      break;
    case Rotation::R90:
      lx = y;
      ly = kLandscapeHeight - 1 - x;
      break;
    case Rotation::R180:
      lx = kLandscapeWidth - 1 - x;
      ly = kLandscapeHeight - 1 - y;
      break;
    case Rotation::R270:
      lx = kLandscapeWidth - 1 - y;
      ly = x;
      break;
  }
  return true;
}

// Does no bounds check: callers pass coordinates already checked, or the write lands outside
// image_. White is a set bit. With 16 X bytes a row, (2, 10) is byte 2 * 16 + 1 = 33, mask 0x80 >>
// 2 = 0x20.
void Canvas::landscape_set(int lx, int ly, Color c) {
  std::uint8_t &b = image_[lx * kXBytes + (ly >> 3)];
  const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (ly & 7));
  if (c == Color::White)
    b = static_cast<std::uint8_t>(b | bit);
  else
    b = static_cast<std::uint8_t>(b & ~bit);
}

Color Canvas::landscape_get(int lx, int ly) const {
  return ((image_[lx * kXBytes + (ly >> 3)] >> (7 - (ly & 7))) & 1u) ? Color::White : Color::Black;
}

// Outside the canvas reads as White, the same as blank paper.
Color Canvas::pixel(int x, int y) const {
  int lx = 0, ly = 0;
  return to_landscape(x, y, lx, ly) ? landscape_get(lx, ly) : Color::White;
}

void Canvas::set_pixel(int x, int y, Color c) {
  int lx = 0, ly = 0;
  if (to_landscape(x, y, lx, ly)) landscape_set(lx, ly, c);
}

Color Canvas::panel_pixel(int panel_x, int line) const {
  if (panel_x < 0 || panel_x >= kPanelX || line < 0 || line >= kLines) return Color::White;
  return landscape_get(kLines - 1 - line, panel_x);
}

void Canvas::set_panel_pixel(int panel_x, int line, Color c) {
  if (panel_x < 0 || panel_x >= kPanelX || line < 0 || line >= kLines) return;
  landscape_set(kLines - 1 - line, panel_x, c);
}

void Canvas::fill(Color c) { memset(image_, c == Color::White ? 0xFF : 0x00, sizeof image_); }

void Canvas::invert() {
  for (std::uint8_t &b : image_) b = static_cast<std::uint8_t>(~b);
}

// Bresenham's line for all directions, both end points drawn. err carries the distance from the
// ideal line: (0, 0) to (3, 1) starts with err = 3 - 1 = 2 and sets (0, 0), (1, 0), (2, 1), (3,
// 1).
void Canvas::line(int x0, int y0, int x1, int y1, Color c) {
  x0 = clamp(x0), y0 = clamp(y0), x1 = clamp(x1), y1 = clamp(y1);
  const int dx = abs_int(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -abs_int(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    set_pixel(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
    // Taken once before either step, so both tests judge the same error and a diagonal step can
    // move x and y together.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Clips before looping, so a long span costs at most one canvas width. Both ends are inclusive; x0
// > x1 draws nothing.
void Canvas::hline(int x0, int x1, int y, Color c) {
  if (y < 0 || y >= height()) return;
  if (x0 < 0) x0 = 0;
  if (x1 >= width()) x1 = width() - 1;
  for (int x = x0; x <= x1; ++x) set_pixel(x, y, c);
}

void Canvas::rect(int x, int y, int w, int h, Color c) {
  if (w <= 0 || h <= 0) return;
  x = clamp(x), y = clamp(y), w = clamp(w), h = clamp(h);
  const int x1 = x + w - 1, y1 = y + h - 1;
  hline(x, x1, y, c);
  hline(x, x1, y1, c);
  // The corners belong to the two horizontal edges, so the sides skip the first and last row. A
  // height of 1 or 2 leaves no side pixels.
  for (int yy = y + 1; yy < y1; ++yy) {
    set_pixel(x, yy, c);
    set_pixel(x1, yy, c);
  }
}

void Canvas::fill_rect(int x, int y, int w, int h, Color c) {
  if (w <= 0 || h <= 0) return;
  x = clamp(x), y = clamp(y), w = clamp(w), h = clamp(h);
  int y0 = y < 0 ? 0 : y;
  // The last visible row: y = -3 with h = 5 gives y1 = 1, so rows 0 and 1 are filled.
  const int y1 = y + h - 1 < height() ? y + h - 1 : height() - 1;
  for (; y0 <= y1; ++y0) hline(x, x + w - 1, y0, c);
}

// Midpoint circle: one eighth is computed and mirrored into the other seven. err decides whether x
// steps inward: r = 3 gives the offsets (3, 0), (3, 1), (2, 2). A radius of 0 sets the centre
// pixel.
void Canvas::circle(int cx, int cy, int r, Color c) {
  if (r < 0) return;
  cx = clamp(cx), cy = clamp(cy), r = clamp(r);
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    set_pixel(cx + x, cy + y, c);
    set_pixel(cx + y, cy + x, c);
    set_pixel(cx - y, cy + x, c);
    set_pixel(cx - x, cy + y, c);
    set_pixel(cx - x, cy - y, c);
    set_pixel(cx - y, cy - x, c);
    set_pixel(cx + y, cy - x, c);
    set_pixel(cx + x, cy - y, c);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

void Canvas::fill_circle(int cx, int cy, int r, Color c) {
  if (r < 0) return;
  cx = clamp(cx), cy = clamp(cy), r = clamp(r);
  // The same outline as circle(), its spans filled.
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    // The first pair fills the rows near the centre, the second the caps above and below. Some
    // rows are drawn more than once, which is harmless because pixels are set, not toggled.
    hline(cx - x, cx + x, cy + y, c);
    hline(cx - x, cx + x, cy - y, c);
    hline(cx - y, cx + y, cy + x, c);
    hline(cx - y, cx + y, cy - x, c);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

int Canvas::glyph_width(Font f) { return f == Font::F1206 ? 6 : 8; }
int Canvas::glyph_height(Font f) { return f == Font::F1206 ? 12 : 16; }

// The library's fonts go through the one text path (canvas/src/text.cpp).
int Canvas::text_width(const char *s, Font f, int scale) {
  TextStyle style;
  style.scale = scale;
  return measure(s, font_of(f), style).advance;
}

int Canvas::text(int x, int y, const char *s, Font f, int scale, Color c, Blend background) {
  TextStyle style;
  style.color = c;
  style.background = background;
  style.scale = scale;
  return text(x, y, s, font_of(f), style);
}

// Image rows run along canvas x and their bits down canvas y, matching the RAM layout at R0. Each
// row starts on a new byte, so 122 pixels take 16 bytes; image must hold lines times that many.
// Parts before the left or top edge are dropped by set_pixel.
void Canvas::draw_ram_image(int x, int y, const std::uint8_t *image, int x_pixels, int lines, Blend blend) {
  if (!image || x_pixels <= 0 || lines <= 0) return;
  x = clamp(x), y = clamp(y);
  const std::ptrdiff_t per_row = (static_cast<std::ptrdiff_t>(x_pixels) + 7) / 8;
  for (int i = 0; i < lines && x + i < width(); ++i) {
    const std::uint8_t *row = image + i * per_row;
    for (int j = 0; j < x_pixels && y + j < height(); ++j) {
      const bool white = (row[j >> 3] >> (7 - (j & 7))) & 1u;
      if (white && blend == Blend::BlackOnly) continue;
      set_pixel(x + i, y + j, white ? Color::White : Color::Black);
    }
  }
}

// Reads and writes through each canvas's own rotation, so the source appears upright in this
// canvas's coordinates.
void Canvas::draw(int x, int y, const Canvas &src, Blend blend) {
  x = clamp(x), y = clamp(y);
  for (int j = 0; j < src.height(); ++j) {
    for (int i = 0; i < src.width(); ++i) {
      const Color c = src.pixel(i, j);
      if (c == Color::White && blend == Blend::BlackOnly) continue;
      set_pixel(x + i, y + j, c);
    }
  }
}

// A raw copy of the whole image: the buffer must hold sizeof image_ bytes, and the rotation
// neither applies nor changes.
void Canvas::load_ram_image(const std::uint8_t *image) { memcpy(image_, image, sizeof image_); }
void Canvas::store_ram_image(std::uint8_t *out) const { memcpy(out, image_, sizeof image_); }

// Compares what the panel would show, not the rotations: canvases turned differently are equal
// when their RAM images match.
bool Canvas::same_picture(const Canvas &other) const {
  // X byte 15 carries panel X 120 and 121 in its two top bits; the rest is not on the panel.
  for (int row = 0; row < kLines; ++row) {
    const std::uint8_t *a = image_ + static_cast<std::ptrdiff_t>(row) * kXBytes;
    const std::uint8_t *b = other.image_ + static_cast<std::ptrdiff_t>(row) * kXBytes;
    if (memcmp(a, b, kXBytes - 1) != 0) return false;
    if ((a[kXBytes - 1] ^ b[kXBytes - 1]) & 0xC0u) return false;
  }
  return true;
}

}  // namespace inkpanel
