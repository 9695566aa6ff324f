/*
 * Finds when a simulated run gets its SIGTERM, shortens delays so they end at such a deadline, and
 * ends the process by the signal itself.
 */
#include "sim/panel/signal_stop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace inkpanel::sim {

std::optional<std::uint64_t> sigterm_at_us(const EnvSettings &settings) {
  const auto v = settings.text("SIGTERM_AT_S");
  if (!v) return std::nullopt;
  return seconds_to_us(settings.number("SIGTERM_AT_S", 0, 0, kMaxSeconds));
}

unsigned int ms_to_deadline(std::uint64_t now_us, unsigned int max_ms,
                            std::initializer_list<std::optional<std::uint64_t>> deadlines_us) {
  const std::uint64_t end_us = now_us + std::uint64_t{max_ms} * 1000;
  unsigned int ms = max_ms;
  for (const auto &d : deadlines_us) {
    if (!d || *d <= now_us || *d >= end_us) continue;
    // Rounds up so the delay does not end before the deadline: 1500 us left gives 2 ms.
    const auto until = static_cast<unsigned int>((*d - now_us + 999) / 1000);
    if (until < ms) ms = until;
  }
  return ms;
}

void end_by_signal(int sig) {
  (void)std::fflush(stderr);  // the simulator's own report; stdout is the program's
  // The default action must be in place before unblocking, since a pending signal is delivered
  // then.
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);  // not reached for SIGINT and SIGTERM
}

}  // namespace inkpanel::sim
