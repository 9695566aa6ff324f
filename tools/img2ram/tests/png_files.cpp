/*
 * Stores a described picture as a PNG by handing its fields to libpng in file order: header,
 * palette, transparency, then rows. The packed sample bytes pass through unconverted, so the
 * caller decides exactly what a reader will meet. A file that cannot be created, or an error
 * libpng raises once the jump point is set, ends in std::runtime_error.
 */
#include "tools/img2ram/tests/png_files.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace pngfiles {

void write(const std::string &path, const Layout &layout) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(layout.height));
  // Bytes per row come from the data, not from width and depth, so `samples` must divide evenly by
  // a height of at least 1. Two bytes over two rows give 1.
  const std::size_t stride = layout.samples.size() / static_cast<std::size_t>(layout.height);
  for (int y = 0; y < layout.height; ++y) {
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(layout.samples.data() + stride * static_cast<std::size_t>(y));
  }
  // libpng reports errors by jumping back here, so this must precede the writing calls.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
               layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    std::vector<png_color> colours;
    for (std::size_t i = 0; i + 2 < layout.palette.size(); i += 3) {
      colours.push_back({layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
    }
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  }
  if (!layout.trns.empty()) {
    png_set_tRNS(png, info, layout.trns.data(), static_cast<int>(layout.trns.size()), nullptr);
  } else if (layout.trns_grey >= 0) {
    png_color_16 grey{};
    grey.gray = static_cast<png_uint_16>(layout.trns_grey);
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

}  // namespace pngfiles
