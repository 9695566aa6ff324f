// SIGINT, SIGTERM, SIGHUP and SIGPIPE while a panel is open: the handler only
// notes the signal; the command finishes the step the controller is in (a
// refresh cannot be stopped once started), puts the panel into deep sleep and
// ends with 128 + the signal (130, 143, 129, 141).
#pragma once

#include "inkpanel/status.h"

namespace inkpanel::app {

// Installs the noting handler for SIGINT and SIGTERM (idempotent).
void catch_signals();
// The same for SIGHUP and SIGPIPE: the command's, not set by the library's
// back ends, so a program of one's own (Python) keeps its own (idempotent).
void catch_hangup_and_pipe();
// The signal noted so far, 0 when none.
int pending_signal();
// 130 for SIGINT, 143 for SIGTERM, 128 + n otherwise.
Status status_of_signal(int sig);
// Throws Failure(status_of_signal) when a signal is pending.
void stop_if_signalled(const char *what);

}  // namespace inkpanel::app
