// Resizing, fitting, turning and dithering, on pictures whose right answer
// can be worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "imaging/tests/fixtures.h"
#include "inkpanel/imaging.h"

namespace {

namespace im = inkpanel::imaging;
using im::Bitmap;
using im::Dither;
using im::Fit;
using im::GreyImage;
using im::Rotation;

const Dither kAllDithers[] = {Dither::floyd_steinberg, Dither::atkinson, Dither::ordered, Dither::threshold};

int black_count(const Bitmap &b) {
  int n = 0;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) n += !b.white(x, y);
  }
  return n;
}

TEST(Resize, AveragesTheAreaEachPixelCovers) {
  GreyImage src(3, 1);
  src.pixels = {0, 90, 255};
  // 3 -> 2: each output pixel covers 1.5 source pixels.
  const GreyImage two = im::resize(src, 2, 1);
  EXPECT_EQ(two.pixels, (std::vector<std::uint8_t>{30, 200}));  // (0 + 45)/1.5, (45 + 255)/1.5
  // 4 x 2 -> 2 x 1: plain 2 x 2 means.
  GreyImage four(4, 2);
  four.pixels = {0, 100, 200, 255, 40, 60, 0, 1};
  EXPECT_EQ(im::resize(four, 2, 1).pixels, (std::vector<std::uint8_t>{50, 114}));
  // The same size is an exact copy.
  const GreyImage photo = fixtures::photo(50, 30);
  EXPECT_EQ(im::resize(photo, 50, 30).pixels, photo.pixels);
  // A flat picture stays flat at any size.
  for (const auto &wh : {std::pair{7, 3}, std::pair{250, 122}, std::pair{1, 1}}) {
    const GreyImage r = im::resize(GreyImage(333, 97, 77), wh.first, wh.second);
    for (std::uint8_t v : r.pixels) ASSERT_EQ(v, 77);
  }
}

TEST(Resize, MatchesTheExactAreaMeanAtAnyRatio) {
  // The mean over each output pixel's source rectangle, in doubles, pixel
  // by pixel: the filter may differ from it by rounding only.
  GreyImage src(37, 23);
  unsigned state = 7;
  for (auto &v : src.pixels) {
    state = state * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(state >> 16);
  }
  for (const auto &wh : {std::pair{10, 7}, std::pair{36, 22}, std::pair{5, 23}, std::pair{80, 50}}) {
    const GreyImage got = im::resize(src, wh.first, wh.second);
    const double sx = 37.0 / wh.first;
    const double sy = 23.0 / wh.second;
    for (int j = 0; j < wh.second; ++j) {
      for (int i = 0; i < wh.first; ++i) {
        double sum = 0;
        for (int y = 0; y < 23; ++y) {
          const double oy = std::min(y + 1.0, (j + 1) * sy) - std::max<double>(y, j * sy);
          if (oy <= 0) continue;
          for (int x = 0; x < 37; ++x) {
            const double ox = std::min(x + 1.0, (i + 1) * sx) - std::max<double>(x, i * sx);
            if (ox > 0) sum += ox * oy * src.at(x, y);
          }
        }
        ASSERT_NEAR(got.at(i, j), sum / (sx * sy), 0.51)
            << wh.first << "x" << wh.second << " at " << i << "," << j;
      }
    }
  }
}

TEST(Rotate, TurnsClockwise) {
  GreyImage src(3, 2);
  src.pixels = {1, 2, 3, 4, 5, 6};  // 1 2 3 / 4 5 6
  EXPECT_EQ(im::rotate(src, Rotation::R90).pixels, (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(im::rotate(src, Rotation::R180).pixels, (std::vector<std::uint8_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(im::rotate(src, Rotation::R270).pixels, (std::vector<std::uint8_t>{3, 6, 2, 5, 1, 4}));
  EXPECT_EQ(im::rotate(src, Rotation::R90).width, 2);
  EXPECT_EQ(im::rotate(im::rotate(src, Rotation::R90), Rotation::R270).pixels, src.pixels);
}

TEST(BlackAndWhite, A250x122PictureComesThroughPixelForPixel) {
  // Any pattern of pure black and white, through a PNG file, every fit and
  // every dither: nothing moves, nothing is lost.
  GreyImage art(250, 122);
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x < 250; ++x) {
      const bool ink = (x * 7 + y * 3) % 11 < 4 || x == 0 || y == 121 || (x > 100 && x < 140 && y > 30);
      art.at(x, y) = ink ? 0 : 255;
    }
  }
  const std::string path = fixtures::scratch("bw") + "/art.png";
  im::write_png(path, art);
  for (Fit fit : {Fit::contain, Fit::cover, Fit::stretch, Fit::none}) {
    for (Dither d : kAllDithers) {
      im::Conversion c;
      c.fit = fit;
      c.dither.method = d;
      const Bitmap got = im::load(path, c);
      ASSERT_EQ(got.width, 250);
      ASSERT_EQ(got.height, 122);
      int wrong = 0;
      for (int y = 0; y < 122; ++y) {
        for (int x = 0; x < 250; ++x) wrong += got.white(x, y) != (art.at(x, y) == 255);
      }
      EXPECT_EQ(wrong, 0) << im::dither_name(d) << " fit " << static_cast<int>(fit);
    }
  }
}

TEST(Photo, IsDitheredToBothColours) {
  // A 1600 x 1200 photo-like JPEG on the panel: every method gives a mix,
  // and the error diffusions keep the mean grey of the scaled picture.
  const std::string path = fixtures::scratch("photo") + "/photo.jpg";
  fixtures::write(path, fixtures::jpeg(fixtures::photo(1600, 1200), 85, true));
  im::Conversion c;
  c.fit = Fit::cover;
  const GreyImage decoded = im::decode_file(path);
  const GreyImage scaled = im::fit(decoded, 250, 122, Fit::cover);
  double mean_white = 0;
  for (std::uint8_t v : scaled.pixels) mean_white += v / 255.0;
  mean_white /= static_cast<double>(scaled.pixels.size());
  for (Dither d : kAllDithers) {
    c.dither.method = d;
    const Bitmap b = im::load(path, c);
    const double black = black_count(b) / (250.0 * 122.0);
    EXPECT_GT(black, 0.15) << im::dither_name(d);
    EXPECT_LT(black, 0.85) << im::dither_name(d);
    if (d == Dither::floyd_steinberg || d == Dither::ordered) {
      EXPECT_NEAR(1.0 - black, mean_white, 0.03) << im::dither_name(d);
    }
    // Dithered, not just cut: a mid-grey area holds both colours.
    if (d != Dither::threshold) {
      int black_in_block = 0;
      for (int y = 50; y < 70; ++y) {
        for (int x = 20; x < 40; ++x) black_in_block += !b.white(x, y);
      }
      EXPECT_GT(black_in_block, 40) << im::dither_name(d);
      EXPECT_LT(black_in_block, 360) << im::dither_name(d);
    }
  }
}

TEST(Dither, LevelsAndThresholdsOfEachMethod) {
  struct Case {
    Dither method;
    std::uint8_t grey;
    int threshold;
    bool invert;
    double black_share;
    double tolerance;
  } cases[] = {
      {Dither::threshold, 127, 128, false, 1.0, 0},
      {Dither::threshold, 128, 128, false, 0.0, 0},
      {Dither::threshold, 128, 128, true, 1.0, 0},
      {Dither::threshold, 200, 201, false, 1.0, 0},
      {Dither::ordered, 128, 128, false, 0.5, 0},
      {Dither::ordered, 64, 128, false, 0.75, 0},
      {Dither::ordered, 0, 128, false, 1.0, 0},
      {Dither::ordered, 255, 128, false, 0.0, 0},
      {Dither::ordered, 128, 160, false, 0.625, 0},
      {Dither::ordered, 64, 128, true, 0.25, 0},
      {Dither::floyd_steinberg, 64, 128, false, 0.75, 0.01},
      {Dither::floyd_steinberg, 192, 128, true, 0.75, 0.01},
      {Dither::atkinson, 0, 128, false, 1.0, 0},
      {Dither::atkinson, 255, 128, false, 0.0, 0},
      {Dither::atkinson, 128, 128, false, 0.5, 0.05},
  };
  for (const Case &c : cases) {
    im::DitherOptions o;
    o.method = c.method;
    o.threshold = c.threshold;
    o.invert = c.invert;
    const Bitmap b = im::dither(GreyImage(248, 120, c.grey), o);
    EXPECT_NEAR(black_count(b) / (248.0 * 120.0), c.black_share, c.tolerance + 1e-9)
        << im::dither_name(c.method) << " grey " << int(c.grey) << " threshold " << c.threshold;
  }
  im::DitherOptions bad;
  bad.threshold = 257;
  EXPECT_THROW(im::dither(GreyImage(2, 2), bad), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Fit modes on a 4:3 and a 1:3 picture. Expectations worked out by hand from
// the geometry (threshold 128, so a pixel is black when more than half of
// the source area it covers is black).

// 400 x 300, its top 100 rows black.
GreyImage four_by_three() {
  GreyImage p(400, 300);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 400; ++x) p.at(x, y) = 0;
  }
  return p;
}

// 100 x 300, its top 100 rows black, below them the left half black.
GreyImage one_by_three() {
  GreyImage p(100, 300);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 100; ++x) p.at(x, y) = (y < 100 || x < 50) ? 0 : 255;
  }
  return p;
}

struct Region {
  int x0, x1, y0, y1;  // inclusive
  bool black;
};

struct FitCase {
  const char *what;
  GreyImage (*picture)();
  Fit fit;
  Rotation rotation;
  std::vector<Region> regions;  // together they cover the canvas
};

TEST(Fit, ModesPlaceThePictureAsWorkedOut) {
  const FitCase cases[] = {
      // contain: scale min(250/400, 122/300) = 0.4067 -> 163 x 122 at x 43; 300 rows -> 122: the black
      // top 100 rows end in output row 40 (rows 98.4..100.8, two thirds black).
      {"4:3 contain",
       four_by_three,
       Fit::contain,
       Rotation::R0,
       {{0, 42, 0, 121, false},
        {43, 205, 0, 40, true},
        {43, 205, 41, 121, false},
        {206, 249, 0, 121, false}}},
      // cover: scale 0.625 -> 250 x 187.5, rows 52.4..247.6 shown, 1.6 source rows each; row 29 covers
      // 98.8..100.4 (three quarters black).
      {"4:3 cover",
       four_by_three,
       Fit::cover,
       Rotation::R0,
       {{0, 249, 0, 29, true}, {0, 249, 30, 121, false}}},
      {"4:3 stretch",
       four_by_three,
       Fit::stretch,
       Rotation::R0,
       {{0, 249, 0, 40, true}, {0, 249, 41, 121, false}}},
      // Turned a quarter clockwise the black band is on the right: 300 x 400 stretched, 1.2 columns per
      // pixel, column 166 covers 199.2..200.4 (one third black).
      {"4:3 stretch r90",
       four_by_three,
       Fit::stretch,
       Rotation::R90,
       {{0, 166, 0, 121, false}, {167, 249, 0, 121, true}}},
      {"4:3 stretch r270",
       four_by_three,
       Fit::stretch,
       Rotation::R270,
       {{0, 82, 0, 121, true}, {83, 249, 0, 121, false}}},
      {"4:3 stretch r180",
       four_by_three,
       Fit::stretch,
       Rotation::R180,
       {{0, 249, 0, 80, false}, {0, 249, 81, 121, true}}},
      // contain: scale 0.4067 -> 41 x 122 at x 104; 100 columns -> 41, 2.44 each; column 20 (124) is
      // half and half and left out.
      {"1:3 contain",
       one_by_three,
       Fit::contain,
       Rotation::R0,
       {{0, 103, 0, 121, false},
        {104, 144, 0, 40, true},
        {104, 123, 41, 121, true},
        {125, 144, 41, 121, false},
        {145, 249, 0, 121, false}}},
      // cover: scale 2.5 -> 250 x 750, rows 125.6..174.4 shown: all below the black top; columns
      // 0.4 source wide, black up to 124.
      {"1:3 cover",
       one_by_three,
       Fit::cover,
       Rotation::R0,
       {{0, 124, 0, 121, true}, {125, 249, 0, 121, false}}},
      {"1:3 stretch",
       one_by_three,
       Fit::stretch,
       Rotation::R0,
       {{0, 249, 0, 40, true}, {0, 124, 41, 121, true}, {125, 249, 41, 121, false}}},
  };
  for (const FitCase &c : cases) {
    im::Conversion conv;
    conv.fit = c.fit;
    conv.rotation = c.rotation;
    conv.dither.method = Dither::threshold;
    const Bitmap b = im::convert(c.picture(), conv);
    ASSERT_EQ(b.width, 250) << c.what;
    ASSERT_EQ(b.height, 122) << c.what;
    int checked = 0;
    for (const Region &r : c.regions) {
      int wrong = 0;
      for (int y = r.y0; y <= r.y1; ++y) {
        for (int x = r.x0; x <= r.x1; ++x, ++checked) wrong += b.white(x, y) == r.black;
      }
      EXPECT_EQ(wrong, 0) << c.what << ": region " << r.x0 << ".." << r.x1 << " x " << r.y0 << ".." << r.y1
                          << " should be " << (r.black ? "black" : "white");
    }
    EXPECT_GE(checked, 250 * 122 - 122) << c.what;  // at most one column left out
  }
}

TEST(Fit, TurnedCanvasAndDecoderScale) {
  // A turned canvas is 122 x 250; a 4:3 picture contained in it is 122 x 92.
  im::Conversion conv;
  conv.width = 122;
  conv.height = 250;
  conv.dither.method = Dither::threshold;
  const Bitmap b = im::convert(GreyImage(400, 300, 0), conv);
  ASSERT_EQ(b.width, 122);
  ASSERT_EQ(b.height, 250);
  EXPECT_EQ(black_count(b), 122 * 92);
  EXPECT_FALSE(b.white(60, 125));
  EXPECT_TRUE(b.white(60, 28));
  // What the decoder may shrink to: contain keeps the smaller ratio, cover and stretch the larger.
  EXPECT_DOUBLE_EQ(im::fit_scale(4000, 3000, 250, 122, Fit::contain), 122.0 / 3000);
  EXPECT_DOUBLE_EQ(im::fit_scale(4000, 3000, 250, 122, Fit::cover), 250.0 / 4000);
  EXPECT_DOUBLE_EQ(im::fit_scale(4000, 3000, 250, 122, Fit::stretch), 250.0 / 4000);
  EXPECT_DOUBLE_EQ(im::fit_scale(4000, 3000, 250, 122, Fit::cover, Rotation::R90), 250.0 / 3000);
  EXPECT_DOUBLE_EQ(im::fit_scale(4000, 3000, 250, 122, Fit::none), 1.0);  // never shrunk
}

// Fit::none: the picture pixel for pixel, centred on white; one larger than
// the canvas shows its middle. In both turns.
TEST(Fit, NoneKeepsEveryPixelCentredAndCutsALargerOneEvenly) {
  const struct {
    int w, h;
    Rotation turn;
  } cases[] = {{32, 32, Rotation::R0},  {33, 17, Rotation::R0},  {400, 20, Rotation::R0},
               {30, 300, Rotation::R0}, {40, 10, Rotation::R90}, {251, 123, Rotation::R0}};
  for (const auto &c : cases) {
    GreyImage pic(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) pic.at(x, y) = static_cast<std::uint8_t>((x * 37 + y * 11) % 251);
    const GreyImage got = im::fit(pic, 250, 122, Fit::none, c.turn);
    ASSERT_EQ(got.width, 250);
    ASSERT_EQ(got.height, 122);
    // The picture as it lies after the turn.
    const bool turned = c.turn == Rotation::R90;
    const int tw = turned ? c.h : c.w, th = turned ? c.w : c.h;
    auto turned_at = [&](int x, int y) { return turned ? pic.at(y, c.h - 1 - x) : pic.at(x, y); };
    const int shown_w = std::min(tw, 250), shown_h = std::min(th, 122);
    const int ox = (250 - shown_w) / 2, oy = (122 - shown_h) / 2;  // where it lands
    const int cx = (tw - shown_w) / 2, cy = (th - shown_h) / 2;    // the part of it shown
    int wrong = 0;
    for (int y = 0; y < 122; ++y)
      for (int x = 0; x < 250; ++x) {
        const bool inside = x >= ox && x < ox + shown_w && y >= oy && y < oy + shown_h;
        const int want = inside ? turned_at(x - ox + cx, y - oy + cy) : 255;
        wrong += got.at(x, y) != want;
      }
    EXPECT_EQ(wrong, 0) << c.w << " x " << c.h << " turn " << static_cast<int>(c.turn);
  }
}

}  // namespace
