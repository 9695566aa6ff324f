// Reset and clock control, RM0008 7 (connectivity-line-free parts): the
// clock tree of 7.2 (HSI 8 MHz, HSE 8 MHz crystal, PLL, the system clock
// switch, AHB and APB prescalers) and the registers of 7.3.
//
// As on the chip: HSE needs its start-up time before HSERDY (7.2.1), the
// PLL its lock time before PLLRDY (7.2.3, 200 us in the datasheet); PLL
// settings written while the PLL runs and HSEBYP written while HSE runs
// are ignored (7.3.2, 7.3.1); a source that clocks the system cannot be
// switched off; SWS follows SW once the selected source is ready (7.3.2).
// An HSE failure with the clock security system on switches to HSI and
// sets CSSF (7.2.7); without it the system clock simply stops.
#pragma once

#include <functional>

#include "sim/vboard/flash_if.h"
#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class Rcc : public Model {
 public:
  static constexpr std::uint32_t kBase = 0x40021000;
  static constexpr std::uint32_t kHsiHz = 8'000'000, kHseHz = 8'000'000;

  struct Options {
    bool hse_never_ready = false;
    std::uint64_t hse_startup_ps = 2'000 * kPsPerUs;  // crystal start-up (datasheet tSU(HSE) 2 ms)
    std::uint64_t hse_bypass_ps = 1 * kPsPerUs;       // external clock: a few HSE cycles
    std::uint64_t pll_lock_ps = 200 * kPsPerUs;       // datasheet tLOCK
    std::uint64_t hse_fail_at_ps = 0;                 // 0: the crystal never fails
  };

  Rcc(Scheduler &clock, Warnings &warnings, const FlashInterface &flash, Options options);

  std::uint32_t read(std::uint32_t off) override { return reg(off, true); }
  std::uint32_t peek(std::uint32_t off) override { return reg(off, false); }
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  std::uint32_t sysclk_hz() const { return sysclk_hz_; }
  std::uint32_t hclk_hz() const { return sysclk_hz_ / ahb_div(); }
  std::uint32_t pclk1_hz() const { return hclk_hz() / apb_div((cfgr_ >> 8) & 7); }
  std::uint32_t pclk2_hz() const { return hclk_hz() / apb_div((cfgr_ >> 11) & 7); }
  std::uint64_t sysclk_ps() const { return period(sysclk_hz_); }
  std::uint64_t hclk_ps() const { return period(hclk_hz()); }
  std::uint64_t pclk1_ps() const { return period(pclk1_hz()); }
  std::uint64_t pclk2_ps() const { return period(pclk2_hz()); }
  std::uint32_t apb1_ratio() const { return apb_div((cfgr_ >> 8) & 7); }
  std::uint32_t apb2_ratio() const { return apb_div((cfgr_ >> 11) & 7); }

  // Clock gates of the bus map (7.3.6 to 7.3.8).
  bool ahb_on(std::uint32_t bit) const { return (ahbenr_ >> bit) & 1u; }
  bool apb2_on(std::uint32_t bit) const { return (apb2enr_ >> bit) & 1u; }
  bool apb1_on(std::uint32_t bit) const { return (apb1enr_ >> bit) & 1u; }

  // The system clock has stopped (HSE failed without the clock security
  // system): nothing runs any more.
  bool stopped() const { return stopped_; }

 private:
  static std::uint64_t period(std::uint32_t hz) { return (kPsPerSecond + hz / 2) / hz; }
  static std::uint32_t apb_div(std::uint32_t p) { return (p & 4) ? (2u << (p & 3)) : 1; }
  std::uint32_t ahb_div() const;
  std::uint32_t reg(std::uint32_t off, bool side_effects);
  std::uint32_t pll_hz() const;
  std::uint32_t source_hz(std::uint32_t sw) const;
  bool source_ready(std::uint32_t sw) const;
  bool hse_in_use() const;
  void write_cr(std::uint32_t v);
  void write_cfgr(std::uint32_t v);
  void hse_started();
  void try_pll_lock();
  void hse_failed();
  void follow_switch();  // SWS follows SW when it can; SYSCLK follows SWS
  void check_limits();

  Scheduler &clock_;
  const FlashInterface &flash_;
  Options opt_;
  std::uint32_t cr_ = 0x00000083;  // HSION, HSIRDY, HSITRIM 16
  bool hse_rdy_ = false, pll_rdy_ = false, stopped_ = false;
  Scheduler::Id hse_event_ = 0, pll_event_ = 0;
  std::uint32_t cfgr_ = 0, cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0;
  std::uint32_t ahbenr_ = 0x14, apb2enr_ = 0, apb1enr_ = 0, bdcr_ = 0, csr_ = 0x0C000000;
  std::uint32_t sysclk_hz_ = kHsiHz;
};

}  // namespace inkpanel::vboard
