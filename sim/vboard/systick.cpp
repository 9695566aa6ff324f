/*
 * Models the counter by its next zero instead of stepping it. restart() schedules one event a full
 * period ahead; wrapped() handles it, sets COUNTFLAG, pends the exception if asked and schedules
 * the next. peek() works the current value out from the time left until due_ps_.
 */
#include "sim/vboard/systick.h"

#include <algorithm>

namespace inkpanel::vboard {

void SysTick::restart() {
  clock_.cancel(zero_);
  if (!running()) return;
  due_ps_ = clock_.now() + period_ps();
  zero_ = clock_.at(
      due_ps_, [this](std::uint64_t due) { wrapped(due); }, Scheduler::Wakes::ThreadOnly);
}

void SysTick::wrapped(std::uint64_t due_ps) {
  zero_ = 0;
  countflag_ = true;
  if (ctrl_ & 2u) {
    scb_.pend_systick();
    ++pended_;
  }
  if (!running()) return;
  // Counted from the due time, not from now(), so a late callback does not shift later periods.
  due_ps_ = due_ps + period_ps();
  zero_ = clock_.at(
      due_ps_, [this](std::uint64_t due) { wrapped(due); }, Scheduler::Wakes::ThreadOnly);
}

std::uint32_t SysTick::peek(std::uint32_t off) {
  switch (off) {
    case 0x0:
      return ctrl_ | (countflag_ ? (1u << 16) : 0u);
    case 0x4:
      return load_;
    case 0x8: {
      if (!running() || !zero_) return 0;
      // With LOAD = 8999 a period is 9000 clocks; right after a restart 9000 are left, and the cap
      // makes VAL read 8999.
      const std::uint64_t left = (due_ps_ > clock_.now() ? due_ps_ - clock_.now() : 0) / clk_ps();
      return std::uint32_t(std::min<std::uint64_t>(left, load_ & 0xFFFFFF));
    }
    case 0xC:
      return 0x00002328;
  }
  return 0;
}

std::uint32_t SysTick::read(std::uint32_t off) {
  const std::uint32_t v = peek(off);
  if (off == 0x0) countflag_ = false;
  return v;
}

void SysTick::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  switch (off) {
    case 0x0: {
      const bool was = ctrl_ & 1u;
      ctrl_ = merge(ctrl_, value, mask) & 7u;
      if (!(ctrl_ & 1u)) {
        clock_.cancel(zero_);
      } else if (!was || !zero_) {
        restart();
      }
      return;
    }
    case 0x4:
      load_ = merge(load_, value, mask) & 0xFFFFFF;
      // A counter already under way keeps its due time; wrapped() uses the new LOAD for the period
      // after it.
      if (running() && !zero_) restart();
      return;
    case 0x8:  // any write clears the counter and COUNTFLAG; reload on the next clock
      countflag_ = false;
      restart();
      return;
    default:
      return;  // CALIB is read-only
  }
}

}  // namespace inkpanel::vboard
