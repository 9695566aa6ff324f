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

#include "inkpanel/draw_target.h"
#include "inkpanel/font.h"
#include "inkpanel/panel_facts.h"

namespace inkpanel {

class Canvas final : public DrawTarget {
 public:
  static constexpr int kLines = ::inkpanel::kPanelLines;     // panel lines (landscape width)
  static constexpr int kPanelX = ::inkpanel::kPanelX;        // pixels along panel X (landscape height)
  static constexpr int kXBytes = ::inkpanel::kBytesPerLine;  // X bytes a line in RAM
  static constexpr std::size_t kImageBytes = ::inkpanel::kRamImageBytes;  // 4000

  // All white (or all background), in rotation r.
  explicit Canvas(Rotation r = Rotation::R0, Color background = Color::White);

  int width() const override { return turned_width(rotation_); }    // 250 or 122 by rotation
  int height() const override { return turned_height(rotation_); }  // 122 or 250 by rotation
  Rotation rotation() const { return rotation_; }
  // Turns the coordinate system only; the picture stays where it is.
  void set_rotation(Rotation r) { rotation_ = r; }

  // Pixel in the canvas's coordinates. Outside the canvas: reads White, writes are dropped.
  Color pixel(int x, int y) const;
  void set_pixel(int x, int y, Color c = Color::Black) override;

  void fill(Color c);
  void invert();

  // The primitives, text, pictures and sub() are the DrawTarget's (draw_target.h).

  static int glyph_width(Font f);   // 6 or 8
  static int glyph_height(Font f);  // 12 or 16
  static int text_width(const char *s, Font f, int scale = 1);
  // The library's fonts as the text path draws them (with their supplement).
  static const BitmapFont &font_of(Font f);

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

  std::uint8_t image_[kImageBytes];
  Rotation rotation_;
};

}  // namespace inkpanel

#endif
