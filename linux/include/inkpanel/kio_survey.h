// What the machine has, for a user looking for the right settings (the
// command's `info`), and the checks of KernelIo::open on their own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inkpanel/kio_config.h"
#include "inkpanel/kio_error.h"

namespace inkpanel::kio {

struct NodeInfo {
  std::string path;
  int open_errno = 0;  // 0: may be opened for reading and writing
};

struct LineInfo {
  unsigned offset = 0;
  std::string name;
  std::string consumer;  // empty when free
  bool used = false;
  bool output = false;
};

struct ChipInfo {
  std::string path;
  int open_errno = 0;  // when not 0, the fields below are empty
  std::string name, label;
  unsigned lines = 0;
  std::vector<LineInfo> line_info;
};

struct SystemInfo {
  std::vector<NodeInfo> spidev;  // /dev/spidev*, sorted
  std::vector<ChipInfo> chips;   // /dev/gpiochip*, in number order
  std::size_t bufsiz = kDefaultBufsiz;
  bool bufsiz_read = false;  // false: the default above, the file was unreadable
};

SystemInfo query_system();

// spidev rounds each transfer's length up to the kernel's ARCH_KMALLOC_MINALIGN
// before adding it to the message's total and comparing that with bufsiz. The
// running kernel's value, from uname: 128 on 64-bit ARM (also for a 32-bit
// program there), 64 (the cache line) on 32-bit ARM, and 128 elsewhere, which
// every alignment of the usual kernels divides (x86-64's is 8): there the
// refusal of a smaller bufsiz is this program's rule, and its line says so.
std::size_t kernel_transfer_align();
// The longest single transfer spidev accepts with this bufsiz and alignment
// (bufsiz rounded down to the alignment); 0 when none can pass.
std::size_t transfer_limit(std::size_t bufsiz, std::size_t align);
// The line that says so, with how to raise spidev.bufsiz.
std::string bufsiz_too_small(std::size_t bufsiz, std::size_t align);

// The checks of open() on their own, without keeping anything open or
// requesting a line: whether the SPI node may be opened (NoSpiNode with the
// enable-SPI hint, Permission with the group to join), and whether the GPIO
// chip is there (the one given, or one naming the lines). For a caller that
// must do something between finding and opening (the command takes the
// panel's lock), so it can still give the same hints.
Error check_spi_node(const std::string &path);
Error check_chip(const Config &config);

// The GPIO chip whose lines carry the names GPIO<rst>, GPIO<dc>, GPIO<busy>
// at those offsets; empty when there is none.
std::string find_chip(const SystemInfo &info, const Pins &pins);

}  // namespace inkpanel::kio
