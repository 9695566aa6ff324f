// libFuzzer target: the BDF reader on arbitrary text, seeded with a small
// font and a dictionary of BDF keywords and extreme sizes. A font it accepts
// has cells it can index; anything else is refused with an exception (no
// overflow in the size arithmetic, no huge allocation).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/fontgen/fontgen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  try {
    const fontgen::BdfFont font = fontgen::parse_bdf(in);
    for (const auto &[code, glyph] : font.glyphs) {
      if (glyph.width != font.cell_width || glyph.height != font.cell_height()) __builtin_trap();
      (void)fontgen::extent_of(glyph);
    }
  } catch (const std::runtime_error &) {
  }
  return 0;
}
