// Flash memory interface, RM0008 3.3.3 (FLASH_ACR): LATENCY wait states,
// the half-cycle access bit and the prefetch buffer (PRFTBE, with PRFTBS
// reporting its state). The other flash registers (programming, option
// bytes) are not modelled.
#pragma once

#include <functional>

#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class FlashInterface : public Model {
 public:
  static constexpr std::uint32_t kBase = 0x40022000;
  FlashInterface(Warnings &warnings, std::function<std::uint32_t()> sysclk_hz)
      : Model(kBase, warnings), sysclk_hz_(std::move(sysclk_hz)) {}

  std::uint32_t read(std::uint32_t off) override;
  std::uint32_t peek(std::uint32_t off) override { return off == 0 ? acr() : 0; }
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  unsigned wait_states() const { return acr_ & 7u; }
  bool prefetch() const { return (acr_ & 0x10u) != 0; }

 private:
  std::uint32_t acr() const { return (acr_ & 0x1Fu) | (prefetch() ? 0x20u : 0u); }
  std::function<std::uint32_t()> sysclk_hz_;
  std::uint32_t acr_ = 0x30;  // reset: prefetch on, zero wait states
};

}  // namespace inkpanel::vboard
