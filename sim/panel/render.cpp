// PNG output of panel pictures, written row by row with libpng.
#include "sim/panel/render.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "util/out_file.h"

namespace inkpanel::panel {

namespace {

// libpng reports errors by longjmp. The functions that call it hold no C++
// object across the setjmp (a destructor skipped by the jump would leak or
// worse); their callers own every buffer and turn the C result into an
// exception.
struct PngError {
  char text[160];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto *e = static_cast<PngError *>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", message);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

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

// Encodes height rows (pointers into the caller's buffers) to out. Returns
// false with the reason in err.
bool encode_png(std::ostream *out, png_uint_32 width, png_uint_32 height, int bit_depth, int color_type,
                png_bytepp rows, PngError *err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(err->text, sizeof err->text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // NOLINTNEXTLINE(cert-err52-cpp): libpng's error handling; no C++ object lives in this frame
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) std::snprintf(err->text, sizeof err->text, "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, write_to_stream, flush_stream);
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: these are small pictures written by the dozen.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_write_rows(png, rows, height);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// bit_depth 1 or 8, color_type PNG_COLOR_TYPE_GRAY or PNG_COLOR_TYPE_RGB;
// rows already packed for that format. Written through a temporary name:
// a failed write leaves no file.
void write_rows(const files::Place &path, int width, int height, int bit_depth, int color_type,
                std::vector<std::vector<png_byte>> &rows) {
  files::OutFile f(path);
  std::vector<png_bytep> pointers;
  pointers.reserve(rows.size());
  for (auto &r : rows) pointers.push_back(r.data());
  PngError err{};
  if (!encode_png(&f.stream(), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bit_depth,
                  color_type, pointers.data(), &err)) {
    f.check();  // a full disk names the file and its reason
    throw std::runtime_error("libpng: error writing " + path.path() + ": " + err.text);
  }
  f.commit();
}

int checked_scale(int scale) {
  if (scale < 1 || scale > 64) throw std::runtime_error("picture scale must be 1..64");
  return scale;
}

}  // namespace

std::string png_bytes_1bit(int width, int height, std::vector<std::vector<std::uint8_t>> &rows) {
  std::ostringstream out;
  std::vector<png_bytep> pointers;
  pointers.reserve(rows.size());
  for (auto &r : rows) pointers.push_back(r.data());
  PngError err{};
  if (!encode_png(&out, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
                  PNG_COLOR_TYPE_GRAY, pointers.data(), &err))
    throw std::runtime_error(std::string("libpng: ") + err.text);
  return std::move(out).str();
}

std::string png_bytes(const Picture &p) {
  std::vector<std::vector<std::uint8_t>> rows(kLandscapeHeight,
                                              std::vector<std::uint8_t>((kLandscapeWidth + 7) / 8, 0));
  for (int y = 0; y < kLandscapeHeight; ++y)
    for (int x = 0; x < kLandscapeWidth; ++x)
      if (landscape_white(p, x, y)) rows[y][x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
  return png_bytes_1bit(kLandscapeWidth, kLandscapeHeight, rows);
}

void write_png(const files::Place &path, const Picture &p, int scale) {
  checked_scale(scale);
  const int w = kLandscapeWidth * scale, h = kLandscapeHeight * scale;
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(h),
                                          std::vector<png_byte>(static_cast<std::size_t>((w + 7) / 8), 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (landscape_white(p, x / scale, y / scale))
        rows[y][x >> 3] |= static_cast<png_byte>(0x80u >> (x & 7));
  write_rows(path, w, h, 1, PNG_COLOR_TYPE_GRAY, rows);
}

namespace {

// Grey levels of a landscape picture as read from a PNG.
struct GreyRows {
  png_byte px[kLandscapeHeight][kLandscapeWidth];
};

// Reads a 250 x 122 PNG of any format as 8-bit grey into out. Returns false
// with the reason in err (the size mismatch included).
bool decode_png(std::FILE *f, GreyRows *out, PngError *err) {
  png_byte sig[8];
  if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8)) {
    std::snprintf(err->text, sizeof err->text, "not a PNG");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, err, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(err->text, sizeof err->text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Row buffer for any format libpng may still hand over (up to 8 bytes a pixel).
  png_byte row[kLandscapeWidth * 8];
  // NOLINTNEXTLINE(cert-err52-cpp): libpng's error handling; no C++ object lives in this frame
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) std::snprintf(err->text, sizeof err->text, "out of memory");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  // A corrupt header must not make libpng allocate for a huge picture.
  png_set_user_limits(png, kLandscapeWidth, kLandscapeHeight);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w != kLandscapeWidth || h != kLandscapeHeight) {
    std::snprintf(err->text, sizeof err->text, "expected 250 x 122 pixels, got %u x %u",
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Whatever the format, read it as 8-bit grey.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  // Interlaced files come as passes: let libpng combine them row by row.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) > sizeof row) png_error(png, "unexpected row size");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      if (passes > 1) std::memcpy(row, out->px[y], w);
      png_read_row(png, row, nullptr);
      std::memcpy(out->px[y], row, w);
    }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct FileCloser {
  void operator()(std::FILE *f) const {
    // NOLINTNEXTLINE(cert-err33-c): closing a file that was only read
    if (f) std::fclose(f);
  }
};

}  // namespace

Picture read_png(const std::string &path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot open " + path);
  auto grey = std::make_unique<GreyRows>();
  PngError err{};
  if (!decode_png(f.get(), grey.get(), &err)) throw std::runtime_error(path + ": " + err.text);
  Picture p = Picture::all_white();
  for (int y = 0; y < kLandscapeHeight; ++y)
    for (int x = 0; x < kLandscapeWidth; ++x) p.set(y, kVisibleLines - 1 - x, grey->px[y][x] >= 128);
  return p;
}

void write_diff_png(const files::Place &path, const Picture &expected, const Picture &actual, int scale) {
  checked_scale(scale);
  const int w = kLandscapeWidth * scale, h = kLandscapeHeight * scale;
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(h),
                                          std::vector<png_byte>(static_cast<std::size_t>(w) * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool a = landscape_white(expected, x / scale, y / scale);
      bool b = landscape_white(actual, x / scale, y / scale);
      png_byte *px = &rows[y][static_cast<std::size_t>(x) * 3];
      if (a != b) {
        // red: actual black where white was expected; blue: the other way
        px[0] = b ? 0 : 255;
        px[1] = 0;
        px[2] = b ? 255 : 0;
      } else {
        png_byte g = a ? 235 : 150;
        px[0] = px[1] = px[2] = g;
      }
    }
  write_rows(path, w, h, 8, PNG_COLOR_TYPE_RGB, rows);
}

namespace {

// 3 x 5 digits and two letters for the contact sheet's labels, rows top
// first, bit 2 = left column.
constexpr unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr unsigned char kLetterF[5] = {7, 4, 6, 4, 4};
constexpr unsigned char kLetterP[5] = {6, 5, 6, 4, 4};
constexpr unsigned char kDash[5] = {0, 0, 7, 0, 0};

constexpr int kGap = 6;    // grey between frames
constexpr int kLabel = 9;  // label strip above each frame
constexpr png_byte kBackground = 190;

void draw_glyph(std::vector<std::vector<png_byte>> &img, int x0, int y0, const unsigned char *g) {
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c)
      if (g[r] & (4 >> c)) img[y0 + r][x0 + c] = 0;
}

}  // namespace

void write_contact_sheet(const files::Place &path, const std::vector<Frame> &frames, int columns) {
  if (columns < 1) columns = 1;
  // The sheet's cells: frame indexes, and -1 for a cell that stands for
  // frames left out (numbers that jump, or frames beyond what a sheet shows).
  std::vector<long> cells;
  const std::size_t half = kSheetMaxFrames / 2;
  auto number = [&](std::size_t i) { return frames[i].number ? frames[i].number : i + 1; };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames.size() > kSheetMaxFrames && i >= half && i < frames.size() - half) continue;
    if (!cells.empty() && number(i) != number(static_cast<std::size_t>(cells.back())) + 1)
      cells.push_back(-1);
    cells.push_back(static_cast<long>(i));
  }
  const int n = static_cast<int>(cells.size());
  const int cols = n == 0 ? 1 : std::min(columns, n);
  const int grid_rows = n == 0 ? 1 : (n + cols - 1) / cols;
  const int cell_w = kLandscapeWidth + kGap, cell_h = kLandscapeHeight + kLabel + kGap;
  const int w = kGap + cols * cell_w, h = kGap + grid_rows * cell_h;
  std::vector<std::vector<png_byte>> img(static_cast<std::size_t>(h),
                                         std::vector<png_byte>(static_cast<std::size_t>(w), kBackground));
  auto draw_number = [&](int x, int y, std::size_t v) {
    for (char ch : std::to_string(v)) {
      draw_glyph(img, x, y, kDigits[ch - '0']);
      x += 4;
    }
    return x;
  };
  for (int c = 0; c < n; ++c) {
    const int x0 = kGap + (c % cols) * cell_w, y0 = kGap + (c / cols) * cell_h;
    if (cells[c] < 0) {
      // Left out: "first-last" of the missing numbers, over a dashed strip.
      const std::size_t from = number(static_cast<std::size_t>(cells[c - 1])) + 1;
      const std::size_t to = number(static_cast<std::size_t>(cells[c + 1])) - 1;
      int lx = draw_number(x0, y0 + 1, from);
      if (to != from) {
        draw_glyph(img, lx, y0 + 1, kDash);
        draw_number(lx + 4, y0 + 1, to);
      }
      for (int x = 0; x < kLandscapeWidth; x += 8)
        for (int k = 0; k < 4; ++k) img[y0 + kLabel + kLandscapeHeight / 2][x0 + x + k] = 0;
      continue;
    }
    const Frame &f = frames[static_cast<std::size_t>(cells[c])];
    // Label: frame number from 1, then F or P.
    const int lx = draw_number(x0, y0 + 1, number(static_cast<std::size_t>(cells[c])));
    draw_glyph(img, lx + 2, y0 + 1, f.kind == RefreshKind::Full ? kLetterF : kLetterP);
    for (int y = 0; y < kLandscapeHeight; ++y)
      for (int x = 0; x < kLandscapeWidth; ++x)
        img[y0 + kLabel + y][x0 + x] = landscape_white(f.picture, x, y) ? 255 : 0;
  }
  write_rows(path, w, h, 8, PNG_COLOR_TYPE_GRAY, img);
}

}  // namespace inkpanel::panel
