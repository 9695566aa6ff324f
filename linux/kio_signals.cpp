// Signal policy: SIGINT and SIGTERM close the panel's nodes and end the
// process with 128 + the signal. A signal inside a wire operation waits for
// the operation's end, so the bytes held and the lines are left whole.
#include "inkpanel/kio_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "inkpanel/kernel_io.h"
#include "linux/kio_sys.h"

namespace inkpanel::kio {

namespace {

// The process-wide link of exit_on_signals.
KernelIo *g_signal_io = nullptr;
volatile std::sig_atomic_t g_in_operation = 0;
volatile std::sig_atomic_t g_pending_signal = 0;

[[noreturn]] void end_by_signal(int sig) {
  if (g_signal_io != nullptr) g_signal_io->close_from_signal();
  ::_exit(128 + sig);
}

void on_signal(int sig) {
  if (g_in_operation) {
    g_pending_signal = sig;  // the operation ends first, then the process
    return;
  }
  end_by_signal(sig);
}

}  // namespace

namespace detail {

Operation::Operation() { ++g_in_operation; }

Operation::~Operation() {
  if (--g_in_operation == 0 && g_pending_signal != 0) end_by_signal(g_pending_signal);
}

void forget_signal_io(const KernelIo *io) {
  if (g_signal_io == io) g_signal_io = nullptr;
}

}  // namespace detail

void exit_on_signals(KernelIo &io) {
  g_signal_io = &io;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace inkpanel::kio
