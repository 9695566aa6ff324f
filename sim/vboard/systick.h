// SysTick timer, ARMv7-M B3.3: a 24-bit down counter clocked by HCLK
// (CLKSOURCE = 1) or by the external reference, HCLK / 8 on this chip
// (RM0008 7.2); reaching 0 sets COUNTFLAG (cleared by reading CTRL or
// writing VAL), reloads from LOAD and, with TICKINT, pends the exception.
// CALIB reads TENMS = 9000 (1 ms at 72 MHz / 8).
#pragma once

#include "sim/vboard/rcc.h"
#include "sim/vboard/scb.h"

namespace inkpanel::vboard {

class SysTick : public Model {
 public:
  static constexpr std::uint32_t kBase = 0xE000E010;

  SysTick(Scheduler &clock, Warnings &warnings, const Rcc &rcc, Scb &scb)
      : Model(kBase, warnings), clock_(clock), rcc_(rcc), scb_(scb) {}

  std::uint32_t read(std::uint32_t off) override;
  std::uint32_t peek(std::uint32_t off) override;
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  std::uint64_t exceptions_pended() const { return pended_; }

 private:
  std::uint64_t clk_ps() const { return (ctrl_ & 4u) ? rcc_.hclk_ps() : rcc_.hclk_ps() * 8; }
  std::uint64_t period_ps() const { return std::uint64_t((load_ & 0xFFFFFF) + 1) * clk_ps(); }
  bool running() const { return (ctrl_ & 1u) && load_ != 0; }
  void restart();
  void wrapped(std::uint64_t due_ps);

  Scheduler &clock_;
  const Rcc &rcc_;
  Scb &scb_;
  std::uint32_t ctrl_ = 0, load_ = 0;
  bool countflag_ = false;
  std::uint64_t due_ps_ = 0, pended_ = 0;
  Scheduler::Id zero_ = 0;
};

}  // namespace inkpanel::vboard
