// The canvas as a drawing target. The primitives (draw.cpp) and the text
// (text.cpp) reduce to set_pixel in the canvas's coordinates; set_pixel turns
// them into landscape coordinates and landscape into the RAM image: landscape
// (x, y) is image row x (panel line 249 - x), X byte y / 8, bit 7 - y % 8.
#include "inkpanel/canvas.h"

#include <string.h>

#include <cstddef>

namespace inkpanel {

Canvas::Canvas(Rotation r, Color background) : rotation_(r) { fill(background); }

bool Canvas::to_landscape(int x, int y, int &lx, int &ly) const {
  // The size from the rotation directly: this runs for every pixel drawn.
  if (x < 0 || y < 0 || x >= turned_width(rotation_) || y >= turned_height(rotation_)) return false;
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
