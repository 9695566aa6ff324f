// RAM images, sent through the real driver to the virtual panel: what the
// panel shows afterwards must be the picture, where the canvas says.
#include <gtest/gtest.h>

#include <string>

#include "EPD_drive.h"
#include "imaging/tests/fixtures.h"
#include "inkpanel/imaging.h"
#include "sim/panel/panel.h"
#include "tests/panel/recpanel.h"

namespace {

namespace im = inkpanel::imaging;
namespace panel = inkpanel::panel;
namespace recpanel = inkpanel::recpanel;
using im::Bitmap;

// A landscape canvas with structure everywhere: no two lines or columns alike.
Bitmap canvas() {
  Bitmap b(250, 122);
  for (int y = 0; y < 122; ++y) {
    // The third argument is true for white: (0, 0) gives 0, which is below 3, so white; (1, 0)
    // gives 13 % 5 = 3, so black.
    for (int x = 0; x < 250; ++x) b.set(x, y, ((x * 13 + y * 7 + x * y) % 5) < 3);
  }
  return b;
}

// Landscape (x, y) is panel X y on line 249 - x.
bool shown_white(const panel::Panel &p, int x, int y) { return p.shown().white(y, 249 - x); }

TEST(FullScreen, ShowsTheCanvasThroughDisFullPic) {
  const Bitmap c = canvas();
  // A panel line takes 16 bytes for its 122 pixels. The last byte covers panel X 120 to 127, so
  // only its top two bits are picture and the mask 0x3F below picks out the six pad bits.
  const im::RamImage image = im::full_screen_image(c);
  // The recording panel is attached before the first driver call, and the result is taken with
  // finished() after the last one; the other tests that drive the panel keep this order.
  recpanel::attach();
  EPD_init_Full();
  Dis_full_pic(image.data());
  const panel::Panel p = recpanel::finished();
  // Mismatches are counted and checked once, so a shifted picture gives one number instead of up
  // to 30500 failure messages.
  int wrong = 0;
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x < 250; ++x) wrong += shown_white(p, x, y) != c.white(x, y);
  }
  EXPECT_EQ(wrong, 0);
  // The pad bits past panel X 121 are 0, and the view gives the canvas back.
  for (int k = 0; k < 250; ++k) ASSERT_EQ(image[static_cast<std::size_t>(k * 16 + 15)] & 0x3F, 0);
  EXPECT_EQ(im::landscape_view(image).bits, c.bits);
}

TEST(FullScreen, TurnedCanvasIsTheLandscapeGivenAQuarterTurnAnticlockwise) {
  const Bitmap c = canvas();
  Bitmap turned(122, 250);
  for (int y = 0; y < 122; ++y) {
    // The top right corner (249, 0) lands on (0, 0) and the top left (0, 0) on (0, 249), the same
    // mapping shown_white() uses for panel coordinates.
    for (int x = 0; x < 250; ++x) turned.set(y, 249 - x, c.white(x, y));
  }
  EXPECT_EQ(im::full_screen_image(turned), im::full_screen_image(c));
  // A plain try block is used because both the kind and the text of the error are checked;
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    im::full_screen_image(Bitmap(250, 121));
    ADD_FAILURE() << "accepted 250 x 121";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), im::ErrorKind::wrong_size);
    EXPECT_STREQ(
        e.what(),
        "canvas is 250 x 121, a full-screen image needs 250 x 122 (landscape) or 122 x 250 (turned)");
  }
}

class Windows : public ::testing::TestWithParam<im::PartWindow> {};

TEST_P(Windows, DisPartPicShowsTheCanvasInsideTheWindowOnly) {
  const im::PartWindow w = GetParam();
  // Stops here if the window is unusable, before the driver is called with it.
  ASSERT_EQ(im::part_window_problem(w), "");
  const Bitmap c = canvas();
  const std::vector<std::uint8_t> bytes = im::part_pic_image(im::crop_for_window(c, w), w);
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(im::part_window_stride(w) * (w.y_end - w.y_start + 1)));
  recpanel::attach();
  EPD_init_Part();
  Dis_part_pic(static_cast<unsigned char>(w.x_start), static_cast<unsigned char>(w.x_end),
               static_cast<std::uint32_t>(w.y_start), static_cast<std::uint32_t>(w.y_end), bytes.data());
  const panel::Panel p = recpanel::finished();
  int wrong = 0;
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x < 250; ++x) {
      const int line = 249 - x;
      // The window is in panel coordinates, so its x range limits canvas rows and its y range
      // limits mirrored columns. Window {16, 47, 0, 9} covers rows 16 to 47 and columns 240 to
      // 249; the rest must stay white.
      const bool inside = y >= w.x_start && y <= w.x_end && line >= w.y_start && line <= w.y_end;
      wrong += shown_white(p, x, y) != (inside ? c.white(x, y) : true);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(p.warnings().empty());
}

// The cases take in the full panel, both ends of the line range, a single line (3 to 3), and
// widths that do not fill their last byte, such as the 6 columns 112 to 117.
INSTANTIATE_TEST_SUITE_P(Part, Windows,
                         ::testing::Values(im::PartWindow{0, 121, 0, 249}, im::PartWindow{8, 31, 100, 149},
                                           im::PartWindow{16, 47, 0, 9}, im::PartWindow{0, 7, 240, 249},
                                           im::PartWindow{40, 121, 3, 3}, im::PartWindow{112, 117, 17, 200}),
                         [](const auto &param_info) {
                           const im::PartWindow &w = param_info.param;
                           // Test names may hold only letters, digits and underscores and must be
                           // unique; {8, 31, 100, 149} becomes x8_31_lines100_149.
                           return "x" + std::to_string(w.x_start) + "_" + std::to_string(w.x_end) + "_lines" +
                                  std::to_string(w.y_start) + "_" + std::to_string(w.y_end);
                         });

// The parameterised tests above run under the suite name Part/Windows, so this plain test forms a
// separate suite without parameters.
TEST(Windows, ThatTheDriverCannotFillAreRefusedWithTheReason) {
  struct {
    im::PartWindow w;
    const char *phrase;
  } cases[] = {
      {{0, 8, 0, 249}, "multiple of 8: the driver sends"},
      {{3, 30, 0, 249}, "not a multiple of 8"},
      {{0, 122, 0, 249}, "within 0..121"},
      {{16, 8, 0, 249}, "within 0..121"},
      {{0, 121, 10, 9}, "within 0..249"},
      {{0, 121, 0, 250}, "within 0..249"},
  };
  for (const auto &c : cases) {
    const std::string problem = im::part_window_problem(c.w);
    // An accepted window has an empty problem text, which contains none of the phrases, so a wrong
    // acceptance fails here too.
    EXPECT_NE(problem.find(c.phrase), std::string::npos) << problem;
    EXPECT_THROW(im::part_pic_image(Bitmap(1, 1), c.w), std::invalid_argument) << problem;
  }
  // The right window with a picture of the wrong size.
  EXPECT_THROW(im::part_pic_image(Bitmap(50, 23), im::PartWindow{8, 31, 100, 149}), std::invalid_argument);
}

struct DrawingCase {
  // The position counts in steps of 8 canvas pixels. The sizes follow the panel's axes: x_size is
  // the icon's height on the canvas and y_size its width.
  int col8, row8, x_size, y_size;
};

class Drawings : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(Drawings, DisDrawingShowsTheIconAtItsGridPlace) {
  const DrawingCase d = GetParam();
  Bitmap icon(d.y_size, d.x_size);  // landscape: y_size wide, x_size high
  for (int r = 0; r < d.x_size; ++r) {
    for (int c = 0; c < d.y_size; ++c) icon.set(c, r, (c + 2 * r) % 3 != 0 && !(c == 0 && r == 0));
  }
  const std::vector<std::uint8_t> bytes = im::drawing_image(icon);
  recpanel::attach();
  EPD_init_Part();
  Dis_Drawing(static_cast<unsigned char>(d.col8), static_cast<std::uint32_t>(d.row8), bytes.data(),
              static_cast<unsigned char>(d.x_size), static_cast<unsigned char>(d.y_size));
  const panel::Panel p = recpanel::finished();
  const int left = 8 * d.col8;
  const int top = 8 * d.row8;
  int wrong = 0;
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x < 250; ++x) {
      // The far edges are exclusive here, unlike those of PartWindow. The test also keeps the icon
      // from being read at coordinates outside it.
      const bool inside = x >= left && x < left + d.y_size && y >= top && y < top + d.x_size;
      wrong += shown_white(p, x, y) != (inside ? icon.white(x - left, y - top) : true);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The window it wrote is the one drawing_window() names.
  const im::PartWindow w = im::drawing_window(d.col8, d.row8, d.x_size, d.y_size);
  EXPECT_EQ(w.x_start, top);
  EXPECT_EQ(w.x_end, top + d.x_size - 1);
  EXPECT_EQ(w.y_end, 249 - left);
  EXPECT_EQ(w.y_start, 249 - left - d.y_size + 1);
}

INSTANTIATE_TEST_SUITE_P(Icons, Drawings,
                         ::testing::Values(DrawingCase{27, 5, 32, 32}, DrawingCase{0, 0, 16, 8},
                                           DrawingCase{3, 2, 30, 20}, DrawingCase{10, 1, 7, 41}),
                         [](const auto &param_info) {
                           const DrawingCase &d = param_info.param;
                           return "at" + std::to_string(d.col8) + "_" + std::to_string(d.row8) + "_size" +
                                  std::to_string(d.x_size) + "x" + std::to_string(d.y_size);
                         });

// Pairs are width, then height. Heights 9, 17 and 1 are one more than a multiple of 8, like the
// refused window 0 to 8 above; width 256 does not fit the unsigned char passed as y_size, and
// width 0 is an empty icon.
TEST(Drawings, SizesDisDrawingCannotSendAreRefused) {
  for (const auto &wh :
       {std::pair{32, 9}, std::pair{32, 17}, std::pair{10, 1}, std::pair{256, 16}, std::pair{0, 16}}) {
    EXPECT_THROW(im::drawing_image(Bitmap(wh.first, wh.second)), std::invalid_argument)
        << wh.first << " x " << wh.second;
  }
}

}  // namespace
