/*
 * Simulates the clock tree: register writes start or stop oscillators, scheduled events make them
 * ready, and the resulting system clock is derived from CFGR. Changes to a source or its selection
 * end in follow_switch, which moves SWS and recomputes SYSCLK, except when HSE fails unprotected
 * and the clock just stops. An event id that is not 0 means a start-up or lock is in progress, so
 * events clear their id when they run.
 */
#include "sim/vboard/rcc.h"

namespace inkpanel::vboard {

namespace {
// RCC_CR bits (RM0008 7.3.1).
constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17;
constexpr std::uint32_t kHseByp = 1u << 18, kCssOn = 1u << 19, kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr std::uint32_t kHsiTrim = 0x1Fu << 3;
// RCC_CFGR (7.3.2): PLLSRC, PLLXTPRE, PLLMUL can only change with the PLL off.
constexpr std::uint32_t kPllSrc = 1u << 16, kPllXtpre = 1u << 17, kPllBits = 0x3Fu << 16;
constexpr std::uint32_t kSwsPll = 2, kSwsHse = 1;
constexpr std::uint32_t kCssf = 1u << 7;
}  // namespace

Rcc::Rcc(Scheduler &clock, Warnings &warnings, const FlashInterface &flash, Options options)
    : Model(kBase, warnings), clock_(clock), flash_(flash), opt_(options) {
  if (opt_.hse_fail_at_ps) clock_.at(opt_.hse_fail_at_ps, [this](std::uint64_t) { hse_failed(); });
}

std::uint32_t Rcc::ahb_div() const {
  // HPRE values below 8 do not divide. 0b1011 has the low bits 3 and divides by 16; there is no
  // division by 32.
  const std::uint32_t h = (cfgr_ >> 4) & 0xF;
  static const std::uint32_t div[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return (h & 8) ? div[h & 7] : 1;
}

std::uint32_t Rcc::pll_hz() const {
  // PLLMUL 7 means times 9, so 8 MHz from HSE gives 72 MHz. The value 15 would give 17 and is held
  // at 16.
  std::uint32_t mul = ((cfgr_ >> 18) & 0xF) + 2;
  if (mul > 16) mul = 16;
  const std::uint32_t in = (cfgr_ & kPllSrc) ? kHseHz / ((cfgr_ & kPllXtpre) ? 2 : 1) : kHsiHz / 2;
  return in * mul;
}

std::uint32_t Rcc::source_hz(std::uint32_t sw) const {
  return sw == kSwsHse ? kHseHz : sw == kSwsPll ? pll_hz() : kHsiHz;
}

bool Rcc::source_ready(std::uint32_t sw) const {
  if (sw == 0) return (cr_ & kHsiOn) != 0;
  if (sw == kSwsHse) return hse_rdy_;
  if (sw == kSwsPll) return pll_rdy_;
  // SW = 3 selects no source, so it is never ready and SWS stays where it was.
  return false;
}

bool Rcc::hse_in_use() const {
  const std::uint32_t sws = (cfgr_ >> 2) & 3;
  // HSE is also in use when it only feeds the PLL that clocks the system.
  return sws == kSwsHse || (sws == kSwsPll && (cfgr_ & kPllSrc));
}

std::uint32_t Rcc::reg(std::uint32_t off, bool side_effects) {
  switch (off) {
    case 0x00:
      // The ready flags are built from the model's state on each read; the copies in cr_ are
      // masked out.
      return (cr_ & ~(kHsiRdy | kHseRdy | kPllRdy)) | ((cr_ & kHsiOn) ? kHsiRdy : 0) |
             (hse_rdy_ ? kHseRdy : 0) | (pll_rdy_ ? kPllRdy : 0);
    case 0x04:
      return cfgr_;
    case 0x08:
      return cir_;
    case 0x0C:
      return apb2rstr_;
    case 0x10:
      return apb1rstr_;
    case 0x14:
      return ahbenr_;
    case 0x18:
      return apb2enr_;
    case 0x1C:
      return apb1enr_;
    case 0x20:
      return bdcr_;
    case 0x24:
      return csr_;
  }
  return side_effects ? unknown_read(off) : 0;
}

void Rcc::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  // The read without side effects keeps an unknown offset from being reported as a read as well as
  // a write.
  const std::uint32_t v = merge(reg(off, false), value, mask);
  switch (off) {
    case 0x00:
      write_cr(v);
      break;
    case 0x04:
      write_cfgr(v);
      break;
    case 0x08:
      // Ready interrupt enables; the clear bits clear their flags (7.3.3).
      cir_ = (cir_ & 0x9Fu & ~((value & mask) >> 16)) | (v & 0x1F00u);
      break;
    case 0x0C:
      apb2rstr_ = v;
      break;
    case 0x10:
      apb1rstr_ = v;
      break;
    case 0x14:
      ahbenr_ = v;
      break;
    case 0x18:
      apb2enr_ = v;
      break;
    case 0x1C:
      apb1enr_ = v;
      break;
    case 0x20:
      bdcr_ = v;
      break;
    case 0x24:
      csr_ = v;
      break;
    default:
      unknown_write(off, value);
  }
}

void Rcc::write_cr(std::uint32_t v) {
  const std::uint32_t writable = kHsiOn | kHsiTrim | kHseOn | kHseByp | kCssOn | kPllOn;
  std::uint32_t next = (cr_ & ~writable) | (v & writable);
  // A source that clocks the system cannot be switched off (7.3.1).
  const std::uint32_t sws = (cfgr_ >> 2) & 3;
  // Only a bit that is already on is held, so these lines never switch a source on by themselves.
  if (sws == 0 || (sws == kSwsPll && !(cfgr_ & kPllSrc))) next |= cr_ & kHsiOn;
  if (hse_in_use()) next |= cr_ & kHseOn;
  if (sws == kSwsPll) next |= cr_ & kPllOn;
  if ((next ^ v) & (kHsiOn | kHseOn | kPllOn) & writable)
    warn("RCC_CR: the oscillator or PLL that clocks the system cannot be switched off; write ignored");
  // HSEBYP can be written only while HSE is off.
  if ((cr_ & kHseOn) && ((next ^ cr_) & kHseByp)) {
    warn("RCC_CR: HSEBYP written while HSE is on; the chip ignores it");
    next = (next & ~kHseByp) | (cr_ & kHseByp);
  }
  const std::uint32_t was = cr_;
  cr_ = next;
  // Only the off-to-on edge starts HSE, so rewriting HSEON does not restart the wait. The HSEBYP
  // check above looks at the old HSEON, so setting both bits in one write gets the short bypass
  // time.
  if (!(was & kHseOn) && (cr_ & kHseOn) && !opt_.hse_never_ready) {
    const std::uint64_t t = (cr_ & kHseByp) ? opt_.hse_bypass_ps : opt_.hse_startup_ps;
    hse_event_ = clock_.at(clock_.now() + t, [this](std::uint64_t) {
      hse_event_ = 0;
      hse_started();
    });
  }
  if ((was & kHseOn) && !(cr_ & kHseOn)) {
    // Without this, a start-up still under way would set HSERDY after HSE was switched off.
    clock_.cancel(hse_event_);
    hse_rdy_ = false;
    if (cfgr_ & kPllSrc) {
      pll_rdy_ = false;
      clock_.cancel(pll_event_);
    }
  }
  if ((was & kPllOn) && !(cr_ & kPllOn)) {
    pll_rdy_ = false;
    clock_.cancel(pll_event_);
  }
  // With PLLSRC clear the PLL runs from HSI and loses lock with it.
  if (!(cr_ & kHsiOn) && !(cfgr_ & kPllSrc)) {
    pll_rdy_ = false;
    clock_.cancel(pll_event_);
  }
  // Comes after the ready flags are settled, so that a lock starts only on a running input and the
  // switch sees the final state.
  try_pll_lock();
  follow_switch();
}

void Rcc::write_cfgr(std::uint32_t v) {
  // Only changed PLL bits count: a write that repeats the current source and multiplier while
  // moving SW gives no warning.
  if ((cr_ & kPllOn) && ((v ^ cfgr_) & kPllBits)) {
    warn("RCC_CFGR: PLL source or multiplier written while the PLL is on; the chip ignores it");
    v = (v & ~kPllBits) | (cfgr_ & kPllBits);
  }
  cfgr_ = (cfgr_ & (3u << 2)) | (v & ~(3u << 2));  // SWS is read-only
  follow_switch();
  // Needed even if SYSCLK stays the same, because a new AHB or APB1 prescaler alone can push PCLK1
  // over its limit.
  check_limits();
}

void Rcc::hse_started() {
  if (!(cr_ & kHseOn)) return;
  hse_rdy_ = true;
  try_pll_lock();
  follow_switch();
}

// The PLL starts locking once it is on and its input runs.
void Rcc::try_pll_lock() {
  // Called after CR writes and when HSE starts. A pending event means the lock is already being
  // timed and must not be started again.
  if (!(cr_ & kPllOn) || pll_rdy_ || pll_event_) return;
  const bool input = (cfgr_ & kPllSrc) ? hse_rdy_ : (cr_ & kHsiOn) != 0;
  if (!input) return;
  pll_event_ = clock_.at(clock_.now() + opt_.pll_lock_ps, [this](std::uint64_t) {
    // Must be cleared, or try_pll_lock would take the finished lock for one in progress and never
    // lock again.
    pll_event_ = 0;
    pll_rdy_ = true;
    follow_switch();
  });
}

void Rcc::hse_failed() {
  // A failure that falls due while HSE is not ready has no effect and is not scheduled again.
  if (!hse_rdy_) return;
  const bool in_use = hse_in_use();
  hse_rdy_ = false;
  if (cr_ & kCssOn) {
    // Clock security system (7.2.7): HSE off, the PLL too if it runs from
    // HSE, the system back on HSI, CSSF set and the NMI raised.
    cr_ &= ~kHseOn;
    if (cfgr_ & kPllSrc) {
      cr_ &= ~kPllOn;
      pll_rdy_ = false;
    }
    cir_ |= kCssf;
    // Clears SW and SWS together. With SW left on the failed source, the switch would move back
    // once that source was ready again.
    if (in_use) cfgr_ &= ~0xFu;
    follow_switch();
    warn("HSE failed: the clock security system switched to HSI; its NMI is not delivered by this board");
    return;
  }
  if (cfgr_ & kPllSrc) pll_rdy_ = false;
  if (in_use) {
    // Nothing in this class clears stopped_ again, and sysclk_hz_ keeps its last value.
    stopped_ = true;
    warn("HSE failed with the clock security system off: the system clock stopped");
  }
}

void Rcc::follow_switch() {
  const std::uint32_t sw = cfgr_ & 3, sws = (cfgr_ >> 2) & 3;
  // If SW asks for the PLL before it has locked, SWS keeps the old source; the lock event calls
  // this again and completes the switch.
  if (sw != sws && source_ready(sw)) cfgr_ = (cfgr_ & ~(3u << 2)) | (sw << 2);
  const std::uint32_t hz = source_hz((cfgr_ >> 2) & 3);
  // HSI and HSE both run at 8 MHz, so a switch between them changes SWS but ends here.
  if (hz == sysclk_hz_) return;
  sysclk_hz_ = hz;
  // 72 MHz needs 2 wait states, while exactly 48 MHz needs 1 and exactly 24 MHz none.
  const unsigned need = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
  if (flash_.wait_states() < need)
    warn("SYSCLK " + std::to_string(hz) + " Hz with " + std::to_string(flash_.wait_states()) +
         " flash wait states (needs " + std::to_string(need) + ")");
  check_limits();
}

void Rcc::check_limits() {
  if (sysclk_hz_ > 72'000'000)
    warn("SYSCLK set to " + std::to_string(sysclk_hz_) + " Hz, above the 72 MHz maximum");
  // At 72 MHz an APB1 ratio of 2 gives exactly 36 MHz and passes; a ratio of 1 warns.
  if (pclk1_hz() > 36'000'000) warn("PCLK1 " + std::to_string(pclk1_hz()) + " Hz, above the 36 MHz maximum");
}

}  // namespace inkpanel::vboard
