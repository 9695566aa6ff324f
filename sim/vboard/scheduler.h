// The board's virtual clock and what is due on it later: the end of a byte
// on SPI1 or USART2, the SysTick counter reaching 0, an oscillator that has
// started. Models schedule an action at a time; the core runs what is due
// between blocks and before every peripheral access, in time order, so each
// action sees the time it was due, not the time it was noticed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace inkpanel::vboard {

constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ull;
constexpr std::uint64_t kPsPerUs = 1'000'000ull;

class Scheduler {
 public:
  using Action = std::function<void(std::uint64_t due_ps)>;
  // ThreadOnly: only code in thread mode can see the change (an exception
  // that cannot pre-empt a handler), so a handler waiting on it is stuck.
  enum class Wakes { Any, ThreadOnly };
  using Id = std::uint64_t;  // 0: nothing scheduled

  std::uint64_t now() const { return now_; }
  std::uint64_t now_us() const { return now_ / kPsPerUs; }
  void advance(std::uint64_t ps) { now_ += ps; }
  void jump_to(std::uint64_t t_ps) {
    if (t_ps > now_) now_ = t_ps;
  }

  Id at(std::uint64_t due_ps, Action action, Wakes wakes = Wakes::Any);
  void cancel(Id &id);  // id becomes 0
  bool scheduled(Id id) const;

  // Runs every action due by now, earliest first (an action may schedule
  // another that is already due).
  void run_due();
  // When the next action is due; UINT64_MAX when none (in a handler: none
  // that a handler could see).
  std::uint64_t next_due(bool in_handler) const;
  std::uint64_t fired() const { return fired_; }  // actions run so far

 private:
  struct Entry {
    Id id;
    std::uint64_t due;
    Wakes wakes;
    Action action;
  };
  std::uint64_t now_ = 0;
  Id next_id_ = 1;
  std::vector<Entry> queue_;
  bool running_ = false;
  std::uint64_t fired_ = 0;
};

}  // namespace inkpanel::vboard
