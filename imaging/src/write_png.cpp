// PNG output through libpng. The file goes through the project's one writer
// (files::OutFile): a new temporary name in the same folder, created
// exclusively and never through a link, renamed over the target only when
// complete, so a full disk or a crash never leaves a short file that looks
// finished, and a name planted in a shared folder is never written through.
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "inkpanel/imaging.h"
#include "util/out_file.h"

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

void write_to_stream(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<std::ostream *>(png_get_io_ptr(png));
  out->write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(n));
  if (!*out) png_error(png, "write error");
}

void flush_stream(png_structp png) {
  auto *out = static_cast<std::ostream *>(png_get_io_ptr(png));
  out->flush();
  if (!*out) png_error(png, "write error");
}

// No C++ object lives in this frame across the setjmp.
bool write_rows(png_structp png, png_infop info, std::ostream *out, int width, int height, int depth,
                png_bytepp rows) {
  // NOLINTNEXTLINE(cert-err52-cpp): libpng's error handling
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, write_to_stream, flush_stream);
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
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(data + y * stride);
  try {
    // Without commit() the temporary goes: a failure leaves no file.
    files::OutFile file(path);
    Sink sink{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && write_rows(png, info, &file.stream(), width, height, depth, rows.data());
    png_destroy_write_struct(&png, &info);
    file.check();  // a failed write names its cause (a full disk) before libpng's "write error"
    if (!ok) write_error(path, sink.message[0] ? sink.message : "out of memory");
    file.commit();
  } catch (const Error &) {
    throw;
  } catch (const std::runtime_error &e) {
    // The writer names the file and then the cause; the message is this
    // library's own: "cannot write P: No space left on device".
    const std::string m = e.what();
    const std::string named = files::printable(path) + ": ";
    const auto at = m.find(named);
    write_error(path, at == std::string::npos ? m : m.substr(at + named.size()));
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
