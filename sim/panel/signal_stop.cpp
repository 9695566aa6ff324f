#include "signal_stop.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace inkpanel::sim {

std::optional<std::uint64_t> sigterm_at_us(const EnvSettings &settings) {
  const auto v = settings.text("SIGTERM_AT_S");
  if (!v) return std::nullopt;
  char *end = nullptr;
  const double at = std::strtod(v->c_str(), &end);
  if (end == v->c_str() || *end != '\0' || !std::isfinite(at) || at < 0 || at > 1e6) {
    settings.bad("SIGTERM_AT_S", *v, "expected virtual seconds, 0 to 1000000");
  }
  return seconds_to_us(at);
}

void end_by_signal(int sig) {
  std::fflush(stderr);  // the simulator's own report; stdout is the program's
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);  // not reached for SIGINT and SIGTERM
}

}  // namespace inkpanel::sim
