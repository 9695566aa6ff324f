// Signal policy for a program that owns the panel's lines: SIGINT and
// SIGTERM end it cleanly, after the operation in progress.
#pragma once

namespace inkpanel::kio {

class KernelIo;

// SIGINT and SIGTERM end the process cleanly: close_from_signal() on io, then
// _exit(128 + signal), so 130 and 143. A signal that arrives inside a wire
// operation ends the process when the operation is done. One KernelIo at a
// time.
void exit_on_signals(KernelIo &io);

}  // namespace inkpanel::kio
