// Small PNG files of every colour type, written straight with libpng so the
// reader is tested against files it did not write itself.
#ifndef IMG2RAM_TESTS_PNG_FILES_H
#define IMG2RAM_TESTS_PNG_FILES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pngfiles {

// One PNG as libpng is asked to store it. `samples` holds the rows packed
// as the colour type and bit depth say (16-bit samples big-endian, 1-bit
// samples eight to a byte, most significant first). `palette` is RGB
// triplets, `trns` the palette alpha or the single transparent grey.
struct Layout {
  Layout(int w, int h, int type, int depth, std::vector<std::uint8_t> rows)
      : width(w), height(h), color_type(type), bit_depth(depth), samples(std::move(rows)) {}

  int width = 0;
  int height = 0;
  int color_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  std::vector<std::uint8_t> samples;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> trns;
  int trns_grey = -1;  // for grey pictures with a transparent value
  bool interlaced = false;
};

void write(const std::string &path, const Layout &layout);

}  // namespace pngfiles

#endif
