// Decoding: every format to the same grey, the limits applied to the header
// before any pixel, and bad files refused with their category.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imaging/tests/fixtures.h"
#include "inkpanel/imaging.h"

namespace {

namespace im = inkpanel::imaging;
using fixtures::Bytes;
using im::ErrorKind;
using im::GreyImage;

// Black, white and two greys in a small pattern that shows row and column order.
GreyImage pattern() {
  GreyImage p(6, 4);
  // The levels are the four entries of the GIF fixture's colour table, so the GIF case can ask for
  // a tolerance of 0.
  const std::uint8_t levels[4] = {0, 85, 170, 255};
  for (int y = 0; y < 4; ++y) {
    // Each row starts two levels further on than the one above: row 0 is 0, 85, 170, 255, 0, 85
    // and row 1 is 170, 255, 0, 85, 170, 255. Rows 0 and 2 are alike, but an upside-down picture
    // has row 3 on top and is noticed.
    for (int x = 0; x < 6; ++x) p.at(x, y) = levels[(x + 2 * y) % 4];
  }
  return p;
}

// The name "mem" stands where a path would, and the limit test below expects it at the start of
// the error message.
GreyImage decode(const Bytes &b, const im::DecodeOptions &o = {}) {
  return im::decode_memory(b.data(), b.size(), "mem", o);
}

struct FormatCase {
  const char *name;
  Bytes (*make)(const GreyImage &);
  im::Format format;
  int tolerance;  // JPEG is lossy
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, DecodeToTheSameGrey) {
  const FormatCase c = GetParam();
  const GreyImage want = pattern();
  const Bytes bytes = c.make(want);
  const im::ImageInfo info = im::probe_memory(bytes.data(), bytes.size(), "mem");
  EXPECT_EQ(info.format, c.format);
  EXPECT_EQ(info.width, 6);
  EXPECT_EQ(info.height, 4);
  const GreyImage got = decode(bytes);
  // A wrong size stops the test here, because the loop below indexes got with the coordinates of
  // want.
  ASSERT_EQ(got.width, 6);
  ASSERT_EQ(got.height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_NEAR(got.at(x, y), want.at(x, y), c.tolerance) << x << "," << y;
  }
}

Bytes png_of(const GreyImage &g) { return fixtures::png(g); }
Bytes bmp_of(const GreyImage &g) { return fixtures::bmp(g); }
Bytes gif_of(const GreyImage &g) { return fixtures::gif(g); }
// Default arguments are not part of a function pointer's type, so the JPEG encoder needs wrappers
// that fix quality and colour.
Bytes jpeg_grey_of(const GreyImage &g) { return fixtures::jpeg(g, 100, false); }
Bytes jpeg_colour_of(const GreyImage &g) { return fixtures::jpeg(g, 100, true); }

// The lossless formats must match exactly. The colour JPEG gets twice the tolerance of the grey
// one, as its pixels also go through a colour conversion and back. The last argument names each
// case, and GoogleTest takes only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(All, Formats,
                         ::testing::Values(FormatCase{"png", png_of, im::Format::png, 0},
                                           FormatCase{"bmp", bmp_of, im::Format::bmp, 0},
                                           FormatCase{"gif", gif_of, im::Format::gif, 0},
                                           FormatCase{"jpeg_grey", jpeg_grey_of, im::Format::jpeg, 12},
                                           FormatCase{"jpeg_colour", jpeg_colour_of, im::Format::jpeg, 24}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// The decoder reduces as far as it can while the picture stays at least
// twice the fitted size (2 x min_scale of it) both ways, never below 1/8.
TEST(Jpeg, DecodesReducedWhenAllowed) {
  const Bytes bytes = fixtures::jpeg(fixtures::photo(640, 480));
  // The reductions come in eighths. For 0.3 the picture must keep 0.6 of its size, and 5/8 is the
  // smallest step that does: 400 x 300. For 0.2 it needs 0.4, which 3/8 misses, so 4/8 gives 320 x
  // 240. For 0.01 the floor of 1/8 decides.
  struct {
    double min_scale;
    int width, height;
  } cases[] = {{1.0, 640, 480}, {0.5, 640, 480},   {0.3, 400, 300},  {0.25, 320, 240},
               {0.2, 320, 240}, {0.124, 160, 120}, {0.0625, 80, 60}, {0.01, 80, 60}};
  const GreyImage full = decode(bytes);
  for (const auto &c : cases) {
    im::DecodeOptions o;
    o.min_scale = c.min_scale;
    const GreyImage got = decode(bytes, o);
    EXPECT_EQ(got.width, c.width) << c.min_scale;
    EXPECT_EQ(got.height, c.height) << c.min_scale;
    // Still the same picture: the reduced decode matches the full one averaged down.
    const GreyImage expected = im::resize(full, got.width, got.height);
    // The two ways of reducing need not round alike, so some pixels may be more than 8 levels off,
    // but fewer than one in a hundred: at 80 x 60, fewer than 48 of 4800.
    int far = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
      far += std::abs(got.pixels[i] - expected.pixels[i]) > 8;
    EXPECT_LT(far, static_cast<int>(got.pixels.size() / 100)) << c.min_scale;
  }
}

TEST(Png, DecodesReducedByWholeBlocksWhenAllowed) {
  // 403 x 301 at 1/4: 101 x 76, each pixel the rounded mean of its 4 x 4
  // block, the blocks on the right and bottom edges being smaller.
  const GreyImage full = fixtures::photo(403, 301);
  const Bytes bytes = fixtures::png(full);
  im::DecodeOptions o;
  o.min_scale = 0.25;
  const GreyImage got = decode(bytes, o);
  ASSERT_EQ(got.width, 101);
  ASSERT_EQ(got.height, 76);
  for (int j = 0; j < 76; ++j) {
    for (int i = 0; i < 101; ++i) {
      unsigned sum = 0;
      unsigned n = 0;
      // The bounds stop at the picture's edge: the last column's blocks are 3 wide (400 to 402)
      // and the last row's 1 high (300), so n is 16 inside and 3 in the bottom right corner.
      for (int y = 4 * j; y < std::min(4 * j + 4, 301); ++y) {
        for (int x = 4 * i; x < std::min(4 * i + 4, 403); ++x, ++n) sum += full.at(x, y);
      }
      // Adding n / 2 first makes the integer division round to nearest: a sum of 40 over 16 pixels
      // gives 48 / 16 = 3, not 2.
      ASSERT_EQ(got.at(i, j), (sum + n / 2) / n) << i << "," << j;
    }
  }
  // 0.3 allows 1/3; 0.6 allows no whole reduction.
  o.min_scale = 0.3;
  // Unlike the JPEG case, no factor of two is kept in hand: 1/4 would fall below 0.3 and 1/3 does
  // not, and 403 / 3 rounds up to 135.
  EXPECT_EQ(decode(bytes, o).width, 135);
  o.min_scale = 0.6;
  EXPECT_EQ(decode(bytes, o).pixels, full.pixels);
}

// A JPEG with an Exif segment holding only the orientation tag.
Bytes with_orientation(const Bytes &jpeg, int orientation, bool big_endian) {
  // The first two bytes set the byte order of the whole TIFF part; then come 42 and the offset 8
  // of the first directory, right behind this header.
  Bytes tiff = big_endian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) {
    const auto hi = static_cast<std::uint8_t>(v >> 8);
    const auto lo = static_cast<std::uint8_t>(v);
    tiff.insert(tiff.end(), big_endian ? std::initializer_list<std::uint8_t>{hi, lo}
                                       : std::initializer_list<std::uint8_t>{lo, hi});
  };
  put16(1);          // one entry
  put16(0x0112);     // orientation
  put16(3);          // SHORT
  if (big_endian) {  // count 1, 32-bit
    tiff.insert(tiff.end(), {0, 0, 0, 1});
  } else {
    tiff.insert(tiff.end(), {1, 0, 0, 0});
  }
  // A SHORT fills the first two of the four value bytes in either byte order, so the padding comes
  // after it. Written as one 32-bit number, a big-endian value would land in the wrong half.
  put16(static_cast<std::uint32_t>(orientation));
  put16(0);
  tiff.insert(tiff.end(), {0, 0, 0, 0});  // no next IFD
  Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // The segment length counts its own two bytes but not the marker: 10 + 26 bytes make 36, so 34
  // is stored. It is big-endian whatever order the TIFF part uses.
  const std::size_t length = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(length >> 8);
  app1[3] = static_cast<std::uint8_t>(length);
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(Jpeg, ExifOrientationIsApplied) {
  // 32 x 16, black in the top left 16 x 8: after turning upright the black
  // quarter is where the camera meant it to be.
  GreyImage stored(32, 16);
  // The edges of the black part lie on the borders of the 8 x 8 JPEG blocks, so no ringing across
  // them disturbs the exact count of black pixels below.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) stored.at(x, y) = 0;
  }
  const Bytes plain = fixtures::jpeg(stored, 100);
  // Orientations 5 to 8 swap width and height. With 6, a quarter turn clockwise, the black part
  // lands at x 8 to 15 and y 0 to 15, whose middle is (12, 8).
  struct {
    int orientation;
    int width, height;
    int black_x, black_y;  // a pixel in the middle of the black quarter, upright
  } cases[] = {{1, 32, 16, 8, 4}, {2, 32, 16, 24, 4}, {3, 32, 16, 24, 12}, {4, 32, 16, 8, 12},
               {5, 16, 32, 4, 8}, {6, 16, 32, 12, 8}, {7, 16, 32, 12, 24}, {8, 16, 32, 4, 24}};
  for (const auto &c : cases) {
    for (bool big : {false, true}) {
      const Bytes bytes = with_orientation(plain, c.orientation, big);
      const im::ImageInfo info = im::probe_memory(bytes.data(), bytes.size(), "mem");
      EXPECT_EQ(info.orientation, c.orientation);
      EXPECT_EQ(info.width, c.width) << c.orientation;
      const GreyImage got = decode(bytes);
      ASSERT_EQ(got.width, c.width) << c.orientation;
      ASSERT_EQ(got.height, c.height) << c.orientation;
      int black = 0;
      for (std::uint8_t v : got.pixels) black += v < 128;
      // The count shows that no black was lost or doubled; the pixel check after it shows where
      // the black went.
      EXPECT_EQ(black, 16 * 8) << c.orientation;
      EXPECT_LT(got.at(c.black_x, c.black_y), 40) << c.orientation << (big ? " MM" : " II");
    }
  }
}

// ---------------------------------------------------------------------------
// Bad files.

struct BadCase {
  const char *what;
  std::string file;  // in the scratch folder; "" = write nothing there
  Bytes bytes;       // written to `file` unless `no_file`
  bool no_file;      // the file does not exist
  ErrorKind kind;
  std::string phrase;  // part of the message
};

// Takes its bytes by value, so the caller's stay whole. The division rounds down: 70 percent of
// the 180054-byte BMP leaves 126037 bytes, with the 54-byte header intact.
Bytes cut(Bytes b, std::size_t keep_share_percent) {
  b.resize(b.size() * keep_share_percent / 100);
  return b;
}

TEST(BadFiles, AreRefusedWithTheirCategory) {
  const std::string dir = fixtures::scratch("bad");
  const GreyImage big = fixtures::photo(300, 200);
  Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g', '\n'};
  Bytes jpeg_cut = fixtures::jpeg(big, 90);
  jpeg_cut.resize(jpeg_cut.size() / 2);
  Bytes jpeg_no_end = fixtures::jpeg(big, 90);
  jpeg_no_end.resize(jpeg_no_end.size() - 2);  // just the end marker missing
  Bytes png_no_end = fixtures::png(big);
  png_no_end.resize(png_no_end.size() - 12);  // the IEND chunk missing
  Bytes gif_no_data = fixtures::gif(big);
  gif_no_data.resize(gif_no_data.size() - 100);

  const BadCase cases[] = {
      {"missing file", "none.png", {}, true, ErrorKind::unreadable, "No such file or directory"},
      {"not a picture", "text.png", text, false, ErrorKind::unsupported, "not a picture"},
      {"empty file", "empty.jpg", {}, false, ErrorKind::unsupported, "empty file"},
      {"truncated PNG", "cut.png", cut(fixtures::png(big), 50), false, ErrorKind::corrupt, "truncated PNG"},
      {"PNG without IEND", "noend.png", png_no_end, false, ErrorKind::corrupt, "truncated PNG"},
      {"PNG cut in its header", "head.png", cut(fixtures::png(big), 2), false, ErrorKind::corrupt, "PNG"},
      {"truncated JPEG", "cut.jpg", jpeg_cut, false, ErrorKind::corrupt, "truncated JPEG"},
      {"JPEG without its end", "noend.jpg", jpeg_no_end, false, ErrorKind::corrupt, "JPEG"},
      {"truncated BMP", "cut.bmp", cut(fixtures::bmp(big), 70), false, ErrorKind::corrupt, "truncated BMP"},
      {"truncated GIF", "cut.gif", gif_no_data, false, ErrorKind::corrupt, "truncated GIF"},
      {"PNG claiming 100000 x 100000", "huge.png", fixtures::png_header(100000, 100000), false,
       ErrorKind::too_large, "100000 x 100000"},
      {"BMP claiming 100000 x 100000", "huge.bmp", fixtures::bmp_header(100000, 100000), false,
       ErrorKind::too_large, "100000 x 100000"},
      {"JPEG claiming 60000 x 60000", "huge.jpg", fixtures::jpeg_claiming(60000, 60000), false,
       ErrorKind::too_large, "60000 x 60000"},
      {"GIF claiming 65535 x 65535", "huge.gif", fixtures::gif_header(65535, 65535), false,
       ErrorKind::too_large, "65535 x 65535"},
  };
  for (const BadCase &c : cases) {
    const std::string path = dir + "/" + c.file;
    // The folder was emptied by scratch(), so a file that is not written here is sure to be
    // missing.
    if (!c.no_file) fixtures::write(path, c.bytes);
    try {
      im::decode_file(path);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const im::Error &e) {
      const std::string message = e.what();
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << message;
      EXPECT_EQ(e.path(), path) << c.what;
      EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find(c.phrase), std::string::npos) << c.what << ": " << message;
    }
  }

  // A folder is not a file.
  try {
    // On Linux a folder can be opened for reading and fail only when it is read, so a successful
    // open is not enough to tell the two apart.
    im::decode_file(dir);
    ADD_FAILURE() << "folder accepted";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::unreadable) << e.what();
  }
}

TEST(Limits, AreSettableAndCheckedOnTheHeader) {
  const Bytes bytes = fixtures::png(GreyImage(300, 200, 0));
  im::DecodeOptions o;
  o.max_pixels = 300 * 200;
  EXPECT_EQ(decode(bytes, o).width, 300);  // at the limit: fine
  o.max_pixels = 300 * 200 - 1;
  try {
    decode(bytes, o);
    ADD_FAILURE() << "accepted above the limit";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::too_large);
    // The whole text is compared, so a change to the wording, the label or the arithmetic in the
    // message has to be made here too.
    EXPECT_STREQ(e.what(), "mem: PNG header declares 300 x 200 = 60000 pixels, more than the limit of 59999");
  }
  // Both limits raise the same kind of error, so the pixel limit must go back to its default
  // first; otherwise it would refuse the file and hide whether the byte limit works.
  o = {};
  o.max_file_bytes = bytes.size() - 1;
  try {
    decode(bytes, o);
    ADD_FAILURE() << "accepted a file above the byte limit";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::too_large);
  }
}

// A PNG of the pixels as laid out, through libpng's simplified writer.
Bytes png_of(const std::vector<std::uint8_t> &pixels, int w, int h, png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = format;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

TEST(PixelsInMemory, GreyAsThePngDecoderMakesItOfTheSamePixels) {
  // Colours, greys and every kind of transparency: a caller's pixels in
  // memory (the Python module's Pillow pictures) must grey exactly as the
  // same pixels read from a file.
  const int w = 37, h = 11;
  struct Case {
    im::PixelLayout layout;
    png_uint_32 format;
    int channels;
  };
  const Case cases[] = {{im::PixelLayout::L, PNG_FORMAT_GRAY, 1},
                        {im::PixelLayout::LA, PNG_FORMAT_GA, 2},
                        {im::PixelLayout::RGB, PNG_FORMAT_RGB, 3},
                        {im::PixelLayout::RGBA, PNG_FORMAT_RGBA, 4}};
  for (const Case &c : cases) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * c.channels));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>((i * 97 + i / 7) % 256);
    const Bytes file = png_of(pixels, w, h, c.format);
    ASSERT_FALSE(file.empty()) << c.channels;
    const GreyImage want = decode(file);
    const GreyImage got = im::to_grey(pixels.data(), pixels.size(), w, h, c.layout);
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    EXPECT_EQ(got.pixels, want.pixels) << c.channels << " channels";
  }
}

TEST(PixelsInMemory, EachLayoutByItsRuleAndSizesChecked) {
  // Bits: MSB first, a row of ceil(w / 8) bytes, 1 white; the luma of pure
  // red; alpha 0 is white, half alpha half way to white.
  const std::uint8_t bits[] = {0xA0, 0x40};  // 3 x 2: a byte a row, its low five bits unused
  EXPECT_EQ(im::to_grey(bits, 2, 3, 2, im::PixelLayout::Bits).pixels,
            (std::vector<std::uint8_t>{255, 0, 255, 0, 255, 0}));
  const std::uint8_t wide_bits[] = {0x80, 0x01, 0x7F, 0x80};  // 9 x 2: the 9th pixel is bit 7 of byte 1
  const GreyImage wide = im::to_grey(wide_bits, 4, 9, 2, im::PixelLayout::Bits);
  EXPECT_EQ(wide.at(0, 0), 255);
  EXPECT_EQ(wide.at(8, 0), 0);
  EXPECT_EQ(wide.at(0, 1), 0);
  EXPECT_EQ(wide.at(8, 1), 255);
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 128};
  EXPECT_EQ(im::to_grey(rgba, 12, 3, 1, im::PixelLayout::RGBA).pixels,
            (std::vector<std::uint8_t>{76, 255, 127}));
  const std::uint8_t la[] = {0, 255, 10, 0};
  EXPECT_EQ(im::to_grey(la, 4, 2, 1, im::PixelLayout::LA).pixels, (std::vector<std::uint8_t>{0, 255}));

  struct Bad {
    int w, h;
    im::PixelLayout layout;
    std::size_t size;
    const char *message;
  };
  const Bad bad[] = {
      {0, 5, im::PixelLayout::L, 0, "the picture has no pixels"},
      {5, -1, im::PixelLayout::L, 0, "the picture has no pixels"},
      {9, 2, im::PixelLayout::Bits, 2, "a 9 x 2 picture needs 4 bytes, not 2"},
      {3, 2, im::PixelLayout::RGB, 17, "a 3 x 2 picture needs 18 bytes, not 17"},
      // Counted in 64 bits: 65536 x 65536 grey is 4 GiB, never an empty buffer.
      {65536, 65536, im::PixelLayout::L, 0, "a 65536 x 65536 picture needs 4294967296 bytes, not 0"},
      {2147483647, 2147483647, im::PixelLayout::RGBA, 4,
       "a 2147483647 x 2147483647 picture needs 18446744056529682436 bytes, not 4"},
  };
  const std::uint8_t none[4] = {};
  for (const Bad &b : bad) {
    try {
      (void)im::to_grey(none, b.size, b.w, b.h, b.layout);
      ADD_FAILURE() << b.message;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(PixelsInMemory, BlockReductionIsWhatThePngDecoderDoesWhileItReads) {
  // The decoder averages whole k x k blocks as the rows arrive (or the
  // passes, interlaced); the same picture in memory reduced afterwards must
  // give the same pixels, blocks cut by the edges included.
  const int sizes[][2] = {{1, 1}, {5, 3}, {64, 64}, {403, 301}, {130, 7}};
  const double scales[] = {1.0, 0.5, 0.34, 0.25, 0.1, 1.0 / 64, 1.0 / 1000};
  for (const auto &size : sizes) {
    const GreyImage picture = fixtures::photo(size[0], size[1]);
    const Bytes plain = fixtures::png(picture);
    const Bytes adam7 = fixtures::png_interlaced(picture, fixtures::PngLayout::rgba8);
    for (double scale : scales) {
      im::DecodeOptions o;
      o.min_scale = scale;
      const GreyImage want = im::reduce_blocks(picture, im::block_factor(scale));
      const std::string what =
          std::to_string(size[0]) + " x " + std::to_string(size[1]) + " at " + std::to_string(scale);
      for (const Bytes *file : {&plain, &adam7}) {
        const GreyImage got = decode(*file, o);
        ASSERT_EQ(got.width, want.width) << what;
        ASSERT_EQ(got.height, want.height) << what;
        EXPECT_EQ(got.pixels, want.pixels) << what;
      }
    }
  }
  // 1/k itself is a reduction by k (not k - 1 by rounding); at most 64.
  const std::pair<double, int> factors[] = {{1.0, 1},  {2.0, 1},     {0.0, 1},       {-1.0, 1}, {0.5, 2},
                                            {0.34, 2}, {1.0 / 3, 3}, {1.0 / 64, 64}, {1e-9, 64}};
  for (const auto &[scale, k] : factors) EXPECT_EQ(im::block_factor(scale), k) << scale;
}

}  // namespace
