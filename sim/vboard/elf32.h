// A small reader for 32-bit little-endian ARM ELF executables: the loadable
// segments (placed at their physical addresses, as a flash programmer does)
// and the symbol table, so tools and tests can find functions and variables
// of the firmware by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inkpanel::vboard {

struct Segment {
  std::uint32_t paddr = 0;  // load address: where the bytes live in flash
  std::uint32_t vaddr = 0;  // run address
  std::uint32_t memsz = 0;
  std::vector<std::uint8_t> bytes;  // file contents, filesz long
};

struct Symbol {
  std::string name;
  std::uint32_t value = 0;  // for Thumb functions bit 0 is set
  std::uint32_t size = 0;
  bool is_function = false;
};

struct ElfImage {
  std::uint32_t entry = 0;
  std::vector<Segment> segments;  // PT_LOAD with a non-zero file size
  std::vector<Symbol> symbols;

  std::optional<Symbol> symbol(const std::string &name) const;
  // The function or object whose range holds addr, if any.
  std::optional<Symbol> symbol_at(std::uint32_t addr) const;
};

// Throws std::runtime_error with the reason on anything that is not an
// ELF32 little-endian ARM executable or is truncated.
ElfImage read_elf(const std::string &path);
ElfImage parse_elf(const std::vector<std::uint8_t> &file);

}  // namespace inkpanel::vboard
