// Alternate-function I/O, RM0008 9.4: EVCR, MAPR (SWJ_CFG[26:24] is
// write-only and reads 0, 9.4.2), EXTICR1..4, MAPR2. The remap bits the
// board looks at: SPI1_REMAP (bit 0) and USART2_REMAP (bit 3).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class Afio : public Model {
 public:
  static constexpr std::uint32_t kBase = 0x40010000;
  static constexpr std::uint32_t kSwjCfg = 7u << 24;

  // mapr_at_reset: remap bits left by a boot loader (0 after a reset).
  Afio(Warnings &warnings, std::uint32_t mapr_at_reset)
      : Model(kBase, warnings), mapr_(mapr_at_reset & ~kSwjCfg) {}

  std::uint32_t read(std::uint32_t off) override { return reg(off, true); }
  std::uint32_t peek(std::uint32_t off) override { return off == 0x04 ? mapr_ : reg(off, false); }
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  bool spi1_remapped() const { return (mapr_ & 1u) != 0; }
  bool usart2_remapped() const { return (mapr_ & (1u << 3)) != 0; }
  std::vector<std::function<void()>> on_change;

 private:
  std::uint32_t reg(std::uint32_t off, bool side_effects);
  std::uint32_t evcr_ = 0, mapr_ = 0, mapr2_ = 0;
  std::array<std::uint32_t, 4> exticr_{};
};

}  // namespace inkpanel::vboard
