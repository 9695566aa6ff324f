// libFuzzer target: the picture cache's reader (parse_shown). The input is a
// cache file as it is (first byte even), or a real one made from the input's
// picture bytes and state tag and then changed at a few places the input
// picks. Whatever the reader accepts must be exactly the file the writer
// makes of that picture and state: nothing else is taken for a picture on
// the glass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inkpanel/cache.h"

namespace app = inkpanel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] & 1) {
    app::ShownPicture p{};
    app::StateTag state = 0;
    std::size_t i = 1;
    for (int k = 0; k < 8 && i < size; ++k) state = state << 8 | data[i++];
    for (std::size_t k = 0; k < p.size() && i < size; ++k) p[k] = data[i++];
    bytes = app::format_shown(p, state);
    const auto back = app::parse_shown(bytes);
    if (!back || back->picture != p || back->state != state) __builtin_trap();
    while (i + 2 < size) {
      const std::size_t at = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % (bytes.size() + 1);
      const std::uint8_t v = data[i + 2];
      i += 3;
      if (v == 0)
        bytes.resize(at);
      else if (v == 1)
        bytes.insert(at, 1, 'x');
      else if (at < bytes.size())
        bytes[at] = static_cast<char>(bytes[at] ^ v);
    }
  } else {
    bytes.assign(data + 1, data + size);
  }
  if (const auto r = app::parse_shown(bytes)) {
    if (app::format_shown(r->picture, r->state) != bytes) __builtin_trap();
  }
  return 0;
}
