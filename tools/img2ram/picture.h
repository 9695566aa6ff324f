// Grey pictures and the files they come from, for img2ram, its tests and the
// drawing program of the demo picture. The work is done by the imaging
// library (imaging/): this header only gives its names the tool's words.
#ifndef IMG2RAM_PICTURE_H
#define IMG2RAM_PICTURE_H

#include <cstdint>
#include <string>

#include "inkpanel/imaging.h"

namespace img2ram {

// A failure with a message meant for the person running the tool, and its
// category (missing file, not a picture, damaged, too large, wrong size).
using Error = inkpanel::imaging::Error;

// 8-bit grey, row by row from the top left: 0 is black, 255 is white.
using GreyPicture = inkpanel::imaging::GreyImage;

// Reads a PNG, JPEG, BMP or GIF completely and reduces it to grey. Colour
// becomes luma (ITU-R BT.601 weights); transparent pixels are laid over
// white. Pictures whose header declares more than max_pixels are refused
// before decoding. Throws Error.
inline GreyPicture read_picture(const std::string &path,
                                std::uint64_t max_pixels = inkpanel::imaging::kDefaultMaxPixels) {
  inkpanel::imaging::DecodeOptions options;
  options.max_pixels = max_pixels;
  return inkpanel::imaging::decode_file(path, options);
}

// Writes an 8-bit grey PNG. Throws Error when the file cannot be written.
inline void write_png(const std::string &path, const GreyPicture &picture) {
  inkpanel::imaging::write_png(path, picture);
}

}  // namespace img2ram

#endif
