// libFuzzer target for the decoders: any bytes are either a picture or an
// inkpanel::imaging::Error, never a crash, a leak or a sanitizer report. The
// first byte picks the decoder's reduction and the fit, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <new>

#include "inkpanel/imaging.h"

namespace im = inkpanel::imaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  im::DecodeOptions options;
  options.max_pixels = 1u << 22;  // pictures of a few megapixels; more is refused before decoding
  options.min_scale = 1.0 / (1 << (control & 3));
  try {
    const im::GreyImage grey = im::decode_memory(data + 1, size - 1, "fuzz", options);
    if (grey.width <= 0 || grey.height <= 0 ||
        grey.pixels.size() != static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height)) {
      __builtin_trap();
    }
    im::Conversion c;
    c.fit = static_cast<im::Fit>((control >> 2) % 3);
    c.rotation = static_cast<im::Rotation>((control >> 4) & 3);
    c.dither.method = static_cast<im::Dither>((control >> 6) & 3);
    im::full_screen_image(im::convert(grey, c));
  } catch (const im::Error &) {
  } catch (const std::bad_alloc &) {
  }
  return 0;
}
