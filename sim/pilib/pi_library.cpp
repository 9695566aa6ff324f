// The ends of a run and the C library calls the simulated Pi libraries
// share (see pi_library.h).
#include "sim/pilib/pi_library.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "sim/panel/signal_stop.h"

namespace inkpanel::sim {
namespace {

std::atomic<int> g_signal{0};

void on_signal(int sig) { g_signal = sig; }

}  // namespace

void read_run_ends(const EnvSettings &env, RunSettings &run) {
  if (env.text("LIMIT_S")) run.limit_us = seconds_to_us(env.number("LIMIT_S", 0, 0, kMaxSeconds));
  run.clock_us = seconds_to_us(env.number("CLOCK_S", 10, 0, kMaxSeconds));
}

void read_poll_us(const EnvSettings &env, RunSettings &run) {
  run.poll_us = static_cast<std::uint64_t>(env.integer("POLL_US", 1000, 1, 60'000'000));
}

void PiLibrary::catch_signals() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

void PiLibrary::finish(const char *why, bool flush_console) {
  if (live() == nullptr || finished || !may_finish()) return;
  finished = true;
  internal = true;
  if (flush_console) (void)std::fflush(stdout);
  try {
    std::string summary = write_outputs();
    std::fprintf(stderr, "%s: %s at %.3f s virtual\n%s", tool_, why, live()->now_us() / 1e6, summary.c_str());
    if (!summary.empty() && summary.back() != '\n') std::fputc('\n', stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: could not write the panel's files: %s\n", tool_, e.what());
    (void)std::fflush(stderr);  // nothing left to report a failure to
    std::_Exit(1);
  }
}

void PiLibrary::check_limits() {
  panel::LivePanel *p = live();
  RunSettings &r = run();
  if (r.sigterm_at_us && p != nullptr && p->now_us() >= *r.sigterm_at_us) {
    r.sigterm_at_us.reset();
    std::raise(SIGTERM);
  }
  if (int sig = g_signal.load()) {
    finish("stopped by a signal", false);
    end_by_signal(sig);
  }
  if (p == nullptr) return;
  if (r.limit_us && p->now_us() >= *r.limit_us) {
    finish("run limit reached");
    std::exit(0);
  }
  if (clock_started && r.clock_us != 0 && clock_elapsed_us() >= r.clock_us) {
    finish("clock stage over");
    std::exit(0);
  }
}

void PiLibrary::delay_ms(unsigned int ms) {
  panel::LivePanel &p = *live();
  for (unsigned int left = ms;;) {
    const unsigned int step = ms_to_deadline(p.now_us(), left, {run().limit_us, run().sigterm_at_us});
    p.delay_ms(step);
    check_limits();
    left -= step;
    if (left == 0) break;
  }
}

int PiLibrary::put_line(const char *text) {
  panel::LivePanel *p = live();
  if (p != nullptr && !internal) {
    p->console(text);
    p->console("\n");
  }
  if (std::fputs(text, stdout) == EOF || std::fputc('\n', stdout) == EOF) return EOF;
  return 1;
}

std::time_t PiLibrary::read_time() {
  if (internal) return static_cast<std::time_t>(real_now_us() / 1'000'000);
  return program_time();
}

std::int64_t PiLibrary::real_now_us() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

}  // namespace inkpanel::sim

extern "C" {

// The C library's puts, observed for the program that links a simulated
// library: each console line also goes to the live panel, stamped with virtual
// time, for report.html. The line reaches stdout as puts writes it.
int puts(const char *text) { return inkpanel::sim::pi_library().put_line(text); }

// The wall clock of the C library, replaced for the program that links a
// simulated library: its clock stage reads the simulated clock.
time_t time(time_t *out) noexcept {
  const time_t now = inkpanel::sim::pi_library().read_time();
  if (out != nullptr) *out = now;
  return now;
}

}  // extern "C"
