// The panel's wires over spidev and the GPIO character device (uAPI v2):
// opening the nodes, the line request, the five wire operations and the
// batching of bytes into transfers.
//
// Kernel documentation: Documentation/spi/spidev.rst (the ioctls, the
// bufsiz limit per message); the GPIO uAPI v2 as <linux/gpio.h> documents its
// structs and ioctls (line requests, set and get values), and
// Documentation/userspace-api/gpio/ in newer kernels.
#include "inkpanel/kernel_io.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "linux/kio_sys.h"

namespace inkpanel::kio {

using detail::errno_text;
using detail::kBusyBit;
using detail::kDcBit;
using detail::kRstBit;
using detail::make_error;
using detail::open_node;
using detail::Operation;
using detail::xioctl;

namespace {

// Bytes held for one transfer at most, whatever spidev's bufsiz allows.
constexpr std::size_t kMaxHeld = 65536;

}  // namespace

struct KernelIo::Impl {
  int spi_fd = -1;
  int line_fd = -1;
  Opened opened;
  std::vector<std::uint8_t> held;  // bytes not yet sent, all at dc_level
  std::size_t held_count = 0;      // valid bytes in held
  // These start at 1 because request_lines asks for both outputs high. rst() and dc() skip levels
  // that seem unchanged, so the values must match the wires.
  int rst_level = 1, dc_level = 1;
  Error error;
  std::function<void(const Error &)> handler;
  Counters counters;

  bool failed() const { return static_cast<bool>(error); }

  // Keeps the first error only: later ones are usually its consequences, and the handler is called
  // once per failure state. The error is stored before the handler runs, so the object already
  // reads as failed there. open() clears it.
  void fail(Error e) {
    if (failed()) return;
    error = std::move(e);
    if (handler) handler(error);
  }

  // One SPI_IOC_MESSAGE with the bytes held; system calls only.
  int send_held() noexcept {
    // Returns 0 for success or nothing to do, otherwise the errno. It neither allocates nor calls
    // the handler, which is why close_from_signal can use it too.
    if (held_count == 0 || spi_fd < 0) return 0;
    struct spi_ioc_transfer t;
    std::memset(&t, 0, sizeof t);
    t.tx_buf = reinterpret_cast<std::uintptr_t>(held.data());
    t.len = static_cast<std::uint32_t>(held_count);
    t.speed_hz = opened.spi_hz;
    t.bits_per_word = 8;
    const std::size_t n = held_count;
    // Emptied before the call, so bytes of a failed transfer are dropped and never sent a second
    // time. The counters likewise count attempts, failed ones included.
    held_count = 0;
    ++counters.transfers;
    counters.bytes += n;
    if (xioctl(spi_fd, SPI_IOC_MESSAGE(1), &t) < 0) return errno;
    return 0;
  }

  void flush() {
    // Taken first, as send_held sets held_count to 0 and the message needs the number.
    const std::size_t n = held_count;
    if (int e = send_held()) {
      fail(make_error(ErrorKind::Transfer,
                      "SPI transfer of " + std::to_string(n) + (n == 1 ? " byte on " : " bytes on ") +
                          opened.spidev + " failed: " + errno_text(e),
                      e));
    }
  }

  void set_line(unsigned bit, int level) {
    struct gpio_v2_line_values values;
    std::memset(&values, 0, sizeof values);
    // The mask limits the change to one line; the other output keeps its level. For DC, bit 1, the
    // mask is 2.
    values.mask = 1ull << bit;
    values.bits = level ? 1ull << bit : 0;
    ++counters.line_sets;
    if (xioctl(line_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
      const int e = errno;
      fail(make_error(ErrorKind::Transfer,
                      "setting GPIO line " +
                          std::to_string(bit == kRstBit ? opened.pins.rst : opened.pins.dc) + " on " +
                          opened.gpiochip + " failed: " + errno_text(e),
                      e));
    }
  }

  void close_fds() noexcept {
    if (line_fd >= 0) ::close(line_fd);  // releases the lines
    if (spi_fd >= 0) ::close(spi_fd);
    // The -1 values make is_open() false and a second close harmless.
    line_fd = spi_fd = -1;
  }
};

KernelIo::KernelIo() : impl_(new Impl) {}

KernelIo::~KernelIo() {
  close();
  detail::forget_signal_io(this);
  delete impl_;
}

// The SPI descriptor stands for both: open() stores the two together at its end, and close_fds
// clears them together.
bool KernelIo::is_open() const { return impl_->spi_fd >= 0; }
const Opened &KernelIo::opened() const { return impl_->opened; }
const Error &KernelIo::error() const { return impl_->error; }
const Counters &KernelIo::counters() const { return impl_->counters; }
void KernelIo::on_failure(std::function<void(const Error &)> handler) { impl_->handler = std::move(handler); }

namespace {

Error open_spi(const Config &config, int *fd_out) {
  const std::string &path = config.spidev;
  int fd = open_node(path);
  if (fd < 0) return detail::spi_open_error(path, errno);
  // Mode 0 (CPOL 0, CPHA 0), MSB first, 8-bit words, the clock.
  std::uint8_t mode = SPI_MODE_0, lsb_first = 0, bits = 8;
  std::uint32_t hz = config.spi_hz;
  struct Step {
    unsigned long request;
    void *arg;
    const char *what;
  } steps[] = {{SPI_IOC_WR_MODE, &mode, "mode 0"},
               {SPI_IOC_WR_LSB_FIRST, &lsb_first, "MSB first"},
               {SPI_IOC_WR_BITS_PER_WORD, &bits, "8 bits per word"},
               {SPI_IOC_WR_MAX_SPEED_HZ, &hz, "the clock"}};
  for (const Step &s : steps) {
    if (xioctl(fd, s.request, s.arg) < 0) {
      const int e = errno;
      ::close(fd);
      // No spidev answers to its ioctls: a file or another device was named
      // (/dev/ttyAMA0, a typo), which is a missing SPI node, not a failed
      // transfer on one.
      if (s.request == SPI_IOC_WR_MODE && e == ENOTTY)
        return make_error(ErrorKind::NoSpiNode,
                          path + " is not an SPI node: setting mode 0 failed: " + errno_text(e), e);
      return make_error(ErrorKind::Transfer,
                        std::string("setting ") + s.what + " on " + path + " failed: " + errno_text(e), e);
    }
  }
  *fd_out = fd;
  return {};
}

Error request_lines(const Config &config, const std::string &path, int *fd_out) {
  int chip_fd = open_node(path);
  if (chip_fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM)
      return make_error(ErrorKind::Permission, "no permission to open " + path, e, Hint::JoinGpioGroup);
    return make_error(ErrorKind::NoChip, "cannot open " + path + ": " + errno_text(e), e);
  }
  struct gpio_v2_line_request req;
  std::memset(&req, 0, sizeof req);
  req.offsets[kRstBit] = config.pins.rst;
  req.offsets[kDcBit] = config.pins.dc;
  req.offsets[kBusyBit] = config.pins.busy;
  req.num_lines = 3;
  std::strncpy(req.consumer, kConsumer, sizeof req.consumer - 1);
  // All lines inputs, then RST and DC outputs that start high: RST high keeps
  // the controller running, DC high is what it idles at between commands.
  req.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  req.config.num_attrs = 2;
  req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  req.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  req.config.attrs[0].mask = (1ull << kRstBit) | (1ull << kDcBit);
  req.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  req.config.attrs[1].attr.values = (1ull << kRstBit) | (1ull << kDcBit);
  req.config.attrs[1].mask = (1ull << kRstBit) | (1ull << kDcBit);
  if (xioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
    const int e = errno;
    Error err;
    if (e == EBUSY) {
      for (unsigned offset : {config.pins.rst, config.pins.dc, config.pins.busy}) {
        LineInfo line;
        if (detail::read_line_info(chip_fd, offset, line) && line.used) {
          err = make_error(ErrorKind::LineBusy,
                           "GPIO line " + std::to_string(offset) + " (" + line.name + ") on " + path +
                               " is in use by \"" + (line.consumer.empty() ? "?" : line.consumer) + "\"",
                           e, Hint::FreeLine);
          break;
        }
      }
      if (!err) err = make_error(ErrorKind::LineBusy, "GPIO lines on " + path + " are in use", e);
    } else {
      err = make_error(ErrorKind::Transfer, "requesting GPIO lines on " + path + " failed: " + errno_text(e),
                       e);
    }
    ::close(chip_fd);
    return err;
  }
  ::close(chip_fd);  // the request keeps its own file
  *fd_out = req.fd;
  return {};
}

}  // namespace

Error KernelIo::open(const Config &config) {
  Operation op;
  close();
  Impl &m = *impl_;
  m.error = {};
  m.counters = {};
  {
    // The same checks as for a setting, for callers that fill Config themselves.
    std::uint32_t hz = 0;
    Pins pins;
    const Pins &p = config.pins;
    if (Error e = parse_spi_hz(std::to_string(config.spi_hz), hz)) return e;
    if (Error e = parse_pins(
            std::to_string(p.rst) + "," + std::to_string(p.dc) + "," + std::to_string(p.busy), pins))
      return e;
  }
  int spi_fd = -1, line_fd = -1;
  if (Error e = open_spi(config, &spi_fd)) return e;
  std::string chip_path, chip_label;
  Error e = detail::pick_chip(config, &chip_path, &chip_label);
  if (!e) e = request_lines(config, chip_path, &line_fd);
  if (e) {
    ::close(spi_fd);
    return e;
  }
  bool read_ok = false;
  const std::size_t bufsiz = detail::read_bufsiz(&read_ok);
  const std::size_t align = kernel_transfer_align();
  // A larger buffer than a full-screen write needs gains nothing: 64 KiB at most.
  const std::size_t limit = transfer_limit(std::min<std::size_t>(bufsiz, kMaxHeld), align);
  if (limit == 0) {
    ::close(line_fd);
    ::close(spi_fd);
    return detail::bufsiz_error(bufsiz, align);
  }
  m.opened.spidev = config.spidev;
  m.opened.spi_hz = config.spi_hz;
  m.opened.gpiochip = chip_path;
  m.opened.chip_label = chip_label;
  m.opened.pins = config.pins;
  m.opened.bufsiz = limit;
  m.held.assign(m.opened.bufsiz, 0);
  m.held_count = 0;
  m.rst_level = m.dc_level = 1;
  m.spi_fd = spi_fd;
  m.line_fd = line_fd;
  return {};
}

void KernelIo::rst(int level) {
  Operation op;
  Impl &m = *impl_;
  // Any nonzero level counts as 1, so that it compares properly with the remembered one.
  level = level ? 1 : 0;
  if (m.failed() || !is_open() || level == m.rst_level) return;
  // Bytes written before the reset line changes must reach the controller before it does.
  m.flush();
  if (m.failed()) return;
  m.rst_level = level;
  m.set_line(kRstBit, level);
}

void KernelIo::dc(int level) {
  Operation op;
  Impl &m = *impl_;
  level = level ? 1 : 0;
  if (m.failed() || !is_open() || level == m.dc_level) return;
  // The held bytes belong to the old DC level. Changing the line first would make the panel take
  // data for commands, or the reverse. If sending fails, the line is left alone.
  m.flush();
  if (m.failed()) return;
  m.dc_level = level;
  m.set_line(kDcBit, level);
}

int KernelIo::busy() {
  Operation op;
  Impl &m = *impl_;
  if (m.failed() || !is_open()) return 0;
  // The commands that make the panel busy may still be held; reading first would report the state
  // before them.
  m.flush();
  if (m.failed()) return 0;
  struct gpio_v2_line_values values;
  std::memset(&values, 0, sizeof values);
  values.mask = 1ull << kBusyBit;
  ++m.counters.busy_reads;
  if (xioctl(m.line_fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
    const int e = errno;
    m.fail(make_error(ErrorKind::Transfer,
                      "reading GPIO line " + std::to_string(m.opened.pins.busy) + " on " + m.opened.gpiochip +
                          " failed: " + errno_text(e),
                      e));
    return 0;
  }
  // Only the bit asked for is looked at: with BUSY high the value has 4 set, which gives 1. A
  // closed or failed object also returns 0.
  return (values.bits >> kBusyBit) & 1u ? 1 : 0;
}

void KernelIo::spi_byte(std::uint8_t value) {
  Operation op;
  Impl &m = *impl_;
  if (m.failed() || !is_open()) return;
  // There is always room: the buffer is never of size 0 and is emptied as soon as it fills, even
  // when the transfer fails.
  m.held[m.held_count++] = value;
  if (m.held_count == m.held.size()) m.flush();
}

void KernelIo::flush() {
  Operation op;
  if (impl_->failed()) return;
  impl_->flush();
}

void KernelIo::delay_ms(std::uint32_t ms) {
  // The wait must start after the bytes have left. flush() finishes its Operation before the
  // sleep, so a signal during the sleep ends the process at once instead of after the delay.
  flush();
  struct timespec left {
    // 1500 ms becomes 1 s and 500,000,000 ns. nanosleep writes the time remaining back into left,
    // so the loop continues and does not start over.
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L
  };
  // A signal either ends the process (exit_on_signals) or the sleep goes on.
  while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

void KernelIo::close() {
  Operation op;
  Impl &m = *impl_;
  if (!is_open()) return;
  // After a failure nothing more is sent, but the descriptors are still released. The error stays
  // readable until the next open().
  if (!m.failed()) m.flush();
  m.close_fds();
  m.held_count = 0;
}

// The signal path of close(): no Operation, no error message and no handler, as these could
// allocate or end the process a second time.
void KernelIo::close_from_signal() noexcept {
  Impl &m = *impl_;
  if (!m.failed()) (void)m.send_held();
  m.close_fds();
}

std::uint64_t monotonic_us() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

bool keep_standard_streams() {
  // open takes the lowest free number: fd itself, as those below are open.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
      return false;
  return true;
}

}  // namespace inkpanel::kio
