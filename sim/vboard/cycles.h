// Cycle cost of the code the core runs: Cortex-M3 instruction timings (ARM
// Cortex-M3 TRM, "Instruction timings") and the STM32F1 flash interface
// (RM0008 3.3.3): instructions are fetched as 64-bit lines, each taking
// 1 + LATENCY HCLK cycles; the prefetch buffer (two lines) fetches the next
// line while the current one executes, so straight-line code only waits
// when it runs faster than lines arrive, while a taken branch to a line not
// in the buffer waits the full latency after the core's pipeline refill.
// A PC-relative load (literal pool) is a data read of flash and waits
// LATENCY cycles too. Code in SRAM runs without wait states.
//
// Simplifications: a taken branch costs a refill of 2 cycles (the TRM's
// P = 1 to 3 depending on the target's width and alignment); UDIV/SDIV
// take 6 (2 to 12 depending on the operands); loads other than literals
// are taken as from SRAM or peripherals (the bus adds the APB bridge);
// interrupted LDM/STM and IT folding are ignored.
#pragma once

#include <cstdint>
#include <vector>

namespace inkpanel::vboard {

struct BlockCost {
  std::uint32_t instructions = 0;
  std::uint32_t core_cycles = 0;        // with zero wait states, falling through at the end
  std::uint32_t literal_loads = 0;      // PC-relative loads
  std::vector<std::uint32_t> divides;   // addresses of UDIV/SDIV
  std::vector<std::uint32_t> accesses;  // addresses of the loads and stores
};

// Decodes a block of Thumb code at addr (bytes as fetched).
BlockCost decode_block(const std::uint8_t *code, std::uint32_t size, std::uint32_t addr);

// The instruction at addr is UDIV or SDIV; *rm is its divisor register.
bool is_divide(std::uint16_t hw1, std::uint16_t hw2, int *rm);

class FetchModel {
 public:
  // Cycles of one run of a block, given where the previous one ended.
  std::uint32_t cycles(std::uint32_t addr, std::uint32_t size, const BlockCost &cost, bool in_flash,
                       unsigned latency, bool prefetch);

 private:
  std::uint32_t next_ = 0;                                // address after the previous block
  std::uint32_t buffered_[2] = {0xFFFFFFFF, 0xFFFFFFFF};  // 64-bit lines in the prefetch buffer
};

}  // namespace inkpanel::vboard
