// The C++ conversion the Python module must match, as the command does it:
// a picture file decoded, fitted and dithered by the imaging library, then
// the full-screen RAM image. Writes the 4000 bytes to OUT.
//
//   inkpanel_py_reference IN OUT [contain|cover|stretch] [floyd-steinberg|atkinson|ordered|threshold]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "inkpanel/imaging.h"

namespace im = inkpanel::imaging;

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s IN OUT [fit] [dither]\n", argv[0]);
    return 2;
  }
  im::Conversion c;
  if (argc > 3) {
    const std::string fit = argv[3];
    c.fit = fit == "cover" ? im::Fit::cover : fit == "stretch" ? im::Fit::stretch : im::Fit::contain;
  }
  if (argc > 4) {
    for (im::Dither d :
         {im::Dither::floyd_steinberg, im::Dither::atkinson, im::Dither::ordered, im::Dither::threshold})
      if (std::strcmp(argv[4], im::dither_name(d)) == 0) c.dither.method = d;
  }
  try {
    const im::RamImage ram = im::full_screen_image(im::load(argv[1], c));
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(ram.data()), static_cast<std::streamsize>(ram.size()));
    return out ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
