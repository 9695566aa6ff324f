// Grey picture to full-screen RAM image, and the C++ table that holds one.
#include "tools/img2ram/ram_image.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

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

Dither method_of(const Conversion &conversion) {
  return conversion.dither ? Dither::floyd_steinberg : conversion.method;
}

inkpanel::imaging::DitherOptions dither_options(const Conversion &conversion) {
  inkpanel::imaging::DitherOptions options;
  options.method = method_of(conversion);
  options.threshold = conversion.threshold;
  options.invert = conversion.invert;
  return options;
}

std::string size_problem(int width, int height, Orientation orientation) {
  const int want_w = expected_width(orientation);
  const int want_h = expected_height(orientation);
  if (width == want_w && height == want_h) return "";
  std::ostringstream text;
  text << "picture is " << width << " x " << height << ", " << orientation_name(orientation) << " needs "
       << want_w << " x " << want_h;
  if (orientation == Orientation::landscape && width == kPanelX && height == kPanelLines) {
    text << " (this one looks portrait: try --portrait)";
  } else if (orientation == Orientation::portrait && width == kPanelLines && height == kPanelX) {
    text << " (this one looks landscape: drop --portrait)";
  }
  return text.str();
}

GreyPicture to_bilevel(const GreyPicture &picture, const Conversion &conversion) {
  return inkpanel::imaging::to_grey(inkpanel::imaging::dither(picture, dither_options(conversion)));
}

RamImage to_ram_image(const GreyPicture &picture, const Conversion &conversion) {
  const std::string problem = size_problem(picture.width, picture.height, conversion.orientation);
  if (!problem.empty()) throw Error(inkpanel::imaging::ErrorKind::wrong_size, "", problem);
  return inkpanel::imaging::full_screen_image(inkpanel::imaging::dither(picture, dither_options(conversion)));
}

GreyPicture landscape_view(const RamImage &image, int scale) {
  return inkpanel::imaging::to_grey(inkpanel::imaging::landscape_view(image), scale);
}

namespace {

// The byte table of a generated source: one line a RAM line, `stride` bytes,
// each line labelled first_label, first_label + label_step, ...
void write_table(std::ostringstream &out, const std::string &name, const std::uint8_t *bytes,
                 std::size_t size, int stride, int first_label, int label_step) {
  out << "// clang-format off\n"
      << "extern \"C\" const unsigned char " << name << "[" << size << "] = {\n";
  char cell[8];
  const std::size_t row = stride > 0 ? static_cast<std::size_t>(stride) : 0;
  const std::size_t lines = row > 0 ? size / row : 0;
  for (std::size_t k = 0; k < lines; ++k) {
    std::snprintf(cell, sizeof cell, "%3d", first_label + label_step * static_cast<int>(k));
    out << "    /* " << cell << " */";
    for (std::size_t j = 0; j < row; ++j) {
      std::snprintf(cell, sizeof cell, " 0x%02X,", bytes[k * row + j]);
      out << cell;
    }
    out << "\n";
  }
  out << "};\n"
      << "// clang-format on\n";
}

}  // namespace

bool quotable_header(const std::string &header) {
  if (header.empty()) return false;
  for (char c : header) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '/' || c == '+' || c == '-';
    if (!plain) return false;
  }
  return header.find("//") == std::string::npos && header.find("/*") == std::string::npos;
}

std::string comment_text(const std::string &text) {
  std::string s;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
    if (c == '/' && !s.empty() && s.back() == '*') s += ' ';
    s += c;
  }
  return s;
}

namespace {

void write_include(std::ostringstream &out, const std::string &include) {
  if (include.empty()) return;
  if (!quotable_header(include))
    throw std::invalid_argument("header name " + comment_text(include) + " cannot be written in an #include");
  out << "#include \"" << include << "\"\n\n";
}

}  // namespace

std::string to_cpp_source(const RamImage &image, const SourceText &text) {
  std::ostringstream out;
  out << "/*\n"
      << " * " << text.name << ": a full-screen RAM image for the 122 x 250 panel, written by img2ram.\n";
  if (!text.origin.empty()) out << " * " << comment_text(text.origin) << "\n";
  out << " * Do not edit by hand: change the picture and run the converter again.\n"
      << " *\n"
      << " * 250 lines of 16 X bytes, panel line 249 first (the left edge of the\n"
      << " * landscape view) and line 0 last. Bit 7 of X byte k is panel X 8k,\n"
      << " * 1 is white, 0 is black. In X byte 15 only bits 7 and 6 (panel X 120\n"
      << " * and 121) are on the glass; the low six bits are 0.\n"
      << " */\n";
  write_include(out, text.include);
  write_table(out, text.name, image.data(), image.size(), kBytesPerLine, kPanelLines - 1, -1);
  return out.str();
}

}  // namespace img2ram

namespace img2ram {

std::string window_cpp_source(const std::vector<std::uint8_t> &bytes, int stride, int first_label,
                              int label_step, const std::string &layout, const SourceText &text) {
  std::ostringstream out;
  out << "/*\n"
      << " * " << text.name << ": a window image for the 122 x 250 panel, written by img2ram.\n";
  if (!text.origin.empty()) out << " * " << comment_text(text.origin) << "\n";
  out << " * Do not edit by hand: change the picture and run the converter again.\n"
      << " *\n"
      << " * " << layout << "\n"
      << " */\n";
  write_include(out, text.include);
  write_table(out, text.name, bytes.data(), bytes.size(), stride, first_label, label_step);
  return out.str();
}

}  // namespace img2ram
