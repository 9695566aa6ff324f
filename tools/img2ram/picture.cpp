// PNG in and out through libpng's classic interface. libpng reports errors by
// longjmp, so everything between setjmp and the end of the read or write is
// plain data: the rows live in one buffer sized before setjmp.
#include "picture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace img2ram {
namespace {

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Where libpng's error text lands before it jumps back to us.
struct ErrorSink {
  char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
  auto *sink = static_cast<ErrorSink *>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Laid over white: full alpha keeps the value, zero alpha gives 255.
std::uint8_t over_white(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// The header is read first so the row buffer can be sized outside the
// setjmp region. Returns false with sink->message set on a libpng error.
bool read_header(png_structp png, png_infop info, std::FILE *file, png_uint_32 *w, png_uint_32 *h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  // Normalise to 8-bit RGBA: palettes and small grey depths expand, tRNS
  // becomes alpha, 16-bit samples are scaled down, grey is copied to RGB.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

bool write_all(png_structp png, png_infop info, std::FILE *file, const GreyPicture &picture,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
               8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

GreyPicture read_png(const std::string &path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw Error("cannot open " + path + ": " + std::strerror(errno));

  unsigned char signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    throw Error(path + ": not a PNG file");
  }

  ErrorSink sink{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Error(path + ": out of memory");
  }
  // Refuse absurd headers before allocating for them.
  png_set_user_limits(png, 1u << 14, 1u << 14);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  if (!read_header(png, info, file.get(), &width, &height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw Error(path + ": unreadable PNG: " + sink.message);
  }
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw Error(path + ": unsupported PNG layout");
  }

  std::vector<png_byte> rgba(static_cast<std::size_t>(width) * height * 4);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + static_cast<std::size_t>(y) * width * 4;
  const bool ok = read_rows(png, info, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) throw Error(path + ": unreadable PNG: " + sink.message);

  GreyPicture picture(static_cast<int>(width), static_cast<int>(height));
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const png_byte *p = &rgba[i * 4];
    picture.pixels[i] = over_white(luma(p[0], p[1], p[2]), p[3]);
  }
  return picture;
}

void write_png(const std::string &path, const GreyPicture &picture) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) throw Error("cannot write " + path + ": " + std::strerror(errno));

  ErrorSink sink{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw Error(path + ": out of memory");
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width);
  }
  const bool ok = write_all(png, info, file.get(), picture, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) throw Error("cannot write " + path + ": " + sink.message);
  if (std::fflush(file.get()) != 0) throw Error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace img2ram
