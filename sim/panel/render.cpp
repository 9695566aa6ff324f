// PNG output of panel pictures, written row by row with libpng.
#include "render.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace inkpanel::panel {

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// bit_depth 1 or 8, color_type PNG_COLOR_TYPE_GRAY or PNG_COLOR_TYPE_RGB;
// rows already packed for that format.
void write_rows(const std::string &path, int width, int height, int bit_depth, int color_type,
                const std::vector<std::vector<png_byte>> &rows) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("libpng: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng: error writing " + path);
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bit_depth,
               color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: these are small pictures written by the dozen.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (const auto &r : rows) png_write_row(png, r.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

int checked_scale(int scale) {
  if (scale < 1 || scale > 64) throw std::runtime_error("picture scale must be 1..64");
  return scale;
}

}  // namespace

void write_png(const std::string &path, const Picture &p, int scale) {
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

Picture read_png(const std::string &path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot open " + path);
  png_byte sig[8];
  if (std::fread(sig, 1, 8, f.get()) != 8 || png_sig_cmp(sig, 0, 8))
    throw std::runtime_error(path + ": not a PNG");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("libpng: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng: error reading " + path);
  }
  png_init_io(png, f.get());
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w != kLandscapeWidth || h != kLandscapeHeight) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error(path + ": expected 250 x 122 pixels, got " + std::to_string(w) + " x " +
                             std::to_string(h));
  }
  // Whatever the format, read it as 8-bit grey.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  png_read_update_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  Picture p = Picture::all_white();
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (png_uint_32 x = 0; x < w; ++x)
      p.set(static_cast<int>(y), kVisibleLines - 1 - static_cast<int>(x), row[x] >= 128);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return p;
}

void write_diff_png(const std::string &path, const Picture &expected, const Picture &actual, int scale) {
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

constexpr int kGap = 6;    // grey between frames
constexpr int kLabel = 9;  // label strip above each frame
constexpr png_byte kBackground = 190;

void draw_glyph(std::vector<std::vector<png_byte>> &img, int x0, int y0, const unsigned char *g) {
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c)
      if (g[r] & (4 >> c)) img[y0 + r][x0 + c] = 0;
}

}  // namespace

void write_contact_sheet(const std::string &path, const std::vector<Frame> &frames, int columns) {
  if (columns < 1) columns = 1;
  const int n = static_cast<int>(frames.size());
  const int cols = n == 0 ? 1 : std::min(columns, n);
  const int grid_rows = n == 0 ? 1 : (n + cols - 1) / cols;
  const int cell_w = kLandscapeWidth + kGap, cell_h = kLandscapeHeight + kLabel + kGap;
  const int w = kGap + cols * cell_w, h = kGap + grid_rows * cell_h;
  std::vector<std::vector<png_byte>> img(static_cast<std::size_t>(h),
                                         std::vector<png_byte>(static_cast<std::size_t>(w), kBackground));
  for (int i = 0; i < n; ++i) {
    const int x0 = kGap + (i % cols) * cell_w, y0 = kGap + (i / cols) * cell_h;
    // Label: frame number from 1, then F or P.
    std::string num = std::to_string(i + 1);
    int lx = x0;
    for (char ch : num) {
      draw_glyph(img, lx, y0 + 1, kDigits[ch - '0']);
      lx += 4;
    }
    draw_glyph(img, lx + 2, y0 + 1, frames[i].kind == RefreshKind::Full ? kLetterF : kLetterP);
    for (int y = 0; y < kLandscapeHeight; ++y)
      for (int x = 0; x < kLandscapeWidth; ++x)
        img[y0 + kLabel + y][x0 + x] = landscape_white(frames[i].picture, x, y) ? 255 : 0;
  }
  write_rows(path, w, h, 8, PNG_COLOR_TYPE_GRAY, img);
}

}  // namespace inkpanel::panel
