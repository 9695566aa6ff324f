// Grey picture to full-screen RAM image, and the C++ table that holds one.
#include "ram_image.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace img2ram {

int expected_width(Orientation orientation) {
  return orientation == Orientation::landscape ? kPanelLines : kPanelX;
}

int expected_height(Orientation orientation) {
  return orientation == Orientation::landscape ? kPanelX : kPanelLines;
}

const char *orientation_name(Orientation orientation) {
  return orientation == Orientation::landscape ? "landscape" : "portrait";
}

GreyPicture to_bilevel(const GreyPicture &picture, const Conversion &conversion) {
  const int w = picture.width;
  const int h = picture.height;
  GreyPicture out(w, h);
  if (!conversion.dither) {
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      const int v = conversion.invert ? 255 - picture.pixels[i] : picture.pixels[i];
      out.pixels[i] = v < conversion.threshold ? 0 : 255;
    }
    return out;
  }

  // Floyd-Steinberg in sixteenths: 7 ahead, 3 behind below, 5 below, 1 ahead
  // below. Two rows of error, with a guard pixel at either end.
  std::vector<int> here(static_cast<std::size_t>(w) + 2, 0);
  std::vector<int> below(static_cast<std::size_t>(w) + 2, 0);
  for (int y = 0; y < h; ++y) {
    const bool forward = (y % 2) == 0;
    const int step = forward ? 1 : -1;
    for (int i = 0; i < w; ++i) {
      const int x = forward ? i : w - 1 - i;
      const int grey = conversion.invert ? 255 - picture.at(x, y) : picture.at(x, y);
      const int wanted = grey + here[static_cast<std::size_t>(x + 1)] / 16;
      const int shown = wanted < conversion.threshold ? 0 : 255;
      out.at(x, y) = static_cast<std::uint8_t>(shown);
      const int error = wanted - shown;
      here[static_cast<std::size_t>(x + 1 + step)] += error * 7;
      below[static_cast<std::size_t>(x + 1 - step)] += error * 3;
      below[static_cast<std::size_t>(x + 1)] += error * 5;
      below[static_cast<std::size_t>(x + 1 + step)] += error * 1;
    }
    here.swap(below);
    std::fill(below.begin(), below.end(), 0);
  }
  return out;
}

RamImage to_ram_image(const GreyPicture &picture, const Conversion &conversion) {
  const int want_w = expected_width(conversion.orientation);
  const int want_h = expected_height(conversion.orientation);
  if (picture.width != want_w || picture.height != want_h) {
    std::ostringstream text;
    text << "picture is " << picture.width << " x " << picture.height << ", "
         << orientation_name(conversion.orientation) << " needs " << want_w << " x " << want_h;
    if (conversion.orientation == Orientation::landscape && picture.width == kPanelX &&
        picture.height == kPanelLines) {
      text << " (this one looks portrait: try --portrait)";
    } else if (conversion.orientation == Orientation::portrait && picture.width == kPanelLines &&
               picture.height == kPanelX) {
      text << " (this one looks landscape: drop --portrait)";
    }
    throw Error(text.str());
  }

  const GreyPicture bilevel = to_bilevel(picture, conversion);
  RamImage image{};  // black, pad bits 0; white pixels are set below
  for (int k = 0; k < kPanelLines; ++k) {
    const int line = kPanelLines - 1 - k;  // RAM line k is panel line 249 - k
    for (int x = 0; x < kPanelX; ++x) {
      const bool white =
          conversion.orientation == Orientation::landscape ? bilevel.at(k, x) != 0 : bilevel.at(x, line) != 0;
      if (white)
        image[static_cast<std::size_t>(k * kBytesPerLine + x / 8)] |=
            static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return image;
}

GreyPicture landscape_view(const RamImage &image, int scale) {
  if (scale < 1) scale = 1;
  GreyPicture view(kPanelLines * scale, kPanelX * scale);
  for (int y = 0; y < view.height; ++y) {
    const int x_panel = y / scale;
    for (int c = 0; c < view.width; ++c) {
      const int k = c / scale;
      const std::uint8_t byte = image[static_cast<std::size_t>(k * kBytesPerLine + x_panel / 8)];
      view.at(c, y) = (byte & (0x80u >> (x_panel % 8))) ? 255 : 0;
    }
  }
  return view;
}

std::string to_cpp_source(const RamImage &image, const SourceText &text) {
  std::ostringstream out;
  out << "/*\n"
      << " * " << text.name << ": a full-screen RAM image for the 122 x 250 panel, written by img2ram.\n";
  if (!text.origin.empty()) out << " * " << text.origin << "\n";
  out << " * Do not edit by hand: change the picture and run the converter again.\n"
      << " *\n"
      << " * 250 lines of 16 X bytes, panel line 249 first (the left edge of the\n"
      << " * landscape view) and line 0 last. Bit 7 of X byte k is panel X 8k,\n"
      << " * 1 is white, 0 is black. In X byte 15 only bits 7 and 6 (panel X 120\n"
      << " * and 121) are on the glass; the low six bits are 0.\n"
      << " */\n";
  if (!text.include.empty()) out << "#include \"" << text.include << "\"\n\n";
  out << "// clang-format off\n"
      << "extern \"C\" const unsigned char " << text.name << "[" << kRamBytes << "] = {\n";
  char cell[8];
  for (int k = 0; k < kPanelLines; ++k) {
    std::snprintf(cell, sizeof cell, "%3d", kPanelLines - 1 - k);
    out << "    /* " << cell << " */";
    for (int j = 0; j < kBytesPerLine; ++j) {
      std::snprintf(cell, sizeof cell, " 0x%02X,", image[static_cast<std::size_t>(k * kBytesPerLine + j)]);
      out << cell;
    }
    out << "\n";
  }
  out << "};\n"
      << "// clang-format on\n";
  return out.str();
}

}  // namespace img2ram
