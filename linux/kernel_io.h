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
// the Python module: each picks its own way of reporting a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace inkpanel::kio {

inline constexpr const char *kDefaultSpidev = "/dev/spidev0.0";  // SPI0, CE0
inline constexpr std::uint32_t kDefaultSpiHz = 4'000'000;
inline constexpr const char *kBufsizPath = "/sys/module/spidev/parameters/bufsiz";
inline constexpr std::size_t kDefaultBufsiz = 4096;  // spidev's own default
inline constexpr const char *kConsumer = "inkpanel";

// Line offsets on the GPIO chip. On a Pi these are the Broadcom GPIO numbers.
struct Pins {
  unsigned rst = 17;   // header pin 11
  unsigned dc = 25;    // header pin 22
  unsigned busy = 24;  // header pin 18
};

struct Config {
  std::string spidev = kDefaultSpidev;
  // Empty: every /dev/gpiochipN is searched for the chip whose lines are
  // named "GPIO<rst>", "GPIO<dc>" and "GPIO<busy>" (the names the Pi's device
  // tree gives the header pins: gpiochip0 on most Pis, gpiochip4 on a Pi 5
  // with an older kernel).
  std::string gpiochip;
  Pins pins;
  std::uint32_t spi_hz = kDefaultSpiHz;
};

// What went wrong, in the categories a user acts on differently. Each has its
// own exit status (exit_status below; documented in linux/README.md).
enum class ErrorKind {
  None,
  BadSetting,  // a value of INKPANEL_* or of an option cannot be used
  NoSpiNode,   // the spidev node does not exist: SPI not enabled
  Permission,  // a node exists but may not be opened: group spi or gpio
  NoChip,      // no GPIO chip with those line names (or the given chip is missing)
  LineBusy,    // a line is already requested by another consumer
  Transfer,    // an ioctl on an open node failed (SPI set-up, transfer, line set or get)
};

struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string message;  // one line for stderr, without the line end
  int sys_errno = 0;    // errno of the failed call, 0 if none
  explicit operator bool() const { return kind != ErrorKind::None; }
  int exit_status() const;
};

// 0 for None; 2 BadSetting, 3 NoSpiNode, 4 Permission, 5 NoChip, 6 LineBusy,
// 7 Transfer.
int exit_status(ErrorKind kind);
const char *kind_name(ErrorKind kind);  // "bad setting", "no SPI node", ...

// Parsers shared by the environment and by command-line options.
Error parse_pins(const std::string &text, Pins &pins);  // "17,25,24": RST, DC, BUSY
Error parse_spi_hz(const std::string &text, std::uint32_t &hz);

// Applies INKPANEL_SPIDEV (a path), INKPANEL_GPIOCHIP (a path), INKPANEL_PINS
// and INKPANEL_SPI_HZ where set and not empty; the config keeps its values
// otherwise. A bad value gives a BadSetting error naming the variable.
Error config_from_env(Config &config);

// What open() found and uses.
struct Opened {
  std::string spidev;
  std::uint32_t spi_hz = 0;
  std::string gpiochip;    // the path that was opened
  std::string chip_label;  // the chip's label, e.g. "pinctrl-bcm2711"
  Pins pins;
  // Bytes per transfer at most: spidev's bufsiz (64 KiB at most) rounded down
  // to the kernel's transfer alignment (transfer_limit below).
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
  void delay_ms(std::uint32_t ms);  // flushes, then sleeps
  void flush();                     // sends what is held, if anything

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

// SIGINT and SIGTERM end the process cleanly: close_from_signal() on io, then
// _exit(128 + signal), so 130 and 143. One KernelIo at a time.
void exit_on_signals(KernelIo &io);

// ---- What the machine has, for a user looking for the right settings -------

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
// every alignment of the usual kernels divides.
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
