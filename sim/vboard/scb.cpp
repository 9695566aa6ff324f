/*
 * Holds the system control registers and the SysTick pending flag, which firmware changes through
 * ICSR and the simulator through pend_systick and clear_systick. Writes keep only the bits this
 * model stores; requests it cannot carry out become warnings.
 */
#include "sim/vboard/scb.h"

namespace inkpanel::vboard {

std::uint32_t Scb::reg(std::uint32_t off, bool side_effects) {
  switch (off) {
    case 0x00:
      return 0x411FC231;  // CPUID: ARM Cortex-M3 r1p1
    case 0x04: {          // ICSR
      const std::uint32_t active = active_() & 0x1FF;
      // With SysTick pending and no exception active, ICSR reads 0x0400F000: 15 in bits 20:12 and
      // the pend bit 26.
      const std::uint32_t pending = systick_pending_ ? kSysTickException : 0;
      return active | (pending << 12) | (systick_pending_ ? (1u << 26) : 0u);
    }
    case 0x08:
      return vtor_;
    case 0x0C:
      return 0xFA050000u | (prigroup_ << 8);  // VECTKEYSTAT, little-endian
    case 0x10:
      return scr_;
    case 0x14:
      return ccr_;
    case 0x18:
    case 0x1C:
    case 0x20:
      return shpr_[(off - 0x18) / 4];
    case 0x24:
      return shcsr_;
  }
  return side_effects ? unknown_read(off) : 0;
}

void Scb::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  switch (off) {
    case 0x04:
      if (v & (1u << 26)) systick_pending_ = true;
      // Tested after the set bit, so a write with both bits leaves SysTick not pending.
      if (v & (1u << 25)) systick_pending_ = false;
      if (v & ((1u << 31) | (1u << 28))) warn("NMI or PendSV pended; not modelled");
      return;
    case 0x08:
      // The table address is cut to a multiple of 128: 0x08000150 becomes 0x08000100.
      vtor_ = merge(vtor_, value, mask) & 0x3FFFFF80u;
      return;
    case 0x0C:
      // The key must arrive in one access that covers both upper bytes. Reads return 0xFA05 there,
      // so writing a read value back unchanged is refused.
      if ((mask & 0xFFFF0000u) != 0xFFFF0000u || (value >> 16) != 0x05FA) {
        warn("AIRCR written without VECTKEY; write ignored");
        return;
      }
      prigroup_ = (value >> 8) & 7;
      if (value & 4u) warn("system reset requested through AIRCR; not modelled");
      return;
    case 0x10:
      scr_ = merge(scr_, value, mask) & 0x16;
      return;
    case 0x14:
      // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN.
      ccr_ = merge(ccr_, value, mask) & 0x31B;
      if (ccr_ & (1u << 3)) warn("CCR.UNALIGN_TRP set; unaligned accesses are not trapped by this board");
      return;
    case 0x18:
    case 0x1C:
    case 0x20: {
      // Byte-addressable; the STM32F1 implements the top 4 priority bits.
      std::uint32_t &r = shpr_[(off - 0x18) / 4];
      // Unwritten lanes keep their priority, and the low four bits of written ones become 0.
      r = (r & ~mask) | (value & mask & 0xF0F0F0F0u);
      return;
    }
    case 0x24:
      shcsr_ = merge(shcsr_, value, mask);
      return;
  }
  unknown_write(off, value);
}

}  // namespace inkpanel::vboard
