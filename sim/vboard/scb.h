// System control block, ARMv7-M B3.2, as a Cortex-M3 r1p1 (CPUID
// 0x411FC231) implements it: ICSR (VECTACTIVE, VECTPENDING, the SysTick
// pend bits), VTOR, AIRCR (PRIGROUP, VECTKEY), SCR, CCR, SHPR1..3 with 4
// priority bits, SHCSR. CCR resets to 0 on r1p1: STKALIGN = 0 gives 4-byte
// exception frame alignment; DIV_0_TRP makes UDIV/SDIV by zero fault.
#pragma once

#include <array>
#include <functional>

#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class Scb : public Model {
 public:
  static constexpr std::uint32_t kBase = 0xE000ED00;
  static constexpr std::uint32_t kSysTickException = 15;

  // active_exception: the core's IPSR exception number.
  Scb(Warnings &warnings, std::function<std::uint32_t()> active_exception)
      : Model(kBase, warnings), active_(std::move(active_exception)) {}

  std::uint32_t read(std::uint32_t off) override { return reg(off, true); }
  std::uint32_t peek(std::uint32_t off) override { return reg(off, false); }
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  void pend_systick() { systick_pending_ = true; }
  void clear_systick() { systick_pending_ = false; }
  bool systick_pending() const { return systick_pending_; }
  std::uint32_t vtor() const { return vtor_; }
  bool stack_align8() const { return (ccr_ & (1u << 9)) != 0; }
  bool div0_trap() const { return (ccr_ & (1u << 4)) != 0; }
  bool usage_fault_enabled() const { return (shcsr_ & (1u << 18)) != 0; }

 private:
  std::uint32_t reg(std::uint32_t off, bool side_effects);
  std::function<std::uint32_t()> active_;
  bool systick_pending_ = false;
  std::uint32_t vtor_ = 0, prigroup_ = 0, scr_ = 0, ccr_ = 0, shcsr_ = 0;
  std::array<std::uint32_t, 3> shpr_{};
};

}  // namespace inkpanel::vboard
