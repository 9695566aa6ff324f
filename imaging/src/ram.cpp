// Bitmaps to the byte streams the controller's RAM takes, full screen and in
// windows. The controller fills a window X byte by X byte along a line, then
// moves to the next lower line; a line's bit 7 is its lowest panel X.
#include <sstream>

#include "inkpanel/imaging.h"

namespace inkpanel {
namespace imaging {
namespace {

// Only ORs, so the caller starts from zeroed bytes and keeps bit_index inside the line. Index 10
// sets 0x20 in byte 1: 10 / 8 = 1, and 0x80 >> 2.
void set_ram_bit(std::uint8_t *line, int bit_index) {
  line[bit_index / 8] = static_cast<std::uint8_t>(line[bit_index / 8] | (0x80u >> (bit_index % 8)));
}

}  // namespace

// Accepts the canvas in either orientation and gives the same RAM layout for both; any other size
// throws.
RamImage full_screen_image(const Bitmap &canvas) {
  const bool landscape = canvas.width == kPanelLines && canvas.height == kPanelX;
  const bool turned = canvas.width == kPanelX && canvas.height == kPanelLines;
  if (!landscape && !turned) {
    std::ostringstream text;
    text << "canvas is " << canvas.width << " x " << canvas.height << ", a full-screen image needs "
         << kPanelLines << " x " << kPanelX << " (landscape) or " << kPanelX << " x " << kPanelLines
         << " (turned)";
    throw Error(ErrorKind::wrong_size, "", text.str());
  }
  RamImage image{};  // black, pad bits 0; white pixels are set below
  for (int k = 0; k < kPanelLines; ++k) {
    const int line = kPanelLines - 1 - k;  // RAM line k is panel line 249 - k
    std::uint8_t *out = &image[static_cast<std::size_t>(k) * kBytesPerLine];
    for (int x = 0; x < kPanelX; ++x) {
      // A landscape column is already a RAM line, so k indexes it directly. A turned canvas has
      // panel lines as rows, and its bottom row (249) goes out first.
      if (landscape ? canvas.white(k, x) : canvas.white(x, line)) set_ram_bit(out, x);
    }
  }
  return image;
}

// Inverts the landscape branch of full_screen_image, so an image made from a turned canvas also
// comes back as 250 x 122. Pad bits past the last panel X are not read.
Bitmap landscape_view(const RamImage &image) {
  Bitmap view(kPanelLines, kPanelX, false);
  for (int k = 0; k < kPanelLines; ++k) {
    const std::uint8_t *line = &image[static_cast<std::size_t>(k) * kBytesPerLine];
    for (int x = 0; x < kPanelX; ++x) {
      if ((line[x / 8] >> (7 - x % 8)) & 1u) view.set(k, x, true);
    }
  }
  return view;
}

// Returns an empty string for a usable window, otherwise the first problem found. The range tests
// come first, so the remainders below are taken of values known to be on the panel.
std::string part_window_problem(const PartWindow &w) {
  std::ostringstream text;
  if (w.x_start < 0 || w.x_end >= kPanelX || w.x_start > w.x_end) {
    text << "panel X " << w.x_start << ".." << w.x_end << " is not a range within 0.." << kPanelX - 1;
  } else if (w.y_start < 0 || w.y_end >= kPanelLines || w.y_start > w.y_end) {
    text << "lines " << w.y_start << ".." << w.y_end << " are not a range within 0.." << kPanelLines - 1;
  } else if (w.x_start % 8 != 0) {
    // X 0..8 touches two X bytes, but (8 - 0) / 8 counts one.
    text << "panel X start " << w.x_start << " is not a multiple of 8 (the window starts on an X byte)";
  } else if (w.x_end % 8 == 0) {
    text << "panel X end " << w.x_end
         << " is a multiple of 8: the driver sends (end - start) / 8 = " << (w.x_end - w.x_start) / 8
         << " bytes a line for a window " << (w.x_end - w.x_start) / 8 + 1 << " X bytes wide";
  }
  return text.str();
}

// Right only for windows that pass part_window_problem: 0..9 gives 16 / 8 = 2 bytes, while the
// refused 0..8 would give 1 and lose its last pixel.
int part_window_stride(const PartWindow &w) { return (w.x_end - w.x_start + 7) / 8; }

// The picture lies as in landscape: width counts lines, height counts panel X pixels.
// crop_for_window cuts exactly this shape.
std::vector<std::uint8_t> part_pic_image(const Bitmap &picture, const PartWindow &window) {
  const std::string problem = part_window_problem(window);
  if (!problem.empty()) throw std::invalid_argument(problem);
  const int lines = window.y_end - window.y_start + 1;
  const int pixels = window.x_end - window.x_start + 1;
  if (picture.width != lines || picture.height != pixels) {
    std::ostringstream text;
    text << "picture is " << picture.width << " x " << picture.height << ", the window needs " << lines
         << " x " << pixels << " (lines x panel X)";
    throw std::invalid_argument(text.str());
  }
  const int stride = part_window_stride(window);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * lines, 0);
  for (int c = 0; c < lines; ++c) {  // column c is line y_end - c
    std::uint8_t *out = &bytes[static_cast<std::size_t>(c) * stride];
    for (int r = 0; r < stride * 8; ++r) {
      const int panel_x = window.x_start + r;
      // The last byte can reach past the picture. Those bits are white while they are still on the
      // panel and 0 beyond it, as in full_screen_image: window X 112..121 has 10 pixels in 2
      // bytes, and bits 10..15 (X 122..127) stay 0.
      const bool white = r < pixels ? picture.white(c, r) : panel_x < kPanelX;
      if (white) set_ram_bit(out, r);
    }
  }
  return bytes;
}

Bitmap crop_for_window(const Bitmap &canvas, const PartWindow &window) {
  if (canvas.width != kPanelLines || canvas.height != kPanelX) {
    throw std::invalid_argument("crop_for_window takes a 250 x 122 landscape canvas");
  }
  const std::string problem = part_window_problem(window);
  if (!problem.empty()) throw std::invalid_argument(problem);
  const int lines = window.y_end - window.y_start + 1;
  const int pixels = window.x_end - window.x_start + 1;
  Bitmap out(lines, pixels, false);
  const int left = kPanelLines - 1 - window.y_end;
  for (int y = 0; y < pixels; ++y) {
    for (int x = 0; x < lines; ++x) out.set(x, y, canvas.white(left + x, window.x_start + y));
  }
  return out;
}

std::vector<std::uint8_t> drawing_image(const Bitmap &picture) {
  const int x_size = picture.height;  // panel X pixels
  const int y_size = picture.width;   // lines
  if (x_size < 2 || x_size > 255 || y_size < 1 || y_size > 255) {
    throw std::invalid_argument("drawing is " + std::to_string(y_size) + " x " + std::to_string(x_size) +
                                ", Dis_Drawing takes 1..255 lines and 2..255 panel pixels");
  }
  if (x_size % 8 == 1) {
    throw std::invalid_argument("drawing height " + std::to_string(x_size) +
                                " leaves one pixel in its last X byte: Dis_Drawing would send a byte too few "
                                "a line; use a height whose remainder by 8 is not 1");
  }
  // Same count as part_window_stride for a window of x_size pixels: 10 gives 2 bytes. A height of
  // 9 would give 1, hence the remainder check above.
  const int stride = (x_size - 1 + 7) / 8;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * y_size, 0);
  for (int c = 0; c < y_size; ++c) {
    std::uint8_t *out = &bytes[static_cast<std::size_t>(c) * stride];
    for (int r = 0; r < stride * 8; ++r) {
      // No position is known here, so padding is white even where it may fall off the panel,
      // unlike in part_pic_image.
      if (r >= x_size || picture.white(c, r)) set_ram_bit(out, r);
    }
  }
  return bytes;
}

PartWindow drawing_window(int col8, int row8, int x_size, int y_size) {
  const int x_addr = col8 * 8;  // lines from 249
  const int y_addr = row8 * 8;  // panel X
  return PartWindow{y_addr, y_addr + x_size - 1, 250 - y_size - x_addr, 249 - x_addr};
}

GreyImage to_grey(const Bitmap &bitmap, int scale) {
  if (scale < 1) scale = 1;
  GreyImage out(bitmap.width * scale, bitmap.height * scale);
  for (int y = 0; y < out.height; ++y) {
    // Integer division repeats each bitmap pixel as a scale x scale block: at scale 3, output
    // columns 3..5 all read column 1.
    for (int x = 0; x < out.width; ++x) out.at(x, y) = bitmap.white(x / scale, y / scale) ? 255 : 0;
  }
  return out;
}

}  // namespace imaging
}  // namespace inkpanel
