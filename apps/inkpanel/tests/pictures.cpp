/*
 * Computes grey and RGB pixels from formulas in fractions of the picture's size, then encodes them
 * through libturbojpeg or assembles a PNG chunk by chunk. Pixel makers only return buffers; the
 * JPEG, PNG and truncating writers build their bytes in memory and put them on disk through
 * write_bytes. Failed encodes and failed writes throw std::runtime_error.
 */
#include "apps/inkpanel/tests/pictures.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace inkpanel::testpics {

imaging::GreyImage photo(int width, int height) {
  imaging::GreyImage g(width, height);
  const double cx = width * 0.7, cy = height * 0.35, r = std::min(width, height) * 0.18;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The gradient and the wave together stay between 10 and 240, so the disc at 235 stands out
      // most against the darker left and middle tones.
      double v = 40.0 + 170.0 * x / width + 30.0 * std::sin(y * 12.0 / height);
      if (std::hypot(x - cx, y - cy) < r) v = 235;
      // Stripes are width / 20 pixels wide, 12 for a width of 250; the max keeps the divisor from
      // being zero when width is below 20.
      if (y > height * 0.75 && (x / std::max(1, width / 20)) % 2 == 0) v *= 0.4;
      g.at(x, y) = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return g;
}

imaging::GreyImage framed(int width, int height) {
  imaging::GreyImage g(width, height, 255);
  // Integer division: 250 x 122 gives margins of 25 and 12, and a side under 10 gets no margin at
  // all.
  const int fx = width / 10, fy = height / 10;
  for (int y = fy; y < height - fy; ++y)
    for (int x = fx; x < width - fx; ++x) g.at(x, y) = 0;
  return g;
}

imaging::GreyImage black_and_white() {
  imaging::GreyImage g(250, 122, 255);
  for (int y = 0; y < 122; ++y) {
    for (int x = 0; x < 250; ++x) {
      bool black = false;
      if (x < 60) black = ((x / 5) + (y / 5)) % 2 == 0;  // checks
      if (x >= 70 && x < 130) black = (x / 3) % 2 == 0;  // bars 3 wide
      // Three pixels wide on each row, running from x = 140 at the top to the right edge near y =
      // 109.
      if (x >= 140 && std::abs((x - 140) - y) < 2) black = true;
      if (x == 249 || y == 0) black = true;  // the last line and the first X
      g.at(x, y) = black ? 0 : 255;
    }
  }
  return g;
}

void write_jpeg(const std::string &path, const imaging::GreyImage &image, int quality) {
  tjhandle h = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows. With out null and no flags, the library allocates the
  // buffer itself, hence tjFree once the bytes are copied.
  const int rc = tjCompress2(h, image.pixels.data(), image.width, 0, image.height, TJPF_GRAY, &out, &size,
                             TJSAMP_GRAY, quality, 0);
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("cannot encode " + path);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  write_bytes(path, bytes);
}

std::vector<std::uint8_t> colour_photo(int width, int height, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  // Xorshift never leaves a state of zero, which would make the grain constant, so seed 0 gives
  // the same picture as seed 1.
  std::uint32_t state = seed ? seed : 1;
  auto next = [&state] {  // xorshift32
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const double sx = width * 0.72, sy = height * 0.22, sr = std::min(width, height) * 0.09;
  for (int y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      double r, g, b;
      // The horizon stays between 0.33 and 0.57 of the height; the sun ends by 0.31, so no hill
      // cuts into it.
      const double horizon = 0.45 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 31.0);
      if (v < horizon) {  // sky, lighter towards the horizon, and the sun
        r = 90 + 110 * v;
        g = 140 + 90 * v;
        b = 230 - 20 * v;
        if (std::hypot(x - sx, y - sy) < sr) r = 255, g = 240, b = 190;
      } else {  // hills: grass with fine texture, darker further down
        const double t = std::sin(x * 0.21 + y * 0.13) * std::sin(x * 0.057 - y * 0.31);
        r = 60 + 40 * t - 30 * v;
        g = 130 + 60 * t - 50 * v;
        b = 40 + 20 * t;
      }
      // A red roof with dark window rows.
      if (u > 0.18 && u < 0.38 && v > 0.52 && v < 0.7) {
        r = 180, g = 40, b = 30;
        // Rows 33, 36 and 39 of sixty fall inside the roof, giving three rows of windows; each
        // fourth column stays red and parts them.
        if (static_cast<int>(v * 60) % 3 == 0 && static_cast<int>(u * 80) % 4 != 0) r = g = b = 35;
      }
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      const double c[3] = {r, g, b};
      for (int k = 0; k < 3; ++k) {
        // Grain: the sum of two uniform draws, about +-12 levels.
        const double n = static_cast<double>(next() % 13) + static_cast<double>(next() % 13) - 12.0;
        rgb[i + k] = static_cast<std::uint8_t>(std::clamp(c[k] + n, 0.0, 255.0));
      }
    }
  }
  return rgb;
}

void write_jpeg_rgb(const std::string &path, const std::vector<std::uint8_t> &rgb, int width, int height,
                    int quality) {
  tjhandle h = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  // Reads width * height * 3 bytes from rgb without checking its size, so the caller must pass
  // matching dimensions.
  const int rc = tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("cannot encode " + path);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  write_bytes(path, bytes);
}

void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A path that could not be opened also ends here, since the stream is then already in a failed
  // state.
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty rather than throwing.
std::vector<std::uint8_t> read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void truncate_copy(const std::string &from, const std::string &to, double keep) {
  auto b = read_bytes(from);
  // Rounds down: half of 1001 bytes is 500. A keep above 1 would pad the copy with zeros.
  b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * keep));
  write_bytes(to, b);
}

namespace {

// Most significant byte first, as PNG stores its integers: 250 becomes 00 00 00 FA.
void put32(std::vector<std::uint8_t> &v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// The length counts the data alone, while the CRC covers the type and the data; type must point to
// at least four characters.
void chunk(std::vector<std::uint8_t> &out, const char *type, const std::vector<std::uint8_t> &data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

void write_png_header_only(const std::string &path, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  const std::uint8_t row[4] = {0, 0, 0, 0};
  std::vector<std::uint8_t> z(64);
  // Holds the buffer's capacity going in and the compressed size coming out, to which z is then
  // cut.
  uLongf zn = static_cast<uLongf>(z.size());
  compress(z.data(), &zn, row, sizeof row);
  z.resize(zn);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  write_bytes(path, png);
}

}  // namespace inkpanel::testpics
