// Small picture files made in the tests, in every format the library reads,
// so no test depends on a file it did not make itself.
#ifndef INKPANEL_IMAGING_TESTS_FIXTURES_H
#define INKPANEL_IMAGING_TESTS_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "inkpanel/imaging.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;
using inkpanel::imaging::GreyImage;

Bytes png(const GreyImage &image);
// Baseline JPEG; colour = 4:2:0 YCbCr from grey RGB, else a grey JPEG.
Bytes jpeg(const GreyImage &image, int quality = 95, bool colour = false);
// Progressive JPEG of grey RGB: 4:4:4 YCbCr, or CMYK (YCCK) with full inks.
Bytes jpeg_progressive(const GreyImage &image, bool cmyk);
// Adam7-interlaced PNG of the grey picture, stored as 8-bit grey, opaque
// RGBA, 16-bit grey or a 256-entry grey palette.
enum class PngLayout { grey8, rgba8, grey16, palette };
Bytes png_interlaced(const GreyImage &image, PngLayout layout);
Bytes bmp(const GreyImage &image);  // 24-bit, bottom-up
// GIF with a four-entry palette (0, 85, 170, 255): each pixel takes the nearest.
Bytes gif(const GreyImage &image);

// Headers alone that claim a size, valid as far as they go.
Bytes png_header(std::uint32_t width, std::uint32_t height);
Bytes bmp_header(std::int32_t width, std::int32_t height);
Bytes gif_header(std::uint16_t width, std::uint16_t height);
// A real JPEG with the size in its frame header changed.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height);

void write(const std::string &path, const Bytes &bytes);
Bytes read(const std::string &path);

// A folder under the test temporary directory, fresh for each test.
std::string scratch(const std::string &name);

// A smooth photo-like picture: a diagonal ramp with a soft round shape.
GreyImage photo(int width, int height);

}  // namespace fixtures

#endif
