// The panel's wires over the Linux kernel's own interfaces: the SPI bus
// through a spidev node (/dev/spidevB.C) and RST, DC and BUSY through the GPIO
// character device (/dev/gpiochipN, uAPI v2). Works on every Raspberry Pi
// (Zero to 5, 32- and 64-bit) and on any Linux board with those drivers,
// without root: the user needs the groups that own the nodes (spi, gpio).
//
// Bytes are batched: those written while DC keeps its level are sent as one
// SPI transfer, flushed before DC or RST change, before BUSY is read, before
// a delay, at an explicit flush() and whenever the spidev buffer size is
// reached. The panel sees the same bytes at the same DC levels; only the
// chip-select framing changes (one frame per transfer).
//
// Used by inkpanel_demo_linux (linux/main.cpp), by the inkpanel command and by
// the Python module: each words a failure for its own users (kio_error.h).
// This header is the one to include; beside it, by job: kio_error.h (what
// went wrong and what to do), kio_config.h (the settings), kio_survey.h (what
// the machine has, for `info`), kio_signals.h (ending cleanly on a signal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "inkpanel/kio_config.h"
#include "inkpanel/kio_error.h"
#include "inkpanel/kio_signals.h"
#include "inkpanel/kio_survey.h"

namespace inkpanel::kio {

// What open() found and uses.
struct Opened {
  std::string spidev;
  std::uint32_t spi_hz = 0;
  std::string gpiochip;    // the path that was opened
  std::string chip_label;  // the chip's label, e.g. "pinctrl-bcm2711"
  Pins pins;
  // Bytes per transfer at most: spidev's bufsiz (64 KiB at most) rounded down
  // to the kernel's transfer alignment (transfer_limit in kio_survey.h).
  std::size_t bufsiz = kDefaultBufsiz;
};

// Transfers and bytes so far, for benchmarks and the command's reports.
struct Counters {
  std::uint64_t transfers = 0;  // SPI_IOC_MESSAGE calls
  std::uint64_t bytes = 0;
  std::uint64_t line_sets = 0;  // GPIO_V2_LINE_SET_VALUES_IOCTL calls
  std::uint64_t busy_reads = 0;
};

class KernelIo {
 public:
  KernelIo();
  ~KernelIo();  // close()
  KernelIo(const KernelIo &) = delete;
  KernelIo &operator=(const KernelIo &) = delete;

  // Opens the SPI node and sets mode 0, MSB first, 8 bits and the clock;
  // finds or opens the GPIO chip and requests RST and DC as outputs (RST high:
  // not in reset; DC high) and BUSY as an input, consumer "inkpanel"; reads the
  // spidev buffer size. On an error nothing stays open.
  Error open(const Config &config);
  bool is_open() const;
  const Opened &opened() const;

  // The five wire operations. After a failure (see error()) they do nothing
  // and busy() reads 0 (ready), so a driver call in progress runs to its end
  // quickly; the caller then looks at error().
  void rst(int level);
  void dc(int level);
  int busy();
  void spi_byte(std::uint8_t value);
  // Flushes, then sleeps the whole time: a signal does not cut it short (a
  // reset pulse or a refresh wait must last), it either ends the process
  // (exit_on_signals) or is left to its handler.
  void delay_ms(std::uint32_t ms);
  void flush();  // sends what is held, if anything

  // Flushes, releases the lines and closes both nodes. Safe to call twice.
  void close();

  // The first failure since open(), sticky until the next open().
  const Error &error() const;
  // Called once, at the first failure (e.g. to print the line and exit).
  void on_failure(std::function<void(const Error &)> handler);

  const Counters &counters() const;

  // For a signal handler: sends what is held (whole bytes only), releases
  // the lines and closes the nodes, using system calls only. If the signal
  // arrived inside an operation, the operation finishes first and the
  // process then ends the same way; see exit_on_signals.
  void close_from_signal() noexcept;

 private:
  struct Impl;
  Impl *impl_;
};

// Microseconds on the monotonic clock (CLOCK_MONOTONIC), for the time a
// program spends on the panel.
std::uint64_t monotonic_us();

// For the start of main. A program started with standard input, output or
// error closed (`>&-`, some daemons) would give that number to the first
// file it opens: its console lines would go into a lock file, or onto the
// wire through the SPI node. Each closed one is opened on /dev/null; false
// when that fails (the program should end).
bool keep_standard_streams();

}  // namespace inkpanel::kio
