// Grey to black and white.
#include <algorithm>

#include "inkpanel/imaging_names.h"
#include "imaging/src/internal.h"

namespace inkpanel {
namespace imaging {

const char *dither_name(Dither dither) {
  for (const DitherName &d : kDitherNames)
    if (d.dither == dither) return d.name;
  return "?";
}

namespace {

int grey_at(const GreyImage &image, int x, int y, bool invert) {
  const int v = image.at(x, y);
  return invert ? 255 - v : v;
}

// Floyd-Steinberg in sixteenths: 7 ahead, 3 behind below, 5 below, 1 ahead
// below; serpentine, one row left to right and the next right to left. Two
// rows of error with a guard pixel at either end. The error added to a pixel
// is its sum divided by 16, rounded toward zero (the demo picture's table was
// made this way and must not change).
void floyd_steinberg(const GreyImage &image, const DitherOptions &o, Bitmap &out) {
  const int w = image.width;
  std::vector<int> here(static_cast<std::size_t>(w) + 2, 0);
  std::vector<int> below(static_cast<std::size_t>(w) + 2, 0);
  for (int y = 0; y < image.height; ++y) {
    const bool forward = (y % 2) == 0;
    for (int i = 0; i < w; ++i) {
      const int x = forward ? i : w - 1 - i;
      // The rows' indexes: x + 1 (the guard pixel at 0), the pixel ahead and the one behind.
      const std::size_t at = static_cast<std::size_t>(x) + 1;
      const std::size_t ahead = forward ? at + 1 : at - 1;
      const std::size_t behind = forward ? at - 1 : at + 1;
      const int wanted = grey_at(image, x, y, o.invert) + here[at] / 16;
      const int shown = wanted < o.threshold ? 0 : 255;
      out.set(x, y, shown != 0);
      const int error = wanted - shown;
      here[ahead] += error * 7;
      below[behind] += error * 3;
      below[at] += error * 5;
      below[ahead] += error * 1;
    }
    here.swap(below);
    std::fill(below.begin(), below.end(), 0);
  }
}

// Atkinson: an eighth of the error to each of six neighbours (two ahead, three
// below, one two rows down); the remaining quarter is dropped, which keeps
// highlights and shadows clean.
void atkinson(const GreyImage &image, const DitherOptions &o, Bitmap &out) {
  const int w = image.width;
  const std::size_t n = static_cast<std::size_t>(w) + 4;  // two guard pixels each side
  std::vector<int> rows[3] = {std::vector<int>(n, 0), std::vector<int>(n, 0), std::vector<int>(n, 0)};
  for (int y = 0; y < image.height; ++y) {
    std::vector<int> &r0 = rows[y % 3];
    std::vector<int> &r1 = rows[(y + 1) % 3];
    std::vector<int> &r2 = rows[(y + 2) % 3];
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) + 2;
      const int wanted = grey_at(image, x, y, o.invert) + r0[i] / 8;
      const int shown = wanted < o.threshold ? 0 : 255;
      out.set(x, y, shown != 0);
      const int error = wanted - shown;
      r0[i + 1] += error;
      r0[i + 2] += error;
      r1[i - 1] += error;
      r1[i] += error;
      r1[i + 1] += error;
      r2[i] += error;
    }
    std::fill(r0.begin(), r0.end(), 0);
  }
}

// The 8 x 8 Bayer matrix: pixel (x, y) turns white from grey 4 * m + 2 on.
constexpr std::uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                       {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                       {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                       {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

void ordered(const GreyImage &image, const DitherOptions &o, Bitmap &out) {
  const int shift = o.threshold - 128;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int level = 4 * kBayer[y % 8][x % 8] + 2 + shift;
      out.set(x, y, grey_at(image, x, y, o.invert) >= level);
    }
  }
}

void threshold(const GreyImage &image, const DitherOptions &o, Bitmap &out) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) out.set(x, y, grey_at(image, x, y, o.invert) >= o.threshold);
  }
}

}  // namespace

Bitmap dither(const GreyImage &image, const DitherOptions &options) {
  if (options.threshold < 0 || options.threshold > 256) {
    throw std::invalid_argument("threshold " + std::to_string(options.threshold) + " is outside 0..256");
  }
  Bitmap out(image.width, image.height, false);
  switch (options.method) {
    case Dither::floyd_steinberg:
      floyd_steinberg(image, options, out);
      break;
    case Dither::atkinson:
      atkinson(image, options, out);
      break;
    case Dither::ordered:
      ordered(image, options, out);
      break;
    case Dither::threshold:
      threshold(image, options, out);
      break;
  }
  return out;
}

Bitmap convert(const GreyImage &image, const Conversion &conversion) {
  return dither(fit(image, conversion.width, conversion.height, conversion.fit, conversion.rotation,
                    conversion.background),
                conversion.dither);
}

namespace {

Bitmap load_bytes(detail::FileBytes bytes, const std::string &path, const Conversion &conversion,
                  DecodeOptions options) {
  // The decoder's reduction needs the declared size from the header.
  const ImageInfo info = probe_memory(bytes.data(), bytes.size(), path);
  options.min_scale = std::min(1.0, fit_scale(info.width, info.height, conversion.width, conversion.height,
                                              conversion.fit, conversion.rotation));
  GreyImage decoded = decode_memory(bytes.data(), bytes.size(), path, options);
  bytes.release();  // the fit needs the memory more than the file
  return convert(decoded, conversion);
}

}  // namespace

Bitmap load(const std::string &path, const Conversion &conversion, DecodeOptions options) {
  return load_bytes(detail::read_file(path, options), path, conversion, options);
}

Bitmap load_fd(int fd, const std::string &name, const Conversion &conversion, DecodeOptions options) {
  return load_bytes(detail::read_fd(fd, name, options), name, conversion, options);
}

}  // namespace imaging
}  // namespace inkpanel
