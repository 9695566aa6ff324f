#include "sim/vboard/flash_if.h"

namespace inkpanel::vboard {

std::uint32_t FlashInterface::read(std::uint32_t off) { return off == 0 ? acr() : unknown_read(off); }

void FlashInterface::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  if (off != 0) return unknown_write(off, value);
  const std::uint32_t v = merge(acr(), value, mask) & 0x1Fu;
  const std::uint32_t hz = sysclk_hz_();
  // Fewer wait states than SYSCLK needs (0 up to 24 MHz, 1 up to 48, 2
  // above) read wrong instructions on a real chip.
  const std::uint32_t need = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
  if ((v & 7u) < need)
    warn("flash LATENCY set to " + std::to_string(v & 7u) + " at SYSCLK " + std::to_string(hz) +
         " Hz (needs " + std::to_string(need) + ")");
  // The prefetch buffer may only be switched while SYSCLK is below 24 MHz.
  if (((v ^ acr_) & 0x10u) && hz >= 24'000'000)
    warn("prefetch buffer switched at SYSCLK " + std::to_string(hz) + " Hz (only allowed below 24 MHz)");
  acr_ = v;
}

}  // namespace inkpanel::vboard
