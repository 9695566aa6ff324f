#include "sim/vboard/cycles.h"

#include <algorithm>
#include <bitset>

namespace inkpanel::vboard {

namespace {
constexpr std::uint32_t kRefill = 2;  // pipeline refill after a taken branch
constexpr std::uint32_t kDivide = 6;

int popcount(std::uint32_t v) { return int(std::bitset<32>(v).count()); }

bool is_32bit(std::uint16_t hw) {
  const std::uint16_t top = hw >> 11;
  return top == 0x1D || top == 0x1E || top == 0x1F;
}

bool is_access16(std::uint16_t hw) {
  return (hw & 0xF800) == 0x4800 || (hw & 0xF000) == 0x5000 || (hw & 0xE000) == 0x6000 ||
         (hw & 0xF000) == 0x8000 || (hw & 0xF000) == 0x9000 || (hw & 0xFE00) == 0xB400 ||
         (hw & 0xFE00) == 0xBC00 || (hw & 0xF000) == 0xC000;
}

bool is_access32(std::uint16_t hw1) { return (hw1 & 0xFE00) == 0xE800 || (hw1 & 0xFE00) == 0xF800; }

// Cycles of a 16-bit Thumb instruction, without wait states.
std::uint32_t cost16(std::uint16_t hw, bool &literal) {
  if ((hw & 0xF800) == 0x4800) {  // LDR Rt, [PC, #imm]
    literal = true;
    return 2;
  }
  if ((hw & 0xF000) == 0x5000) return ((hw >> 9) & 7) >= 3 ? 2 : 1;  // register-offset load/store
  if ((hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000 || (hw & 0xF000) == 0x9000)
    return (hw & 0x0800) ? 2 : 1;                          // immediate-offset load / store
  if ((hw & 0xFE00) == 0xB400 || (hw & 0xFE00) == 0xBC00)  // PUSH, POP
    return 1 + std::uint32_t(popcount(hw & 0x1FF));
  if ((hw & 0xF000) == 0xC000) return 1 + std::uint32_t(popcount(hw & 0xFF));  // STM, LDM
  return 1;  // data processing, MULS, branches (the refill is counted where they land)
}

// Cycles of a 32-bit Thumb-2 instruction, without wait states.
std::uint32_t cost32(std::uint16_t hw1, std::uint16_t hw2, bool &literal) {
  if ((hw1 & 0xFE40) == 0xE800 || (hw1 & 0xFE40) == 0xE900)  // LDM, STM (and PUSH.W, POP.W)
    return 1 + std::uint32_t(popcount(hw2));
  if ((hw1 & 0xFE40) == 0xE840 || (hw1 & 0xFE40) == 0xE940) return 3;  // LDRD, STRD, TBB, exclusives
  if ((hw1 & 0xFE00) == 0xF800) {                                      // load/store single
    const bool load = hw1 & 0x0010;
    if (load && (hw1 & 0xF) == 0xF) literal = true;
    return load ? 2 : 1;
  }
  int rm;
  if (is_divide(hw1, hw2, &rm)) return kDivide;
  if ((hw1 & 0xFF80) == 0xFB80) return 4;                                 // long multiplies
  if ((hw1 & 0xFFF0) == 0xFB00) return (hw2 & 0xF000) == 0xF000 ? 1 : 2;  // MUL / MLA
  return 1;
}
}  // namespace

bool is_divide(std::uint16_t hw1, std::uint16_t hw2, int *rm) {
  const std::uint16_t op = hw1 & 0xFFF0;
  if ((op != 0xFB90 && op != 0xFBB0) || (hw2 & 0xF0F0) != 0xF0F0) return false;
  if (rm) *rm = hw2 & 0xF;
  return true;
}

BlockCost decode_block(const std::uint8_t *code, std::uint32_t size, std::uint32_t addr) {
  BlockCost c;
  for (std::uint32_t i = 0; i + 1 < size;) {
    const std::uint16_t hw = std::uint16_t(code[i] | code[i + 1] << 8);
    bool literal = false;
    if (is_32bit(hw) && i + 3 < size) {
      const std::uint16_t hw2 = std::uint16_t(code[i + 2] | code[i + 3] << 8);
      c.core_cycles += cost32(hw, hw2, literal);
      if (is_divide(hw, hw2, nullptr)) c.divides.push_back(addr + i);
      if (is_access32(hw)) c.accesses.push_back(addr + i);
      i += 4;
    } else {
      c.core_cycles += cost16(hw, literal);
      if (is_access16(hw)) c.accesses.push_back(addr + i);
      i += 2;
    }
    c.literal_loads += literal ? 1 : 0;
    ++c.instructions;
  }
  if (c.instructions == 0) c.instructions = c.core_cycles = 1;
  return c;
}

std::uint32_t FetchModel::cycles(std::uint32_t addr, std::uint32_t size, const BlockCost &cost, bool in_flash,
                                 unsigned latency, bool prefetch) {
  const bool branched = addr != next_;
  next_ = addr + size;
  std::uint32_t cycles = cost.core_cycles + (branched ? kRefill : 0);
  if (!in_flash || latency == 0) return cycles;
  const std::uint32_t first = addr / 8, last = (addr + std::max<std::uint32_t>(size, 1) - 1) / 8;
  const std::uint32_t lines = last - first + 1;
  const std::uint32_t line_cycles = 1 + latency;
  cycles += cost.literal_loads * latency;
  if (!prefetch) {
    // Every line is read when the core asks for it.
    cycles += lines * latency;
  } else {
    // A branch to a line the buffer holds costs no flash access; otherwise
    // the first line waits its latency. Further lines stream in behind
    // execution, one every 1 + LATENCY cycles.
    const bool hit = !branched || first == buffered_[0] || first == buffered_[1];
    if (!hit) cycles += latency;
    const std::uint32_t stream = (lines - 1) * line_cycles;
    if (stream > cost.core_cycles) cycles += stream - cost.core_cycles;
  }
  buffered_[0] = last;
  buffered_[1] = last + 1;
  return cycles;
}

}  // namespace inkpanel::vboard
