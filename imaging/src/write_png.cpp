// PNG output through libpng. The file is written under a temporary name in
// the same folder and renamed over the target only when complete, so a full
// disk or a crash never leaves a short file that looks finished.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "inkpanel/imaging.h"

namespace inkpanel {
namespace imaging {
namespace {

struct Sink {
  char message[256];
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto *sink = static_cast<Sink *>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool write_rows(png_structp png, png_infop info, std::FILE *file, int width, int height, int depth,
                png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

[[noreturn]] void write_error(const std::string &path, const std::string &why) {
  throw Error(ErrorKind::write_failed, path, "cannot write " + path + ": " + why);
}

void write_grey_rows(const std::string &path, int width, int height, int depth, const std::uint8_t *data,
                     std::size_t stride) {
  if (width <= 0 || height <= 0) write_error(path, "empty picture");
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  std::FILE *file = std::fopen(temp.c_str(), "wb");
  if (!file) write_error(path, std::strerror(errno));

  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(data + y * stride);
  Sink sink{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info && write_rows(png, info, file, width, height, depth, rows.data());
  png_destroy_write_struct(&png, &info);
  std::string why = ok ? "" : (sink.message[0] ? sink.message : "out of memory");
  if (std::fflush(file) != 0 && ok) ok = false, why = std::strerror(errno);
  if (std::fclose(file) != 0 && ok) ok = false, why = std::strerror(errno);
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false, why = std::strerror(errno);
  if (!ok) {
    // The failure is reported below; the part-written file goes if it can
    // (a leftover one holds nothing and is not the named file).
    (void)std::remove(temp.c_str());
    write_error(path, why);
  }
}

}  // namespace

void write_png(const std::string &path, const GreyImage &image) {
  write_grey_rows(path, image.width, image.height, 8, image.pixels.data(),
                  static_cast<std::size_t>(image.width));
}

void write_png(const std::string &path, const Bitmap &bitmap) {
  // A 1-bit grey PNG row is the bitmap's row: most significant bit first, 1 = white.
  write_grey_rows(path, bitmap.width, bitmap.height, 1, bitmap.bits.data(),
                  static_cast<std::size_t>(bitmap.stride()));
}

}  // namespace imaging
}  // namespace inkpanel
