// Memory of decoding: pictures that need more than DecodeOptions::max_memory
// are refused from their header, with what they need; what is accepted is
// decoded a row (or a pass) at a time; files are read no further than
// needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "imaging/tests/fixtures.h"
#include "inkpanel/imaging.h"

namespace {

namespace im = inkpanel::imaging;
using fixtures::Bytes;
using im::ErrorKind;
using im::GreyImage;

GreyImage decode(const Bytes &b, const im::DecodeOptions &o = {}) {
  return im::decode_memory(b.data(), b.size(), "mem", o);
}

TEST(Memory, InterlacedPngGivesThePictureOfTheSamePngNotInterlaced) {
  // The passes are added straight into the blocks of the reduction: every
  // size (passes left empty by small pictures, blocks cut by the edges) and
  // reduction must give what the row-by-row reading of the same picture gives.
  const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {9, 2}, {64, 3}, {403, 301}};
  const double scales[] = {1.0, 0.5, 0.34, 0.25, 1.0 / 64};
  for (const auto &size : sizes) {
    const GreyImage picture = fixtures::photo(size[0], size[1]);
    const Bytes plain = fixtures::png(picture);
    using fixtures::PngLayout;
    const std::pair<PngLayout, const char *> layouts[] = {{PngLayout::grey8, " grey"},
                                                          {PngLayout::rgba8, " RGBA"},
                                                          {PngLayout::grey16, " 16-bit grey"},
                                                          {PngLayout::palette, " palette"}};
    for (const auto &[layout, layout_name] : layouts) {
      const Bytes adam7 = fixtures::png_interlaced(picture, layout);
      for (double scale : scales) {
        im::DecodeOptions o;
        o.min_scale = scale;
        const GreyImage want = decode(plain, o);
        const GreyImage got = decode(adam7, o);
        const std::string what = std::to_string(size[0]) + " x " + std::to_string(size[1]) + layout_name +
                                 " at " + std::to_string(scale);
        ASSERT_EQ(got.width, want.width) << what;
        ASSERT_EQ(got.height, want.height) << what;
        EXPECT_EQ(got.pixels, want.pixels) << what;
      }
    }
  }
}

// A 35-byte GIF: a logical screen of w x h with one 1 x 1 picture on it.
Bytes gif_screen(std::uint16_t w, std::uint16_t h) {
  const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
  const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  // Header and screen descriptor, the image descriptor with a two-colour
  // table, then LZW data of one pixel and the trailer; one list, so the
  // vector is sized once.
  return Bytes{'G', 'I',  'F', '8', '9', 'a',  lo(w), hi(w), lo(h), hi(h), 0,    0,
               0,   0x2C, 0,   0,   0,   0,    1,     0,     1,     0,     0x80, 0,
               0,   0,    255, 255, 255, 0x02, 0x02,  0x44,  0x01,  0x00,  0x3B};
}

TEST(Memory, PicturesNeedingMoreThanTheLimitAreRefusedFromTheirHeader) {
  struct Case {
    const char *what;
    Bytes bytes;
    double min_scale;
    const char *phrase;       // in the message after "decoding "
    std::uint64_t at_least;   // what the decoder needs for sure
    bool decode_at_the_need;  // small enough to decode in a test
  };
  const GreyImage square = fixtures::photo(256, 256);
  const GreyImage big = fixtures::photo(2048, 2048);
  const Case cases[] = {
      // Every coefficient of the whole picture is kept: 2 bytes a pixel and
      // component, whatever the reduction.
      {"progressive 4:4:4 JPEG", fixtures::jpeg_progressive(square, false), 1.0 / 8,
       "this progressive JPEG of 256 x 256", 256 * 256 * 3 * 2, true},
      {"progressive CMYK JPEG", fixtures::jpeg_progressive(square, true), 1.0,
       "this progressive CMYK JPEG of 256 x 256", 256 * 256 * 4 * 2 + 256 * 256 * 5, true},
      // A baseline JPEG at 1/8 needs rows of blocks, not the picture.
      {"baseline JPEG at 1/8", fixtures::jpeg(big, 90, true), 1.0 / 8, "this JPEG of 2048 x 2048", 256 * 256,
       true},
      {"interlaced PNG", fixtures::png_interlaced(square, fixtures::PngLayout::rgba8), 1.0,
       "this interlaced PNG of 256 x 256", 256 * 256, true},
      {"interlaced PNG at 1/4", fixtures::png_interlaced(big, fixtures::PngLayout::rgba8), 0.25,
       "this interlaced PNG of 2048 x 2048 at 1/4", 512 * 512 * 5, true},
      // stb_image's RGBA picture and our grey one.
      {"BMP", fixtures::bmp(square), 1.0 / 8, "this BMP of 256 x 256", 256 * 256 * 5, true},
      // stb_image keeps the screen three times, whatever is drawn on it.
      {"GIF with a large screen", gif_screen(7000, 7000), 1.0 / 8, "this GIF with a screen of 7000 x 7000",
       7000ull * 7000 * 9, false},
  };
  for (const Case &c : cases) {
    im::DecodeOptions o;
    o.min_scale = c.min_scale;
    o.max_memory = 1024;
    std::uint64_t needed = 0;
    try {
      decode(c.bytes, o);
      ADD_FAILURE() << c.what << ": accepted within 1 KiB";
      continue;
    } catch (const im::Error &e) {
      EXPECT_EQ(e.kind(), ErrorKind::too_large) << c.what;
      const std::string message = e.what();
      EXPECT_NE(message.find(std::string("mem: decoding ") + c.phrase + " needs about "), std::string::npos)
          << c.what << ": " << message;
      EXPECT_NE(message.find("more than the limit of 1 KiB"), std::string::npos) << c.what << ": " << message;
      needed = e.memory_needed();
    }
    EXPECT_GE(needed, c.at_least + c.bytes.size()) << c.what;
    EXPECT_LE(needed, 2 * c.at_least + c.bytes.size() + (1u << 20)) << c.what << ": far more than it needs";
    if (!c.decode_at_the_need) continue;
    o.max_memory = needed;
    EXPECT_NO_THROW(decode(c.bytes, o)) << c.what << ": refused at what it said it needs";
    o.max_memory = needed - 1;
    EXPECT_THROW(decode(c.bytes, o), im::Error) << c.what << ": accepted a byte below its need";
  }
}

TEST(Memory, TheDefaultLimitRefusesWhatWouldTakeAPiZerosMemory) {
  // 49 megapixels pass the pixel limit; their decoding would need hundreds of MiB.
  try {
    decode(gif_screen(7000, 7000));
    ADD_FAILURE() << "accepted";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::too_large);
    EXPECT_GT(e.memory_needed(), im::kDefaultMaxMemory);
    EXPECT_NE(std::string(e.what()).find("more than the limit of 48 MiB"), std::string::npos) << e.what();
  }
}

// Writes `bytes` and then `tail` zero bytes into a pipe until the reader goes.
std::thread feed(int fd, Bytes bytes, std::size_t tail) {
  return std::thread([fd, bytes = std::move(bytes), tail]() mutable {
    bytes.resize(bytes.size() + tail, 0);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
      if (n <= 0) break;  // the reader has enough
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
}

TEST(Memory, FilesAreReadNoFurtherThanNeeded) {
  std::signal(SIGPIPE, SIG_IGN);  // the feeding threads see EPIPE instead
  const std::string dir = fixtures::scratch("memory_read");
  const GreyImage picture = fixtures::photo(100, 60);
  const Bytes bmp = fixtures::bmp(picture);
  const GreyImage want = decode(bmp);
  im::DecodeOptions small;
  small.max_memory = 1u << 20;

  // A BMP ends where its header says: what follows is not read, so it does
  // not count against the memory.
  Bytes bmp_tail = bmp;
  bmp_tail.resize(bmp.size() + (4u << 20), 0xAB);
  fixtures::write(dir + "/tail.bmp", bmp_tail);
  EXPECT_EQ(im::decode_file(dir + "/tail.bmp", small).pixels, want.pixels);

  // Nor from a pipe that goes on for ever; a picture that goes on past the
  // memory limit is refused once the limit is reached.
  auto from_pipe = [&](const Bytes &bytes, std::size_t tail) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    std::thread writer = feed(fds[1], bytes, tail);
    try {
      const GreyImage got = im::decode_file("/proc/self/fd/" + std::to_string(fds[0]), small);
      ::close(fds[0]);  // the writer sees EPIPE
      writer.join();
      return got;
    } catch (...) {
      ::close(fds[0]);
      writer.join();
      throw;
    }
  };
  EXPECT_EQ(from_pipe(bmp, 64u << 20).pixels, want.pixels);
  try {
    from_pipe(fixtures::png(picture), 2u << 20);
    ADD_FAILURE() << "a stream longer than the memory limit was accepted";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::too_large);
    EXPECT_NE(std::string(e.what()).find("longer than the memory limit of 1 MiB"), std::string::npos)
        << e.what();
  }

  // A file whose length is more than the memory holds is refused before it
  // is read, saying how much it would take.
  const Bytes png = fixtures::png(picture);
  Bytes png_long = png;
  png_long.resize(png.size() + (2u << 20), 0);
  fixtures::write(dir + "/long.png", png_long);
  try {
    im::decode_file(dir + "/long.png", small);
    ADD_FAILURE() << "a file longer than the memory limit was accepted";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::too_large);
    EXPECT_EQ(e.memory_needed(), png_long.size());
    EXPECT_NE(std::string(e.what()).find("memory limit of 1 MiB"), std::string::npos) << e.what();
  }

  // What does not start as a picture is refused after its first block.
  try {
    im::decode_file("/dev/zero");
    ADD_FAILURE() << "/dev/zero accepted";
  } catch (const im::Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::unsupported) << e.what();
  }
}

}  // namespace
