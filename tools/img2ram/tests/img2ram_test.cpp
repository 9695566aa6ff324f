// The converter's layout rules, checked on small pictures made here.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tools/img2ram/tests/png_files.h"
#include "tools/img2ram/picture.h"
#include "tools/img2ram/ram_image.h"

namespace {

using img2ram::Conversion;
using img2ram::GreyPicture;
using img2ram::Orientation;
using img2ram::RamImage;

// A white panel as a RAM image: every pixel bit 1, the pad bits of X byte 15 at 0.
RamImage white_ram() {
  // X runs 0 to 121, so a line needs 122 bits: bytes 0 to 14 hold X 0 to 119, and byte 15 holds X
  // 120 and 121 in its top two bits. That makes 0xC0 the white value there, not 0xFF.
  RamImage image;
  for (int k = 0; k < img2ram::kPanelLines; ++k) {
    for (int j = 0; j < 16; ++j) image[static_cast<std::size_t>(k * 16 + j)] = j == 15 ? 0xC0 : 0xFF;
  }
  return image;
}

// Reports the first byte that differs, with its RAM line and X byte.
::testing::AssertionResult same_ram(const RamImage &expected, const RamImage &actual) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "byte %zu (RAM line %zu = panel line %zu, X byte %zu): expected 0x%02X got 0x%02X", i,
                    i / 16, 249 - i / 16, i % 16, expected[i], actual[i]);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// A deterministic grey picture with structure in both directions.
GreyPicture pattern(int w, int h) {
  // The fixed seed gives the same bytes for the same size on every run, so two calls with equal
  // arguments can stand in for one picture. The byte is taken from bit 16 upwards because the low
  // bits of such a generator repeat after short cycles.
  GreyPicture p(w, h);
  unsigned state = 12345;
  for (auto &v : p.pixels) {
    state = state * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(state >> 16);
  }
  return p;
}

// Counts 0 bits, since black is 0 in RAM. The loop stops at the last panel X, so the pad bits,
// which are also 0, are not mistaken for ink. X 121 is read from byte 15 with mask 0x40.
int black_pixels(const RamImage &image) {
  int count = 0;
  for (int k = 0; k < img2ram::kPanelLines; ++k) {
    for (int x = 0; x < img2ram::kPanelX; ++x) {
      if (!(image[static_cast<std::size_t>(k * 16 + x / 8)] & (0x80u >> (x % 8)))) ++count;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------
// Where a single black pixel lands.

struct PixelCase {
  // `bit` counts from the least significant end while X grows from the most significant, so a
  // panel X gives x_byte = X / 8 and bit = 7 - X % 8. X 9 is byte 1, bit 6.
  Orientation orientation;
  int column, row;  // in the source picture
  int ram_line;     // 0 = first written = panel line 249
  int x_byte, bit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PixelCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const PixelCase &c, std::ostream *os) {
  *os << img2ram::orientation_name(c.orientation) << " (" << c.column << "," << c.row << ") -> RAM line "
      << c.ram_line << " byte " << c.x_byte << " bit " << c.bit;
}

class SinglePixel : public ::testing::TestWithParam<PixelCase> {};

// Draws one black pixel on an otherwise white picture and compares the whole RAM image, so a pixel
// that lands twice or disturbs a neighbouring bit fails as well as one that is lost.
TEST_P(SinglePixel, LandsOnOneBit) {
  const PixelCase c = GetParam();
  Conversion conversion;
  conversion.orientation = c.orientation;
  GreyPicture picture(img2ram::expected_width(c.orientation), img2ram::expected_height(c.orientation));
  picture.at(c.column, c.row) = 0;

  RamImage expected = white_ram();
  // Clears one bit of the white image. For X 121 the mask is 0xBF, which turns the 0xC0 of byte 15
  // into 0x80.
  expected[static_cast<std::size_t>(c.ram_line * 16 + c.x_byte)] &= static_cast<std::uint8_t>(~(1u << c.bit));
  EXPECT_TRUE(same_ram(expected, img2ram::to_ram_image(picture, conversion)));
}

INSTANTIATE_TEST_SUITE_P(
    Landscape, SinglePixel,
    ::testing::Values(PixelCase{Orientation::landscape, 0, 0, 0, 0, 7},         // top left: line 249, X 0
                      PixelCase{Orientation::landscape, 249, 121, 249, 15, 6},  // bottom right: line 0, X 121
                      PixelCase{Orientation::landscape, 0, 121, 0, 15, 6},      // bottom left
                      PixelCase{Orientation::landscape, 249, 0, 249, 0, 7},     // top right
                      PixelCase{Orientation::landscape, 0, 120, 0, 15, 7},  // X 120, first pixel of byte 15
                      PixelCase{Orientation::landscape, 10, 9, 10, 1, 6},
                      PixelCase{Orientation::landscape, 100, 64, 100, 8, 7},
                      PixelCase{Orientation::landscape, 131, 7, 131, 0, 0}));

INSTANTIATE_TEST_SUITE_P(
    Portrait, SinglePixel,
    ::testing::Values(PixelCase{Orientation::portrait, 0, 249, 0, 0, 7},     // line 249, X 0
                      PixelCase{Orientation::portrait, 121, 0, 249, 15, 6},  // line 0, X 121
                      PixelCase{Orientation::portrait, 0, 0, 249, 0, 7},
                      PixelCase{Orientation::portrait, 121, 249, 0, 15, 6},
                      PixelCase{Orientation::portrait, 9, 100, 149, 1, 6},
                      PixelCase{Orientation::portrait, 7, 248, 1, 0, 0}));

// Ties the two orientations together over a whole picture, where the single pixel cases only
// sample a few positions.
TEST(Orientation, PortraitIsLandscapeTurnedAnticlockwise) {
  const GreyPicture landscape = pattern(250, 122);
  GreyPicture portrait(122, 250);
  for (int c = 0; c < 250; ++c) {
    for (int r = 0; r < 122; ++r) portrait.at(r, 249 - c) = landscape.at(c, r);
  }
  Conversion l;
  Conversion p;
  p.orientation = Orientation::portrait;
  const RamImage from_landscape = img2ram::to_ram_image(landscape, l);
  EXPECT_TRUE(same_ram(from_landscape, img2ram::to_ram_image(portrait, p)));
  // The pattern is not trivially symmetric: both halves of the panel carry ink.
  EXPECT_GT(black_pixels(from_landscape), 10000);
  EXPECT_LT(black_pixels(from_landscape), 20500);
}

// Checks that landscape_view undoes to_ram_image. The picture is made bilevel first, because one
// bit per pixel cannot bring back grey levels; 0 and 255 pass the second conversion unchanged.
TEST(Orientation, LandscapeViewShowsThePictureAsDrawn) {
  Conversion conversion;
  const GreyPicture bilevel = img2ram::to_bilevel(pattern(250, 122), conversion);
  const RamImage image = img2ram::to_ram_image(bilevel, conversion);
  const GreyPicture view = img2ram::landscape_view(image);
  // The sizes are asserted, not just expected, so a wrong size ends the test before pixels are
  // compared or indexed.
  ASSERT_EQ(view.width, 250);
  ASSERT_EQ(view.height, 122);
  EXPECT_EQ(view.pixels, bilevel.pixels);

  const GreyPicture big = img2ram::landscape_view(image, 3);
  ASSERT_EQ(big.width, 750);
  ASSERT_EQ(big.height, 366);
  for (int y = 0; y < 122; y += 7) {
    for (int x = 0; x < 250; x += 5) {
      // At scale 3 each source pixel covers a 3 x 3 block, and this samples a point off the
      // block's corner. Source (5, 7) is read at (17, 22), and dividing by 3 leads back to (5, 7).
      ASSERT_EQ(big.at(3 * x + 2, 3 * y + 1), bilevel.at(x, y)) << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------
// The six bits past panel X 121 stay 0 whatever the picture.

struct FillCase {
  // `body` and `last` are the expected bytes of every line. They differ only for white, where the
  // pad bits turn 0xFF into 0xC0; black is 0x00 in both.
  std::uint8_t grey;
  bool invert;
  bool dither;
  std::uint8_t body;  // X bytes 0..14
  std::uint8_t last;  // X byte 15
};

void PrintTo(const FillCase &c, std::ostream *os) {
  *os << "grey " << int(c.grey) << (c.invert ? " inverted" : "") << (c.dither ? " dithered" : "");
}

class Fill : public ::testing::TestWithParam<FillCase> {};

// A uniform picture must give 250 identical lines, with or without dithering. The assertions stop
// at the first wrong byte and name its line.
TEST_P(Fill, EveryLineHoldsTheFillAndZeroPadBits) {
  const FillCase c = GetParam();
  Conversion conversion;
  conversion.invert = c.invert;
  conversion.dither = c.dither;
  const RamImage image = img2ram::to_ram_image(GreyPicture(250, 122, c.grey), conversion);
  for (int k = 0; k < 250; ++k) {
    for (int j = 0; j < 15; ++j)
      ASSERT_EQ(image[static_cast<std::size_t>(k * 16 + j)], c.body) << "line " << k;
    ASSERT_EQ(image[static_cast<std::size_t>(k * 16 + 15)], c.last) << "line " << k;
  }
}

// The inverted rows show that inversion acts on the pixels and not on finished RAM bytes. Grey 0
// inverted must end in 0xC0, while flipping the bits of a black byte 15 would set the pad bits too
// and give 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Pad, Fill,
    ::testing::Values(FillCase{255, false, false, 0xFF, 0xC0}, FillCase{0, false, false, 0x00, 0x00},
                      FillCase{0, true, false, 0xFF, 0xC0}, FillCase{255, true, false, 0x00, 0x00},
                      FillCase{255, false, true, 0xFF, 0xC0}, FillCase{0, false, true, 0x00, 0x00},
                      FillCase{0, true, true, 0xFF, 0xC0}));

// Runs a detailed picture through both orientations and both ways of reducing grey. Pad bits could
// stay 0 on flat fills and still pick up ink or diffused error here, where neighbouring pixels
// differ.
TEST(Pad, StayZeroOnDitheredAndThresholdedDetail) {
  for (bool dither : {false, true}) {
    for (Orientation o : {Orientation::landscape, Orientation::portrait}) {
      Conversion conversion;
      conversion.dither = dither;
      conversion.orientation = o;
      const RamImage image =
          img2ram::to_ram_image(pattern(img2ram::expected_width(o), img2ram::expected_height(o)), conversion);
      int x120_121_white = 0;
      for (int k = 0; k < 250; ++k) {
        const std::uint8_t last = image[static_cast<std::size_t>(k * 16 + 15)];
        // Mask 0x3F selects the six pad bits and leaves out bits 7 and 6, which are X 120 and X
        // 121.
        ASSERT_EQ(last & 0x3F, 0) << "line " << k << " dither " << dither;
        // Bit 6 is X 121, so the tally can reach at most 250, one for each line. The limit of 50
        // below leaves wide room around the half that a random pattern would give.
        x120_121_white += (last >> 6) & 1;
      }
      // The last two panel pixels are not forced black either.
      EXPECT_GT(x120_121_white, 50);
    }
  }
}

// ---------------------------------------------------------------------------
// Sizes that do not fit the panel.

struct SizeCase {
  // `message` is the full expected error text, compared character by character, so rewording the
  // converter's error means changing these cases too.
  Orientation orientation;
  int width, height;
  const char *message;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << img2ram::orientation_name(c.orientation) << " " << c.width << "x" << c.height;
}

class WrongSize : public ::testing::TestWithParam<SizeCase> {};

// Only img2ram::Error counts as a proper rejection. Any other exception leaves the try block and
// fails the test, and a normal return reaches FAIL.
TEST_P(WrongSize, IsRejectedWithTheSizeNeeded) {
  const SizeCase c = GetParam();
  Conversion conversion;
  conversion.orientation = c.orientation;
  try {
    img2ram::to_ram_image(GreyPicture(c.width, c.height), conversion);
    FAIL() << "accepted " << c.width << " x " << c.height;
  } catch (const img2ram::Error &e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// The hint about the other orientation belongs only to an exact swap of sides: 122 x 250 gets it
// in landscape, but 128 x 250 in portrait does not. The one-off sizes guard both directions, and 0
// x 0 must give the same message instead of a crash.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WrongSize,
    ::testing::Values(
        SizeCase{Orientation::landscape, 249, 122, "picture is 249 x 122, landscape needs 250 x 122"},
        SizeCase{Orientation::landscape, 250, 121, "picture is 250 x 121, landscape needs 250 x 122"},
        SizeCase{Orientation::landscape, 250, 123, "picture is 250 x 123, landscape needs 250 x 122"},
        SizeCase{Orientation::landscape, 0, 0, "picture is 0 x 0, landscape needs 250 x 122"},
        SizeCase{Orientation::landscape, 122, 250,
                 "picture is 122 x 250, landscape needs 250 x 122 (this one looks portrait: try --portrait)"},
        SizeCase{
            Orientation::portrait, 250, 122,
            "picture is 250 x 122, portrait needs 122 x 250 (this one looks landscape: drop --portrait)"},
        SizeCase{Orientation::portrait, 128, 250, "picture is 128 x 250, portrait needs 122 x 250"}));

// ---------------------------------------------------------------------------
// Threshold and dithering.

struct ThresholdCase {
  // `threshold` is an int because 256 is a valid setting and would not fit the byte type used for
  // `grey`.
  std::uint8_t grey;
  int threshold;
  bool invert;
  bool black;
};

void PrintTo(const ThresholdCase &c, std::ostream *os) {
  *os << "grey " << int(c.grey) << " threshold " << c.threshold << (c.invert ? " inverted" : "");
}

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

// With a uniform picture the whole panel falls on one side, so the count is either all 30500
// pixels or none.
TEST_P(Threshold, SplitsAtTheGivenValue) {
  const ThresholdCase c = GetParam();
  Conversion conversion;
  conversion.threshold = c.threshold;
  conversion.invert = c.invert;
  const RamImage image = img2ram::to_ram_image(GreyPicture(250, 122, c.grey), conversion);
  EXPECT_EQ(black_pixels(image), c.black ? 250 * 122 : 0);
}

// A pixel is black when its value, after inversion, is strictly below the threshold. Hence 128
// against 128 is white, threshold 0 makes nothing black, and 256 makes even 255 black. Inversion
// is 255 - grey and comes before the comparison, so 127 becomes 128 and turns white.
INSTANTIATE_TEST_SUITE_P(Levels, Threshold,
                         ::testing::Values(ThresholdCase{127, 128, false, true},
                                           ThresholdCase{128, 128, false, false},
                                           ThresholdCase{200, 201, false, true},
                                           ThresholdCase{200, 200, false, false},
                                           ThresholdCase{0, 0, false, false},  // nothing is below 0
                                           ThresholdCase{255, 256, false, true},
                                           ThresholdCase{127, 128, true, false},   // inverted: 128
                                           ThresholdCase{128, 128, true, true}));  // inverted: 127

// `black_share` is the fraction of pixels expected to be black, 1 - grey / 255. Grey 64 gives
// about 0.749.
struct DitherCase {
  std::uint8_t grey;
  double black_share;
};

void PrintTo(const DitherCase &c, std::ostream *os) { *os << "grey " << int(c.grey); }

class Dither : public ::testing::TestWithParam<DitherCase> {};

// Checks the average over the whole panel and then locally, since a picture could have the right
// total with all its ink in one corner.
TEST_P(Dither, KeepsTheGreyLevelEverywhere) {
  const DitherCase c = GetParam();
  Conversion conversion;
  conversion.dither = true;
  const GreyPicture bilevel = img2ram::to_bilevel(GreyPicture(250, 122, c.grey), conversion);
  const RamImage image = img2ram::to_ram_image(GreyPicture(250, 122, c.grey), conversion);

  // A tolerance of 0.01 allows 305 of the 30500 pixels either way.
  EXPECT_NEAR(black_pixels(image) / (250.0 * 122.0), c.black_share, 0.01);
  // Spread evenly, not in bands or blotches: every 10 x 10 block is close to the level.
  for (int by = 0; by + 10 <= 122; by += 10) {
    // Only whole blocks are counted, 25 across and 12 down, so the bottom two rows are left to the
    // overall check. The looser tolerance of 0.12 allows 12 pixels in a block of 100, because a
    // small block cuts through the dither pattern.
    for (int bx = 0; bx + 10 <= 250; bx += 10) {
      int black = 0;
      for (int y = by; y < by + 10; ++y) {
        for (int x = bx; x < bx + 10; ++x) black += bilevel.at(x, y) == 0;
      }
      ASSERT_NEAR(black / 100.0, c.black_share, 0.12) << "block at " << bx << "," << by;
    }
  }
}

// Levels 0 and 255 are the ends of the range, where dithering must add no stray pixels beyond the
// tolerance.
INSTANTIATE_TEST_SUITE_P(Levels, Dither,
                         ::testing::Values(DitherCase{0, 1.0}, DitherCase{32, 1.0 - 32 / 255.0},
                                           DitherCase{64, 1.0 - 64 / 255.0},
                                           DitherCase{128, 1.0 - 128 / 255.0},
                                           DitherCase{192, 1.0 - 192 / 255.0}, DitherCase{255, 0.0}));

// Looks at the texture, which the share of black alone does not show: vertical stripes two pixels
// wide would also be half black, but only about half of their neighbours would differ.
TEST(DitherHalfGrey, IsMostlyACheckerboard) {
  Conversion conversion;
  conversion.dither = true;
  const GreyPicture bilevel = img2ram::to_bilevel(GreyPicture(250, 122, 128), conversion);
  // At 50 % grey Floyd-Steinberg settles into alternating pixels: most
  // horizontal neighbours differ.
  int differ = 0;
  // Each row has 249 horizontal pairs, 30378 in all, so more than 24302 of them must differ.
  int pairs = 0;
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x + 1 < 250; ++x, ++pairs) differ += bilevel.at(x, y) != bilevel.at(x + 1, y);
  }
  EXPECT_GT(differ, pairs * 8 / 10);
}

// Values 0 and 255 are already what the panel can show, so there is no rounding error to pass on
// to neighbours and edges stay sharp. The thresholded image serves as the reference.
TEST(DitherEdges, LeaveFlatBlackAndWhiteAlone) {
  // A hard black-on-white picture comes through dithering unchanged.
  GreyPicture picture(250, 122);
  for (int y = 30; y < 90; ++y) {
    for (int x = 40; x < 200; ++x) picture.at(x, y) = 0;
  }
  Conversion plain;
  Conversion dithered;
  dithered.dither = true;
  EXPECT_TRUE(same_ram(img2ram::to_ram_image(picture, plain), img2ram::to_ram_image(picture, dithered)));
}

// ---------------------------------------------------------------------------
// Reading PNG files of every colour type libpng knows.

class PngRead : public ::testing::Test {
 protected:
  // The name is rebuilt from the running test on each call, so write, read and clean-up agree on
  // one file without storing it. The suite and test names keep tests of one run apart.
  std::string path() const {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id too: another build tree's tests may run at the same time.
    return ::testing::TempDir() + "img2ram_" + info->test_suite_name() + "_" + info->name() + "_" +
           std::to_string(::getpid()) + ".png";
  }
  // Runs after failed tests too. The result of remove is ignored, because a test may not have
  // created the file.
  void TearDown() override { std::remove(path().c_str()); }
  // Writes the layout with the test's own writer and returns what the converter's reader makes of
  // it, one grey byte per pixel, row by row. The size is checked here so that each test need only
  // compare pixels.
  std::vector<std::uint8_t> read(const pngfiles::Layout &layout) {
    pngfiles::write(path(), layout);
    const GreyPicture p = img2ram::read_picture(path());
    EXPECT_EQ(p.width, layout.width);
    EXPECT_EQ(p.height, layout.height);
    return p.pixels;
  }
};

using Bytes = std::vector<std::uint8_t>;

TEST_F(PngRead, Grey8) {
  EXPECT_EQ(read({4, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 50, 128, 255, 1, 2, 254, 77}}),
            (Bytes{0, 50, 128, 255, 1, 2, 254, 77}));
}

// Each row starts on a new byte, so the low four bits of 0xA0 and 0x50 are filler and must not
// show up as pixels.
TEST_F(PngRead, Grey1Bit) {
  // 0b10100000 and 0b01010000: four pixels each row.
  EXPECT_EQ(read({4, 2, PNG_COLOR_TYPE_GRAY, 1, {0xA0, 0x50}}), (Bytes{255, 0, 255, 0, 0, 255, 0, 255}));
}

// 0x1B is 00 01 10 11 in binary, each level once, and the step between levels is 255 / 3 = 85.
TEST_F(PngRead, Grey2Bit) {
  // Levels 0..3 become 0, 85, 170, 255.
  EXPECT_EQ(read({4, 1, PNG_COLOR_TYPE_GRAY, 2, {0x1B}}), (Bytes{0, 85, 170, 255}));
}

// The two bytes of each sample are equal, so keeping the high byte and scaling 0 to 65535 down to
// 0 to 255 give the same answer: 0x8080 is 128 either way.
TEST_F(PngRead, Grey16Bit) {
  EXPECT_EQ(read({3, 1, PNG_COLOR_TYPE_GRAY, 16, {0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF}}),
            (Bytes{0, 128, 255}));
}

// The expected values fit weights of 0.299, 0.587 and 0.114, rounded to nearest: red 76.2 gives
// 76, green 149.7 gives 150, blue 29.1 gives 29. The weights add up to 1, so grey 100 stays 100.
TEST_F(PngRead, RgbBecomesLuma) {
  // White, black, red, green, blue, mid grey.
  EXPECT_EQ(read({6,
                  1,
                  PNG_COLOR_TYPE_RGB,
                  8,
                  {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 100, 100, 100}}),
            (Bytes{255, 0, 76, 150, 29, 100}));
}

TEST_F(PngRead, Rgb16Bit) {
  EXPECT_EQ(read({2, 1, PNG_COLOR_TYPE_RGB, 16, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
            (Bytes{0, 255}));
}

// The result is colour * alpha plus 255 * (255 - alpha), divided by 255. Black at alpha 128 gives
// 127, and at alpha 0 the paper's white shows whatever the colour is.
TEST_F(PngRead, AlphaIsLaidOverWhite) {
  // Black at alpha 255, 0 and 128; grey 100 at alpha 255.
  EXPECT_EQ(
      read({4, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 128, 100, 100, 100, 255}}),
      (Bytes{0, 255, 127, 100}));
}

TEST_F(PngRead, GreyAlpha) {
  EXPECT_EQ(read({3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 255, 0, 0, 200, 255}}), (Bytes{0, 255, 200}));
}

// The samples are palette indexes, so this covers lookup, luma and alpha together: entry 2 is pure
// red and becomes 76, while the dark entry 3 has alpha 0 and becomes white.
TEST_F(PngRead, PaletteWithTransparency) {
  pngfiles::Layout layout{4, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3}};
  layout.palette = {0, 0, 0, 255, 255, 255, 255, 0, 0, 10, 20, 30};
  layout.trns = {255, 255, 255, 0};  // the fourth colour is clear
  EXPECT_EQ(read(layout), (Bytes{0, 255, 76, 255}));
}

// Only samples equal to 40 turn transparent, and so white. `trns` stays empty here, because the
// writer looks at `trns_grey` only in that case.
TEST_F(PngRead, GreyWithTransparentValue) {
  pngfiles::Layout layout{3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 40, 90}};
  layout.trns_grey = 40;
  EXPECT_EQ(read(layout), (Bytes{0, 255, 90}));
}

// A picture of 5 x 5 is the smallest square in which all seven Adam7 passes hold pixels. The 25
// values are all different, so a pixel put back in the wrong place is noticed.
TEST_F(PngRead, Interlaced) {
  pngfiles::Layout layout{5, 5, PNG_COLOR_TYPE_GRAY, 8, {}};
  for (int i = 0; i < 25; ++i) layout.samples.push_back(static_cast<std::uint8_t>(i * 10));
  layout.interlaced = true;
  EXPECT_EQ(read(layout), layout.samples);
}

// The one round trip through the converter's own writer. Width and height differ and are both odd,
// so swapped sides or an assumed row alignment would show.
TEST_F(PngRead, WriteThenReadKeepsGrey) {
  const GreyPicture original = pattern(37, 11);
  img2ram::write_png(path(), original);
  const GreyPicture back = img2ram::read_picture(path());
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.height, 11);
  EXPECT_EQ(back.pixels, original.pixels);
}

// Nothing is written first, and the suffix keeps the name apart from any file the fixture uses.
// The end of the message is the system's text for ENOENT.
TEST_F(PngRead, MissingFileNamesTheFile) {
  try {
    img2ram::read_picture(path() + ".absent");
    FAIL() << "read a missing file";
  } catch (const img2ram::Error &e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + path() + ".absent: No such file or directory");
  }
}

// ---------------------------------------------------------------------------
// The C++ table.

struct ParsedTable {
  // `line_numbers` and `bytes_per_row` run in parallel, one entry per table row, while `bytes`
  // joins all rows in file order.
  std::string declaration;
  std::vector<int> line_numbers;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> bytes_per_row;
};

// Reads back rows of the form "    /* NNN */ 0xHH, 0xHH, ...".
ParsedTable parse(const std::string &source) {
  ParsedTable t;
  std::istringstream in(source);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("extern", 0) == 0) t.declaration = line;
    int number = -1;
    int used = 0;
    // %n is not counted in sscanf's result and is stored only once the closing comment mark has
    // matched. `used` still being 0 thus tells a row with a number but no proper end of comment
    // from a real one.
    if (line.rfind("    /*", 0) != 0 || std::sscanf(line.c_str(), "    /* %d */%n", &number, &used) != 1 ||
        used == 0) {
      continue;
    }
    t.line_numbers.push_back(number);
    std::size_t n = 0;
    const char *p = line.c_str() + used;
    unsigned value = 0;
    int step = 0;
    // Step 6 stands for exactly one space, 0x, two digits and a comma. A one-digit value gives 5
    // and ends the loop, and the leftover text then fails the check below. `step` is reset each
    // time because a missing comma leaves it unwritten.
    while (std::sscanf(p, " 0x%2X,%n", &value, &step) == 1 && step == 6) {
      t.bytes.push_back(static_cast<std::uint8_t>(value));
      p += step;
      ++n;
      step = 0;
    }
    EXPECT_EQ(*p, '\0') << "row ends in stray text: " << line;
    t.bytes_per_row.push_back(n);
  }
  return t;
}

// Parses the generated text back and compares it with the image, so the check covers values, order
// and row labels, not just a few fixed strings.
TEST(CppSource, TableHoldsTheImageOneCommentedLineEach) {
  Conversion conversion;
  conversion.dither = true;
  const RamImage image = img2ram::to_ram_image(pattern(250, 122), conversion);
  img2ram::SourceText text;
  text.name = "sunrise";
  text.origin = "From test.png.";
  const std::string source = img2ram::to_cpp_source(image, text);

  const ParsedTable t = parse(source);
  EXPECT_EQ(t.declaration, "extern \"C\" const unsigned char sunrise[4000] = {");
  ASSERT_EQ(t.line_numbers.size(), 250u);
  for (int k = 0; k < 250; ++k) {
    // Rows are labelled with panel lines, which run against the RAM order: the first row is 249
    // and the last is 0.
    EXPECT_EQ(t.line_numbers[static_cast<std::size_t>(k)], 249 - k);
    EXPECT_EQ(t.bytes_per_row[static_cast<std::size_t>(k)], 16u);
  }
  // Has to come before std::equal, which takes its length from the parsed bytes alone and would
  // run past the image if there were too many.
  ASSERT_EQ(t.bytes.size(), 4000u);
  EXPECT_TRUE(std::equal(t.bytes.begin(), t.bytes.end(), image.begin()));
  EXPECT_NE(source.find("#include \"demo.h\"\n"), std::string::npos);
  EXPECT_NE(source.find(" * From test.png.\n"), std::string::npos);
  const std::string tail = "};\n// clang-format on\n";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(source.size(), tail.size());
  EXPECT_EQ(source.substr(source.size() - tail.size()), tail);
}

TEST(CppSource, HeaderCanBeLeftOut) {
  img2ram::SourceText text;
  text.include.clear();
  const std::string source = img2ram::to_cpp_source(white_ram(), text);
  EXPECT_EQ(source.find("#include"), std::string::npos);
  EXPECT_NE(source.find("extern \"C\" const unsigned char vorlane[4000] = {\n    /* 249 */ 0xFF,"),
            std::string::npos);
  EXPECT_NE(source.find(
                "    /*   0 */ 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, "
                "0xFF, 0xFF, 0xC0,\n};\n"),
            std::string::npos);
}

}  // namespace
