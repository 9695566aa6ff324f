#include "inkpanel/signals.h"

#include <csignal>
#include <string>

namespace inkpanel::app {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int sig) { g_signal = sig; }

}  // namespace

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep in progress returns early
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int pending_signal() { return g_signal; }

Status status_of_signal(int sig) { return static_cast<Status>(128 + sig); }

void stop_if_signalled(const char *what) {
  if (int sig = pending_signal())
    throw Failure(status_of_signal(sig),
                  std::string(sig == SIGINT ? "interrupted" : "terminated") + " " + what);
}

}  // namespace inkpanel::app
