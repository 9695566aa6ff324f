// Shared between the decoders of the imaging library; not installed.
#ifndef INKPANEL_IMAGING_INTERNAL_H
#define INKPANEL_IMAGING_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inkpanel/imaging.h"

namespace inkpanel {
namespace imaging {
namespace detail {

// ITU-R BT.601 luma of 8-bit RGB, rounded.
inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Laid over white: full alpha keeps the value, zero alpha gives 255.
inline std::uint8_t over_white(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

[[noreturn]] inline void fail(ErrorKind kind, const std::string &name, const std::string &what) {
  throw Error(kind, name, name + ": " + what);
}

// The whole file, refused beyond max_bytes (ErrorKind::too_large).
std::vector<std::uint8_t> read_file(const std::string &path, std::uint64_t max_bytes);

// Each decoder gets a header that probe_memory() has already read and
// checked against the limits.
GreyImage decode_png(const std::uint8_t *data, std::size_t size, const std::string &name,
                     const DecodeOptions &options);
GreyImage decode_jpeg(const std::uint8_t *data, std::size_t size, const std::string &name,
                      const DecodeOptions &options);
GreyImage decode_bmp_gif(const std::uint8_t *data, std::size_t size, const std::string &name, Format format);

// Header readers behind probe_memory().
ImageInfo probe_jpeg(const std::uint8_t *data, std::size_t size, const std::string &name);

// The factor num / denom a JPEG is decoded at, and the size that gives.
struct JpegScale {
  int num = 1, denom = 1;
  int scaled(int size) const {  // rounded up, as the decoder does
    return static_cast<int>((static_cast<long long>(size) * num + denom - 1) / denom);
  }
};
// The strongest reduction the decoder offers (1/8 .. 1) that keeps the
// decoded picture at least twice the fitted size in both directions, for a
// picture fitted at min_scale (canvas pixels per source pixel): the box filter
// then averages whole blocks of decoded pixels, and edges stay sharp. Full
// size when no reduction keeps that much.
JpegScale jpeg_decode_scale(double min_scale);
ImageInfo probe_bmp(const std::uint8_t *data, std::size_t size, const std::string &name);
ImageInfo probe_gif(const std::uint8_t *data, std::size_t size, const std::string &name);

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel

#endif
