// The primitives on any drawing target, and views of a part of a target.
// Every primitive reduces to the target's set_pixel and fill_rect in its own
// coordinates; a target drops what lies outside it.
#include <cstddef>

#include "inkpanel/canvas.h"
#include "inkpanel/draw_target.h"

namespace inkpanel {

namespace {

int abs_int(int v) { return v < 0 ? -v : v; }
int min_int(int a, int b) { return a < b ? a : b; }
int max_int(int a, int b) { return a > b ? a : b; }

// Coordinates and sizes are clamped to +-32767 on entry: far beyond any edge
// of the panel, and small enough that no sum or difference below overflows
// and no loop runs long. (A line to a point further out changes its slope.)
constexpr int kFar = 0x7FFF;
int clamp(int v) { return v < -kFar ? -kFar : v > kFar ? kFar : v; }
int clamp_size(int v) { return v < 0 ? 0 : v > kFar ? kFar : v; }

// Columns x0 .. x1 (both included) of row y, clipped to the target first, so
// the target gets a rectangle that lies on it.
void hline(DrawTarget &t, int x0, int x1, int y, Color c) {
  if (y < 0 || y >= t.height()) return;
  if (x0 < 0) x0 = 0;
  if (x1 >= t.width()) x1 = t.width() - 1;
  if (x1 >= x0) t.fill_rect(x0, y, x1 - x0 + 1, 1, c);
}

}  // namespace

void DrawTarget::fill_rect(int x, int y, int w, int h, Color c) {
  if (w <= 0 || h <= 0) return;
  x = clamp(x), y = clamp(y), w = clamp(w), h = clamp(h);
  const int x0 = max_int(x, 0), x1 = min_int(x + w, width());
  const int y0 = max_int(y, 0), y1 = min_int(y + h, height());
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) set_pixel(xx, yy, c);
}

View DrawTarget::sub(int x, int y, int w, int h) {
  x = clamp(x), y = clamp(y), w = clamp_size(w), h = clamp_size(h);
  return View(*this, x, y, w, h, View::Clip{x, y, x + w, y + h});
}

View::View(DrawTarget &target, int ox, int oy, int w, int h, const Clip &clip)
    : target_(&target), ox_(ox), oy_(oy), w_(w), h_(h), clip_(clip) {}

void View::set_pixel(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  const int tx = ox_ + x, ty = oy_ + y;
  if (tx < clip_.x0 || tx >= clip_.x1 || ty < clip_.y0 || ty >= clip_.y1) return;
  target_->set_pixel(tx, ty, c);
}

void View::fill_rect(int x, int y, int w, int h, Color c) {
  if (w <= 0 || h <= 0) return;
  x = clamp(x), y = clamp(y), w = clamp(w), h = clamp(h);
  // The rectangle in the target's coordinates, cut to the clip (which lies
  // within the view), then handed down whole: the target clips at its edges.
  const int x0 = max_int(ox_ + x, clip_.x0), x1 = min_int(ox_ + x + w, clip_.x1);
  const int y0 = max_int(oy_ + y, clip_.y0), y1 = min_int(oy_ + y + h, clip_.y1);
  if (x0 < x1 && y0 < y1) target_->fill_rect(x0, y0, x1 - x0, y1 - y0, c);
}

View View::sub(int x, int y, int w, int h) {
  x = clamp(x), y = clamp(y), w = clamp_size(w), h = clamp_size(h);
  // The same target, the origins added (a view further out than +-32767 lies
  // off any panel either way), clipped by this view's clip and its own edges.
  const int ox = clamp(ox_ + x), oy = clamp(oy_ + y);
  Clip clip{max_int(ox, clip_.x0), max_int(oy, clip_.y0), min_int(ox + w, clip_.x1),
            min_int(oy + h, clip_.y1)};
  if (clip.x1 < clip.x0) clip.x1 = clip.x0;
  if (clip.y1 < clip.y0) clip.y1 = clip.y0;
  return View(*target_, ox, oy, w, h, clip);
}

void DrawTarget::line(int x0, int y0, int x1, int y1, Color c) {
  x0 = clamp(x0), y0 = clamp(y0), x1 = clamp(x1), y1 = clamp(y1);
  const int dx = abs_int(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -abs_int(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    set_pixel(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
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

void DrawTarget::rect(int x, int y, int w, int h, Color c) {
  if (w <= 0 || h <= 0) return;
  x = clamp(x), y = clamp(y), w = clamp(w), h = clamp(h);
  const int x1 = x + w - 1, y1 = y + h - 1;
  hline(*this, x, x1, y, c);
  hline(*this, x, x1, y1, c);
  for (int yy = y + 1; yy < y1; ++yy) {
    set_pixel(x, yy, c);
    set_pixel(x1, yy, c);
  }
}

void DrawTarget::circle(int cx, int cy, int r, Color c) {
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

void DrawTarget::fill_circle(int cx, int cy, int r, Color c) {
  if (r < 0) return;
  cx = clamp(cx), cy = clamp(cy), r = clamp(r);
  // The same outline as circle(), its spans filled.
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    hline(*this, cx - x, cx + x, cy + y, c);
    hline(*this, cx - x, cx + x, cy - y, c);
    hline(*this, cx - y, cx + y, cy + x, c);
    hline(*this, cx - y, cx + y, cy - x, c);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

void DrawTarget::draw_ram_image(int x, int y, const std::uint8_t *image, int x_pixels, int lines,
                                Blend blend) {
  if (!image || x_pixels <= 0 || lines <= 0) return;
  x = clamp(x), y = clamp(y);
  const int w = width(), h = height();
  const std::ptrdiff_t per_row = (static_cast<std::ptrdiff_t>(x_pixels) + 7) / 8;
  for (int i = 0; i < lines && x + i < w; ++i) {
    const std::uint8_t *row = image + i * per_row;
    for (int j = 0; j < x_pixels && y + j < h; ++j) {
      const bool white = (row[j >> 3] >> (7 - (j & 7))) & 1u;
      if (white && blend == Blend::BlackOnly) continue;
      set_pixel(x + i, y + j, white ? Color::White : Color::Black);
    }
  }
}

void DrawTarget::draw(int x, int y, const Canvas &src, Blend blend) {
  x = clamp(x), y = clamp(y);
  for (int j = 0; j < src.height(); ++j) {
    for (int i = 0; i < src.width(); ++i) {
      const Color c = src.pixel(i, j);
      if (c == Color::White && blend == Blend::BlackOnly) continue;
      set_pixel(x + i, y + j, c);
    }
  }
}

}  // namespace inkpanel
