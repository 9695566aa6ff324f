// Converting grey pictures into full-screen RAM images of the 122 x 250 panel.
//
// A full-screen RAM image is what the controller takes after the pointer is
// set to X byte 0 of line 249: 250 lines of 16 bytes, line 249 first and
// line 0 last. Bit 7 of X byte k is panel X 8k, 1 is white and 0 is black.
// X byte 15 holds panel X 120 and 121 in bits 7 and 6; its low six bits lie
// past the glass and are kept at 0.
#ifndef IMG2RAM_RAM_IMAGE_H
#define IMG2RAM_RAM_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/img2ram/picture.h"

namespace img2ram {

constexpr int kPanelX = inkpanel::imaging::kPanelX;              // pixels across the short axis
constexpr int kPanelLines = inkpanel::imaging::kPanelLines;      // lines along the long axis
constexpr int kBytesPerLine = inkpanel::imaging::kBytesPerLine;  // X bytes 0..15
constexpr int kRamBytes = inkpanel::imaging::kRamBytes;
constexpr std::uint8_t kByte15Pixels = 0xC0;  // panel X 120 and 121

using RamImage = inkpanel::imaging::RamImage;
using inkpanel::imaging::Dither;

// How the source picture lies.
//   landscape: 250 wide, 122 high, the way the demo is viewed: column c is
//              panel line 249 - c, row r is panel X r.
//   portrait:  122 wide, 250 high, as the panel is addressed: column x is
//              panel X x, row y is panel line y (the landscape picture given
//              a quarter turn anticlockwise).
enum class Orientation { landscape, portrait };

struct Conversion {
  Orientation orientation = Orientation::landscape;
  bool dither = false;                // Floyd-Steinberg, whatever `method` says
  Dither method = Dither::threshold;  // when `dither` is false
  int threshold = 128;                // grey values below this become black
  bool invert = false;                // swap black and white before thresholding
};

// The method a conversion uses, and the imaging library's settings for it.
Dither method_of(const Conversion &conversion);
inkpanel::imaging::DitherOptions dither_options(const Conversion &conversion);

// The size message of to_ram_image() for a picture of width x height, empty
// when it fits the orientation (so a file's header can be checked before
// its pixels are decoded).
std::string size_problem(int width, int height, Orientation orientation);

// The width and height a picture must have for an orientation.
int expected_width(Orientation orientation);
int expected_height(Orientation orientation);
const char *orientation_name(Orientation orientation);

// Reduces grey to black and white in the picture's own layout: every pixel
// of the result is 0 (black) or 255 (white). Floyd-Steinberg runs
// serpentine, one row left to right and the next right to left.
GreyPicture to_bilevel(const GreyPicture &picture, const Conversion &conversion);

// The full conversion. Throws Error when the picture has the wrong size for
// the chosen orientation.
RamImage to_ram_image(const GreyPicture &picture, const Conversion &conversion);

// What a person sees on the panel showing the image: 250 x 122 landscape,
// black 0 and white 255, each pixel enlarged to scale x scale.
GreyPicture landscape_view(const RamImage &image, int scale = 1);

struct SourceText {
  std::string name = "vorlane";    // array name
  std::string include = "demo.h";  // header that declares it, empty for none
  std::string origin;              // a line about where the picture came from
};

// Whether `header` can stand between the quotes of an #include as it is:
// letters, digits and _ . / + - only (no quote, backslash, newline or
// comment start, which the preprocessor would read otherwise).
bool quotable_header(const std::string &header);
// `text` fit for a /* */ comment line: control characters as '?', and no
// "*/" that would end the comment.
std::string comment_text(const std::string &text);

// C++ source defining `extern "C" const unsigned char <name>[4000]`, one
// table row per panel line with the line number in a comment. Throws
// std::invalid_argument when text.include is not quotable_header.
std::string to_cpp_source(const RamImage &image, const SourceText &text);

// A window image as C++ source: one table row per line, `stride` bytes each,
// labelled first_label, first_label + label_step, ... (panel lines counting
// down, or picture columns counting up). `layout` is the comment that says
// how the bytes are to be sent.
std::string window_cpp_source(const std::vector<std::uint8_t> &bytes, int stride, int first_label,
                              int label_step, const std::string &layout, const SourceText &text);

}  // namespace img2ram

#endif
