// libFuzzer target: arbitrary bytes as an ELF file for the virtual board's
// reader. It must either reject them with std::runtime_error or return an
// image whose every part lies inside the input; memory stays bounded by the
// input's size (libFuzzer's -rss_limit_mb and -malloc_limit_mb catch more).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "sim/vboard/elf32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  try {
    const auto img = inkpanel::vboard::parse_elf(file);
    std::size_t loaded = 0;
    for (const auto &s : img.segments) loaded += s.bytes.size();
    if (loaded > size) std::abort();                                 // segments share no file bytes
    if (img.symbols.size() > size / 16) std::abort();                // at most one symbol table
    for (const auto &s : img.symbols) (void)img.symbol_at(s.value);  // lookups stay in bounds
  } catch (const std::runtime_error &) {
  }
  return 0;
}
