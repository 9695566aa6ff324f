#include "inkpanel/signals.h"

#include <csignal>
#include <string>

namespace inkpanel::app {

namespace {

// Nothing resets it, so every check after a signal sees it; a later signal replaces the number.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int sig) { g_signal = sig; }

// No SA_RESTART: an interrupted system call returns EINTR. The command's own
// waits (the lock, the virtual panel's pacing) look at the noted signal every
// few milliseconds and stop. The panel's delays do not: they sleep on to
// their full time (KernelIo::delay_ms repeats after EINTR), as a reset pulse
// or a refresh wait must last; the signal is acted on once the step is done.
void note_on(int sig) {
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void catch_signals() {
  note_on(SIGINT);
  note_on(SIGTERM);
}

void catch_hangup_and_pipe() {
  // A closed terminal (SIGHUP) and a reader gone (SIGPIPE: `inkpanel demo |
  // head -3`) would otherwise end the command in the middle of a refresh,
  // the panel left powered and the virtual panel's files unwritten. Noted
  // as SIGINT and SIGTERM are; a write to the closed pipe fails with EPIPE.
  note_on(SIGHUP);
  note_on(SIGPIPE);
}

int pending_signal() { return g_signal; }

Status status_of_signal(int sig) { return static_cast<Status>(128 + sig); }

void stop_if_signalled(const char *what) {
  if (int sig = pending_signal())
    throw Failure(status_of_signal(sig), std::string(sig == SIGINT    ? "interrupted"
                                                     : sig == SIGHUP  ? "hung up"
                                                     : sig == SIGPIPE ? "output closed"
                                                                      : "terminated") +
                                             " " + what);
}

}  // namespace inkpanel::app
