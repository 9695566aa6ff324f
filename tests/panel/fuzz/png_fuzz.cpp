// libFuzzer target: the PNG reader of the golden pictures (panel::read_png)
// on arbitrary files, seeded with the goldens themselves. It must refuse
// what is not a 250 x 122 PNG with an exception and leak nothing on
// libpng's error path (LeakSanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "sim/panel/render.h"

namespace panel = inkpanel::panel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string path = "png_fuzz-input-" + std::to_string(::getpid()) + ".png";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) __builtin_trap();
  try {
    const panel::Picture p = panel::read_png(path);
    (void)count_differences(p, panel::Picture::all_white());
  } catch (const std::runtime_error &) {
  }
  return 0;
}
