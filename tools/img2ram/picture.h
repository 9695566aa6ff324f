// Grey pictures and the PNG files they come from. Shared by img2ram, its
// tests and the drawing program of the demo picture.
#ifndef IMG2RAM_PICTURE_H
#define IMG2RAM_PICTURE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace img2ram {

// A failure with a message meant for the person running the tool.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 8-bit grey, row by row from the top left: 0 is black, 255 is white.
struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  GreyPicture() = default;
  GreyPicture(int w, int h, std::uint8_t fill = 255)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

  std::uint8_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads any PNG libpng can normalise (palette, grey or colour, 1 to 16 bits,
// with or without transparency) and reduces it to grey. Colour becomes luma
// (ITU-R BT.601 weights); transparent pixels are laid over white.
// Throws Error when the file cannot be opened or is not a readable PNG.
GreyPicture read_png(const std::string &path);

// Writes an 8-bit grey PNG. Throws Error when the file cannot be written.
void write_png(const std::string &path, const GreyPicture &picture);

}  // namespace img2ram

#endif
