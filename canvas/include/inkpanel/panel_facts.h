// The 2.13-inch panel's facts, in one place: its size, how the controller's
// RAM holds a picture, and the four ways a picture can be turned on it. The
// canvas, the imaging library, the picture cache and the virtual panel all
// take them from here. Plain constants, usable in every build (firmware too).
//
// Panel X is the short axis (pixels 0..121, X bytes 0..15, bit 7 of X byte k
// is pixel 8k); panel Y the long axis (lines 0..249). A full-screen RAM image
// (what Dis_full_pic and EPD_Dis_Full send) is 250 lines of 16 X bytes, line
// 249 first, 1 = white; the low six bits of X byte 15 lie past the glass.
//
// Landscape, as the demo holds the panel, is 250 wide and 122 high: line 249
// at the left edge, panel X 0 at the top.
#ifndef INKPANEL_PANEL_FACTS_H
#define INKPANEL_PANEL_FACTS_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace inkpanel {

constexpr int kPanelX = 122;       // pixels along panel X (the short axis)
constexpr int kPanelLines = 250;   // lines along panel Y (the long axis)
constexpr int kBytesPerLine = 16;  // X bytes a line in RAM: ceil(122 / 8)
// The controller's full-screen RAM image: kPanelLines lines of kBytesPerLine bytes.
constexpr std::size_t kRamImageBytes = static_cast<std::size_t>(kPanelLines) * kBytesPerLine;  // 4000

// The panel as the demo holds it.
constexpr int kLandscapeWidth = kPanelLines;  // 250
constexpr int kLandscapeHeight = kPanelX;     // 122

// How a picture is turned, clockwise, from the landscape of rotation 0.
//   R0    250 x 122, picture (x, y) = landscape (x, y)
//   R90   122 x 250, picture (x, y) = landscape (y, 121 - x)
//   R180  250 x 122, picture (x, y) = landscape (249 - x, 121 - y)
//   R270  122 x 250, picture (x, y) = landscape (249 - y, x)
enum class Rotation : std::uint8_t {
  R0 = 0,
  R90 = 1,
  R180 = 2,
  R270 = 3,
};

// The turns by their degrees, clockwise, in the order they are offered to
// people: the inkpanel command's --rotate and the Python module's rotation=
// read them from here, and each words its own messages about them.
struct RotationDegrees {
  Rotation rotation;
  int degrees;
};
inline constexpr RotationDegrees kRotationDegrees[] = {
    {Rotation::R0, 0},
    {Rotation::R90, 90},
    {Rotation::R180, 180},
    {Rotation::R270, 270},
};

// 0, 90, 180 or 270.
constexpr int degrees_of(Rotation r) {
  for (const RotationDegrees &t : kRotationDegrees)
    if (t.rotation == r) return t.degrees;
  return 0;
}

// The turn of `degrees`; none for a degree that is no quarter turn (-90 and
// 360 included: people give one of the four).
constexpr std::optional<Rotation> rotation_from_degrees(int degrees) {
  for (const RotationDegrees &t : kRotationDegrees)
    if (t.degrees == degrees) return t.rotation;
  return std::nullopt;
}

// A quarter turn (R90, R270) swaps width and height.
constexpr bool quarter_turned(Rotation r) { return r == Rotation::R90 || r == Rotation::R270; }
constexpr int turned_width(Rotation r) { return quarter_turned(r) ? kLandscapeHeight : kLandscapeWidth; }
constexpr int turned_height(Rotation r) { return quarter_turned(r) ? kLandscapeWidth : kLandscapeHeight; }

}  // namespace inkpanel

#endif
