// The fake kernel's clocks: sleeps advance the panel session's virtual clock;
// time() reads a simulated wall clock that starts at the first read (the
// demo's clock stage) and moves by the cost of each read, or, with
// WALL=real, follows the real clock for a person watching.
#include <cerrno>

#include "sim/linux/fake_kernel.h"

namespace inkpanel::linuxsim {

int FakeKernel::nanosleep(const struct timespec *req, struct timespec *rem) {
  if (req == nullptr || req->tv_nsec < 0 || req->tv_nsec >= 1'000'000'000 || req->tv_sec < 0) return -EINVAL;
  const std::uint64_t us = static_cast<std::uint64_t>(req->tv_sec) * 1'000'000 +
                           static_cast<std::uint64_t>(req->tv_nsec + 999) / 1000;
  log("nanosleep " + std::to_string(us) + "us");
  if (rem != nullptr) *rem = {0, 0};
  sleep_us(us);
  return 0;
}

void FakeKernel::sleep_us(std::uint64_t us) {
  if (!settings_.more_panels.empty()) {
    // No panel's own delay: every panel's clock moves on (wire() brings the
    // others up to the first).
    wire().advance_us(us);
    check_limits();
    return;
  }
  PanelSession &p = wire();
  if (us % 1000 == 0) {
    p.delay_ms(static_cast<std::uint32_t>(us / 1000));
  } else {
    p.advance_us(us);
  }
  check_limits();
}

time_t FakeKernel::time() {
  check_limits();
  PanelSession &p = wire();
  if (!clock_started_) {
    clock_started_ = true;
    clock_start_us_ = p.now_us();
    log("clock stage");
    wall_start_us_ =
        settings_.epoch_s ? static_cast<std::int64_t>(*settings_.epoch_s * 1e6) : host_.real_now_us();
  }
  std::int64_t wall_us = 0;
  if (settings_.real_wall) {
    // A person is watching: the loop runs at the pace of the real clock and
    // virtual time is pulled along, so the trace shows the same pace.
    host_.real_pause_us(settings_.poll_us);
    const std::uint64_t target =
        clock_start_us_ + static_cast<std::uint64_t>(host_.real_now_us() - wall_start_us_);
    if (target > p.now_us()) p.advance_us(target - p.now_us());
    wall_us = host_.real_now_us();
  } else {
    wall_us = wall_start_us_ + static_cast<std::int64_t>(p.now_us() - clock_start_us_);
    p.advance_us(settings_.poll_us);
  }
  std::int64_t s = wall_us / 1'000'000;
  if (wall_us < 0 && wall_us % 1'000'000 != 0) --s;
  return static_cast<time_t>(s);
}

}  // namespace inkpanel::linuxsim
