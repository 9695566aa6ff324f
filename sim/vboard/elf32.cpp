// ELF32 reader: file header, program headers (PT_LOAD) and the section
// headers of SHT_SYMTAB with their string table. Layouts from the System V
// ABI, ELF chapter; ARM is machine 40.
#include "sim/vboard/elf32.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace inkpanel::vboard {

namespace {

// Turns the bytes of an ELF file into an ElfImage that owns copies of its segments and symbols.
// read_elf gathers the whole file in memory and hands it to parse_elf, which checks the identity,
// then the table bounds, and only then walks the program and section headers. Header and table
// fields are read through Reader, which throws when a read would leave the file. The lookups scan
// the finished symbol list in table order.
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint8_t kSttObject = 1;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint16_t kPhdrSize = 32, kShdrSize = 40;  // Elf32_Phdr, Elf32_Shdr

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t> &file) : file_(file) {}

  // Assembled byte by byte, so neither host byte order nor alignment matters. Each byte is widened
  // first, since shifting a promoted int left by 24 could reach its sign bit.
  std::uint32_t u32(std::size_t off) const {
    need(off, 4);
    return std::uint32_t(file_[off]) | std::uint32_t(file_[off + 1]) << 8 |
           std::uint32_t(file_[off + 2]) << 16 | std::uint32_t(file_[off + 3]) << 24;
  }
  std::uint16_t u16(std::size_t off) const {
    need(off, 2);
    return std::uint16_t(file_[off] | file_[off + 1] << 8);
  }
  std::uint8_t u8(std::size_t off) const {
    need(off, 1);
    return file_[off];
  }
  void need(std::size_t off, std::size_t len) const {
    // Subtracting instead of adding off and len keeps huge values from wrapping. In a 100-byte
    // file, offset 96 with length 4 passes, while offset 98 fails because only 2 bytes remain.
    if (off > file_.size() || len > file_.size() - off) throw std::runtime_error("ELF file is truncated");
  }
  // Stops at a NUL, at end or at the end of the file, so an unterminated name is cut short rather
  // than rejected.
  std::string str(std::size_t off, std::size_t end) const {
    std::string s;
    while (off < end && off < file_.size() && file_[off] != 0) s.push_back(char(file_[off++]));
    return s;
  }

 private:
  const std::vector<std::uint8_t> &file_;
};

}  // namespace

// The first match wins when several symbols, such as static functions of different sources, share
// a name.
std::optional<Symbol> ElfImage::symbol(const std::string &name) const {
  for (const auto &s : symbols)
    if (s.name == name) return s;
  return std::nullopt;
}

std::optional<Symbol> ElfImage::symbol_at(std::uint32_t addr) const {
  for (const auto &s : symbols) {
    // A function with value 0x08000101 and size 0x10 covers 0x08000100 to 0x0800010F. A symbol of
    // size 0 matches its start address only.
    std::uint32_t start = s.value & ~1u;
    if (addr >= start && addr < start + (s.size ? s.size : 1)) return s;
  }
  return std::nullopt;
}

ElfImage parse_elf(const std::vector<std::uint8_t> &file) {
  Reader r(file);
  // 52 bytes is the whole ELF32 file header, which also makes the raw memcmp below stay within the
  // vector.
  r.need(0, 52);
  if (std::memcmp(file.data(),
                  "\x7f"
                  "ELF",
                  4) != 0)
    throw std::runtime_error("not an ELF file");
  if (r.u8(4) != 1) throw std::runtime_error("not a 32-bit ELF file");
  if (r.u8(5) != 1) throw std::runtime_error("not a little-endian ELF file");
  if (r.u16(18) != kMachineArm) throw std::runtime_error("not an ARM ELF file");

  ElfImage img;
  img.entry = r.u32(24);
  const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  const std::uint16_t shentsize = r.u16(46), shnum = r.u16(48);
  // Every table must lie inside the file, with entries at least as large
  // as the ELF32 structures, before anything is read from it.
  if (phnum != 0) {
    if (phentsize < kPhdrSize) throw std::runtime_error("ELF program header entries are too small");
    r.need(phoff, std::size_t(phnum) * phentsize);
  }
  if (shnum != 0) {
    if (shentsize < kShdrSize) throw std::runtime_error("ELF section header entries are too small");
    r.need(shoff, std::size_t(shnum) * shentsize);
  }

  // Loadable segments of a real executable never share file bytes, so
  // their sizes together cannot exceed the file.
  std::size_t loaded = 0;
  for (std::uint16_t i = 0; i < phnum; ++i) {
    // Steps by the file's own entry size, so larger entries work: with phoff 52 and phentsize 32,
    // entry 2 starts at 116.
    const std::size_t ph = std::size_t(phoff) + std::size_t(i) * phentsize;
    if (r.u32(ph) != kPtLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4), filesz = r.u32(ph + 16);
    if (filesz == 0) continue;  // .bss: zeroed by the start-up code
    r.need(offset, filesz);
    // Also bounds the memory copied. In a 1000-byte file two segments of 600 bytes can each pass
    // the range check, but their sum of 1200 is refused.
    loaded += filesz;
    if (loaded > file.size()) throw std::runtime_error("ELF loadable segments overlap in the file");
    Segment seg;
    seg.vaddr = r.u32(ph + 8);
    seg.paddr = r.u32(ph + 12);
    seg.memsz = r.u32(ph + 20);
    seg.bytes.assign(file.begin() + offset, file.begin() + offset + filesz);
    img.segments.push_back(std::move(seg));
  }

  bool have_symtab = false;
  for (std::uint16_t i = 0; i < shnum; ++i) {
    const std::size_t sh = std::size_t(shoff) + std::size_t(i) * shentsize;
    if (r.u32(sh + 4) != kShtSymtab) continue;
    // An executable has at most one symbol table.
    if (have_symtab) throw std::runtime_error("ELF file has more than one symbol table");
    have_symtab = true;
    const std::uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
    const std::uint32_t entsize = r.u32(sh + 36);
    // An entry size of at least 16, that of Elf32_Sym, also rules out a zero divisor and a loop
    // that never advances. The link must index a section header already known to lie inside the
    // file.
    if (entsize < 16 || link >= shnum) throw std::runtime_error("bad symbol table");
    const std::size_t strsh = std::size_t(shoff) + std::size_t(link) * shentsize;
    const std::uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
    r.need(stroff, strsize);
    // Checked before reserve, so a corrupt size cannot ask for more entries than the file could
    // hold.
    r.need(off, size);
    img.symbols.reserve(size / entsize);
    // The 64-bit sum cannot wrap. A partial entry at the end is ignored: size 40 with entsize 16
    // reads entries at 0 and 16 only.
    for (std::uint32_t k = 0; std::uint64_t(k) + entsize <= size; k += entsize) {
      const std::size_t e = std::size_t(off) + k;
      // The low four bits hold the type and the high four the binding, so 0x12 is a global
      // function.
      const std::uint8_t type = r.u8(e + 12) & 0xF;
      if (type != kSttFunc && type != kSttObject) continue;
      Symbol s;
      const std::uint32_t name = r.u32(e);
      // A name offset outside the string table leaves the name empty, and the symbol is dropped
      // below.
      if (name < strsize) s.name = r.str(std::size_t(stroff) + name, std::size_t(stroff) + strsize);
      s.value = r.u32(e + 4);
      s.size = r.u32(e + 8);
      s.is_function = type == kSttFunc;
      if (!s.name.empty()) img.symbols.push_back(std::move(s));
    }
  }
  return img;
}

ElfImage read_elf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  // Read in pieces (pipes have no size) and refuse what no firmware image
  // for this board could be.
  constexpr std::size_t kMaxFile = 64u << 20;
  std::vector<std::uint8_t> file;
  char buf[65536];
  // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
  // 100000-byte file arrives as 65536 and then 34464 bytes.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    file.insert(file.end(), buf, buf + in.gcount());
    if (file.size() > kMaxFile)
      throw std::runtime_error(path + " is larger than 64 MiB: not a firmware image");
  }
  // A normal end of file sets eof and fail but not bad, so this catches only real read errors.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return parse_elf(file);
}

}  // namespace inkpanel::vboard
