// PNG through libpng's classic interface, from memory. libpng reports errors
// by longjmp, so the functions holding a setjmp touch only plain data: every
// buffer is allocated by the caller before and freed after.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "internal.h"

namespace inkpanel {
namespace imaging {
namespace detail {
namespace {

struct Reader {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos;
  bool ended_early;
  bool out_of_memory;
  char message[256];
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto *reader = static_cast<Reader *>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
  if (length > reader->size - reader->pos) {
    reader->ended_early = true;
    png_error(png, "the file ends early");
  }
  std::memcpy(out, reader->data + reader->pos, length);
  reader->pos += length;
}

// Reads the header and sets up 8-bit RGBA rows. Returns the number of
// passes (1, or 7 for an interlaced picture) or 0 on error.
int read_header(png_structp png, png_infop info, png_uint_32 *w, png_uint_32 *h) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  // Palettes and small grey depths expand, tRNS becomes alpha, 16-bit
  // samples are scaled down, grey is copied to RGB.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(*w) * 4)
    png_error(png, "unexpected row layout");
  return passes;
}

void to_grey(const png_byte *rgba, std::uint8_t *grey, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, rgba += 4)
    grey[i] = over_white(luma(rgba[0], rgba[1], rgba[2]), rgba[3]);
}

// A picture read row by row into one RGBA row, straight to grey.
bool read_progressive(png_structp png, png_infop info, png_bytep row, std::uint8_t *grey, png_uint_32 w,
                      png_uint_32 h) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, row, nullptr);
    to_grey(row, grey + static_cast<std::size_t>(y) * w, w);
  }
  png_read_end(png, info);
  return true;
}

// An interlaced picture needs all of its rows at once.
bool read_interlaced(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

struct PngReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

GreyImage decode_png(const std::uint8_t *data, std::size_t size, const std::string &name) {
  Reader reader{data, size, 0, false, false, {}};
  PngReadGuard guard;
  guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (!guard.png) throw std::bad_alloc();
  guard.info = png_create_info_struct(guard.png);
  if (!guard.info) throw std::bad_alloc();
  // Our own pixel limit has been applied to the header already.
  png_set_user_limits(guard.png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  png_set_read_fn(guard.png, &reader, on_read);

  auto damaged = [&]() -> Error {
    if (reader.ended_early)
      return Error(ErrorKind::corrupt, name, name + ": truncated PNG: the file ends early");
    return Error(ErrorKind::corrupt, name, name + ": damaged PNG: " + reader.message);
  };

  png_uint_32 w = 0;
  png_uint_32 h = 0;
  const int passes = read_header(guard.png, guard.info, &w, &h);
  if (passes == 0) throw damaged();

  GreyImage image(static_cast<int>(w), static_cast<int>(h));
  if (passes == 1) {
    std::vector<png_byte> row(static_cast<std::size_t>(w) * 4);
    if (!read_progressive(guard.png, guard.info, row.data(), image.pixels.data(), w, h)) throw damaged();
  } else {
    std::vector<png_byte> rgba(static_cast<std::size_t>(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    if (!read_interlaced(guard.png, guard.info, rows.data())) throw damaged();
    to_grey(rgba.data(), image.pixels.data(), image.pixels.size());
  }
  return image;
}

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel
