/*
 * Keeps the enable bits and priorities of the interrupt lines as plain storage and reports
 * attempts to use them, since nothing is delivered from here. The set and clear registers act on
 * the same enabled_ words, so both read back the same value.
 */
#include "sim/vboard/nvic.h"

namespace inkpanel::vboard {

std::uint32_t Nvic::reg(std::uint32_t off, bool side_effects) {
  if (off < 0x0C) return enabled_[off / 4];                          // ISER
  if (off >= 0x80 && off < 0x8C) return enabled_[(off - 0x80) / 4];  // ICER
  if (off >= 0x100 && off < 0x28C) return 0;                         // pending, active: none
  if (off >= 0x300 && off < 0x300 + kLines) {
    std::uint32_t v = 0;
    for (std::uint32_t k = 0; k < 4 && off - 0x300 + k < kLines; ++k)
      v |= std::uint32_t(priority_[off - 0x300 + k]) << (8 * k);
    return v;
  }
  return side_effects ? unknown_read(off) : 0;
}

void Nvic::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  if (off < 0x0C) {
    if (v) warn("a device interrupt was enabled; this board never raises device interrupts");
    enabled_[off / 4] |= v;
    return;
  }
  if (off >= 0x80 && off < 0x8C) {
    // Write one to clear: zero bits leave their lines enabled.
    enabled_[(off - 0x80) / 4] &= ~v;
    return;
  }
  if (off >= 0x100 && off < 0x10C) {
    if (v) warn("a device interrupt was pended through ISPR; this board does not deliver it");
    return;
  }
  if (off >= 0x180 && off < 0x18C) return;  // ICPR: nothing is pending
  if (off >= 0x300 && off < 0x300 + kLines) {
    // Byte lanes outside the mask keep their priority; 0x5F is stored as 0x50.
    for (std::uint32_t k = 0; k < 4 && off - 0x300 + k < kLines; ++k)
      if (mask & (0xFFu << (8 * k))) priority_[off - 0x300 + k] = std::uint8_t((value >> (8 * k)) & 0xF0);
    return;
  }
  unknown_write(off, value);
}

}  // namespace inkpanel::vboard
