// Nested vectored interrupt controller, ARMv7-M B3.4: ISER/ICER, ISPR/ICPR,
// IABR and IPR for the STM32F103's 68 interrupt lines (RM0008 10.1.2),
// 4 priority bits each. No device model raises an interrupt, so an enabled
// or software-pended line is reported.
#pragma once

#include <array>

#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class Nvic : public Model {
 public:
  static constexpr std::uint32_t kBase = 0xE000E100;
  static constexpr std::uint32_t kLines = 68;

  explicit Nvic(Warnings &warnings) : Model(kBase, warnings) {}

  std::uint32_t read(std::uint32_t off) override { return reg(off, true); }
  std::uint32_t peek(std::uint32_t off) override { return reg(off, false); }
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

 private:
  std::uint32_t reg(std::uint32_t off, bool side_effects);
  std::array<std::uint32_t, 3> enabled_{};
  std::array<std::uint8_t, kLines> priority_{};
};

}  // namespace inkpanel::vboard
