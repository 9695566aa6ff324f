// The ELF reader against a small well-formed executable made here, and
// that executable with its header counts and offsets broken: each broken
// one is refused before anything is allocated for it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/vboard/elf32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using inkpanel::vboard::parse_elf;

// Checked writes: a fixture offset past the end is a fault of the test.
void put16(Bytes &b, std::size_t off, std::uint32_t v) {
  b.at(off) = std::uint8_t(v);
  b.at(off + 1) = std::uint8_t(v >> 8);
}
void put32(Bytes &b, std::size_t off, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b.at(off + i) = std::uint8_t(v >> (8 * i));
}

// Layout: header (52), one PT_LOAD header (32) at 52, 8 code bytes at 84,
// a symbol table of 2 entries at 92, its strings at 124, and 3 section
// headers (null, .symtab, .strtab) at 132.
constexpr std::size_t kPhoff = 52, kCode = 84, kSymtab = 92, kStrtab = 124, kShoff = 132;
Bytes tiny_elf() {
  Bytes b(kShoff + 3 * 40, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  put16(b, 16, 2);           // ET_EXEC
  put16(b, 18, 40);          // EM_ARM
  put32(b, 20, 1);           // version
  put32(b, 24, 0x08000001);  // entry
  put32(b, 28, kPhoff);
  put32(b, 32, kShoff);
  put16(b, 40, 52);
  put16(b, 42, 32);         // phentsize
  put16(b, 44, 1);          // phnum
  put16(b, 46, 40);         // shentsize
  put16(b, 48, 3);          // shnum
  put32(b, kPhoff + 0, 1);  // PT_LOAD
  put32(b, kPhoff + 4, kCode);
  put32(b, kPhoff + 8, 0x08000000);
  put32(b, kPhoff + 12, 0x08000000);
  put32(b, kPhoff + 16, 8);
  put32(b, kPhoff + 20, 8);
  for (int i = 0; i < 8; ++i) b[kCode + std::size_t(i)] = std::uint8_t(0xA0 + i);
  put32(b, kSymtab + 16 + 0, 1);  // name "reset"
  put32(b, kSymtab + 16 + 4, 0x08000001);
  put32(b, kSymtab + 16 + 8, 8);
  b[kSymtab + 16 + 12] = 0x12;  // global function
  std::memcpy(b.data() + kStrtab, "\0reset", 7);
  const std::size_t sym = kShoff + 40, str = kShoff + 80;
  put32(b, sym + 4, 2);  // SHT_SYMTAB
  put32(b, sym + 16, kSymtab);
  put32(b, sym + 20, 32);
  put32(b, sym + 24, 2);  // link: .strtab
  put32(b, sym + 36, 16);
  put32(b, str + 4, 3);  // SHT_STRTAB
  put32(b, str + 16, kStrtab);
  put32(b, str + 20, 7);
  return b;
}

TEST(ElfReader, ReadsSegmentsAndSymbolsOfAWellFormedFile) {
  const auto img = parse_elf(tiny_elf());
  EXPECT_EQ(img.entry, 0x08000001u);
  ASSERT_EQ(img.segments.size(), 1u);
  EXPECT_EQ(img.segments[0].paddr, 0x08000000u);
  EXPECT_EQ(img.segments[0].bytes, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
  ASSERT_EQ(img.symbols.size(), 1u);
  EXPECT_EQ(img.symbols[0].name, "reset");
  EXPECT_TRUE(img.symbols[0].is_function);
  ASSERT_TRUE(img.symbol_at(0x08000004));
  EXPECT_EQ(img.symbol_at(0x08000004)->name, "reset");
}

struct BadElf {
  const char *name;
  std::function<void(Bytes &)> change;
  const char *error;  // part of the message
};

class ElfReaderRefuses : public ::testing::TestWithParam<BadElf> {};

TEST_P(ElfReaderRefuses, BrokenCountsAndOffsets) {
  Bytes b = tiny_elf();
  GetParam().change(b);
  try {
    parse_elf(b);
    FAIL() << "accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Elf, ElfReaderRefuses,
    ::testing::Values(
        BadElf{"ZeroSizedProgramHeaders",
               [](Bytes &b) {
                 put16(b, 42, 0);
                 put16(b, 44, 65535);
               },
               "program header entries are too small"},
        BadElf{"ProgramHeadersPastTheEnd", [](Bytes &b) { put16(b, 44, 100); }, "truncated"},
        BadElf{"ProgramHeaderOffsetPastTheEnd", [](Bytes &b) { put32(b, 28, 0xFFFFFFF0u); }, "truncated"},
        BadElf{"ZeroSizedSectionHeaders", [](Bytes &b) { put16(b, 46, 0); },
               "section header entries are too small"},
        BadElf{"SectionHeadersPastTheEnd", [](Bytes &b) { put16(b, 48, 65535); }, "truncated"},
        BadElf{"RepeatedSymbolTable",
               [](Bytes &b) {
                 // The null section becomes a second copy of .symtab.
                 std::memcpy(b.data() + kShoff, b.data() + kShoff + 40, 40);
               },
               "more than one symbol table"},
        BadElf{"SegmentsSharingFileBytes",
               [](Bytes &b) {
                 // Four program headers, all loading the whole file.
                 Bytes big = b;
                 const std::size_t ph = b.size();
                 big.resize(ph + 4 * 32, 0);
                 put32(big, 28, std::uint32_t(ph));
                 put16(big, 44, 4);
                 for (std::size_t i = 0; i < 4; ++i) {
                   put32(big, ph + 32 * i, 1);
                   put32(big, ph + 32 * i + 16, std::uint32_t(b.size()));
                 }
                 b = big;
               },
               "overlap"},
        BadElf{"SegmentPastTheEnd", [](Bytes &b) { put32(b, kPhoff + 16, 0x10000); }, "truncated"},
        BadElf{"SymbolTablePastTheEnd", [](Bytes &b) { put32(b, kShoff + 40 + 20, 0x7FFFFFF0u); },
               "truncated"},
        BadElf{"StringTableLinkOutOfRange", [](Bytes &b) { put32(b, kShoff + 40 + 24, 3); },
               "bad symbol table"},
        BadElf{"TruncatedHeader", [](Bytes &b) { b.resize(40); }, "truncated"},
        BadElf{"NotArm", [](Bytes &b) { put16(b, 18, 3); }, "not an ARM"}),
    [](const auto &tc) { return std::string(tc.param.name); });

}  // namespace
