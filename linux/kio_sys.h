// What the parts of the kernel I/O library share and do not show: system
// calls repeated after EINTR, the error maker, the chip and bufsiz readers
// the wire and the survey both use, and the signal policy's mark on a wire
// operation.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inkpanel/kernel_io.h"

namespace inkpanel::kio::detail {

// Indices of the lines in the one request, bits of the value masks.
inline constexpr unsigned kRstBit = 0;
inline constexpr unsigned kDcBit = 1;
inline constexpr unsigned kBusyBit = 2;

std::string errno_text(int e);
Error make_error(ErrorKind kind, std::string message, int e = 0, Hint hint = Hint::None);

// ioctl and open(O_RDWR), repeated when a signal interrupts them before they started.
int xioctl(int fd, unsigned long request, void *arg);
int open_node(const std::string &path);

// A decimal number of at most max, digits only.
bool parse_unsigned(const std::string &text, unsigned long long max, unsigned long long &out);

// spidev's bufsiz parameter; the default when it cannot be read.
std::size_t read_bufsiz(bool *read_ok);
// The kernel's answer for one line of an open chip.
bool read_line_info(int chip_fd, unsigned offset, LineInfo &out);
// Why the SPI node could not be opened, with what to do about it.
Error spi_open_error(const std::string &path, int e);
// The chip for config: the one given, or the one naming the lines; the
// errors say why none can be had.
Error pick_chip(const Config &config, std::string *path, std::string *label);
// spidev's bufsiz lets no transfer through.
Error bufsiz_error(std::size_t bufsiz, std::size_t align);

// Marks a wire operation in progress for the signal handler of
// exit_on_signals: a signal inside one ends the process after it.
class Operation {
 public:
  Operation();
  ~Operation();
  Operation(const Operation &) = delete;
  Operation &operator=(const Operation &) = delete;
};
// A KernelIo going away stops being the one a signal closes.
void forget_signal_io(const KernelIo *io);

}  // namespace inkpanel::kio::detail
