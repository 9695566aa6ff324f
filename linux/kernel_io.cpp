// The panel's wires over spidev and the GPIO character device (uAPI v2).
//
// Kernel documentation: Documentation/spi/spidev.rst (the ioctls, the
// bufsiz limit per message); the GPIO uAPI v2 as <linux/gpio.h> documents its
// structs and ioctls (chip and line info, line requests, set and get values),
// and Documentation/userspace-api/gpio/ in newer kernels.
#include "kernel_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace inkpanel::kio {

namespace {

// Indices of the lines in the one request, bits of the value masks.
constexpr unsigned kRstBit = 0;
constexpr unsigned kDcBit = 1;
// BUSY is the one input of the three: request_lines leaves this bit out of both output masks.
constexpr unsigned kBusyBit = 2;

// Bytes held for one transfer at most, whatever spidev's bufsiz allows.
constexpr std::size_t kMaxHeld = 65536;

// Highest offset accepted in a setting: chips have far fewer lines.
constexpr unsigned kMaxOffset = 65535;

std::string errno_text(int e) { return std::strerror(e); }

// The errno stays 0 where no system call failed, as for a bad setting.
Error make_error(ErrorKind kind, std::string message, int e = 0) {
  Error err;
  err.kind = kind;
  err.message = std::move(message);
  err.sys_errno = e;
  return err;
}

// ioctl, repeated when a signal interrupts it before it started.
int xioctl(int fd, unsigned long request, void *arg) {
  int r;
  do {
    // The handlers are installed without SA_RESTART, so an interrupted call can come back with
    // EINTR. Other failures return at once with errno intact for the caller.
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Opens SPI nodes and GPIO chips alike, for reading and writing. On failure it returns a negative
// value and errno tells why; callers must read errno before any other call. O_CLOEXEC keeps the
// descriptor out of programs started later.
int open_node(const std::string &path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Accepts decimal digits only: no sign, space or base prefix. The output is written only on
// success, so a caller's default survives a bad text.
bool parse_unsigned(const std::string &text, unsigned long long max, unsigned long long &out) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps v at or below max before the next multiplication by 10.
    // With the limits used here, at most 32 bits wide, the 64-bit value cannot overflow.
    if (v > max) return false;
  }
  out = v;
  return true;
}

// The number after a prefix ("gpiochip4" -> 4), or -1.
long number_after(const std::string &name, const char *prefix) {
  // A bare prefix without digits, or with other text after it, also gives -1, since parse_unsigned
  // refuses both.
  const std::size_t n = std::strlen(prefix);
  if (name.compare(0, n, prefix) != 0) return -1;
  unsigned long long v = 0;
  if (!parse_unsigned(name.substr(n), 1u << 20, v)) return -1;
  return static_cast<long>(v);
}

// Returns every name in /dev, unsorted and including the dot entries; callers filter by prefix. An
// unreadable directory gives an empty list, the same as finding nothing.
std::vector<std::string> dev_entries() {
  std::vector<std::string> names;
  DIR *d = ::opendir("/dev");
  if (d == nullptr) return names;
  while (const struct dirent *e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// /dev/gpiochipN in number order.
std::vector<std::string> chip_paths() {
  std::vector<std::pair<long, std::string>> chips;
  for (const std::string &name : dev_entries()) {
    if (long n = number_after(name, "gpiochip"); n >= 0) chips.emplace_back(n, "/dev/" + name);
  }
  // Pairs sort by number first, so gpiochip2 comes before gpiochip10, which sorting by text would
  // reverse.
  std::sort(chips.begin(), chips.end());
  std::vector<std::string> paths;
  for (auto &c : chips) paths.push_back(std::move(c.second));
  return paths;
}

// Falls back to kDefaultBufsiz when the parameter cannot be opened, read or parsed, or is 0.
// read_ok tells a value that was read from one that was assumed.
std::size_t read_bufsiz(bool *read_ok) {
  *read_ok = false;
  int fd = ::open(kBufsizPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kDefaultBufsiz;
  char text[32] = {};
  // One byte less than the array, which was zeroed; the text ends in a newline that must go before
  // parse_unsigned, as that accepts digits only.
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return kDefaultBufsiz;
  std::string s(text, static_cast<std::size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  unsigned long long v = 0;
  if (!parse_unsigned(s, 1u << 30, v) || v == 0) return kDefaultBufsiz;
  *read_ok = true;
  return static_cast<std::size_t>(v);
}

// The name that marks the right chip: offset 17 must be called GPIO17.
std::string line_name(unsigned offset) { return "GPIO" + std::to_string(offset); }

// Fills the output only when the kernel answers; false leaves it as it was.
bool read_line_info(int chip_fd, unsigned offset, LineInfo &out) {
  struct gpio_v2_line_info info;
  std::memset(&info, 0, sizeof info);
  info.offset = offset;
  if (xioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) return false;
  out.offset = offset;
  // The kernel's names are fixed-size arrays; strnlen keeps the copy within the array.
  out.name.assign(info.name, strnlen(info.name, sizeof info.name));
  out.consumer.assign(info.consumer, strnlen(info.consumer, sizeof info.consumer));
  out.used = (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
  out.output = (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
  return true;
}

// The chip's info and its lines: all of them, or only those asked for.
ChipInfo read_chip(const std::string &path, const std::vector<unsigned> &only = {}) {
  // A chip that cannot be opened or queried is still returned, with its path and a nonzero
  // open_errno, so that callers can report it. Its line list is then empty.
  ChipInfo chip;
  chip.path = path;
  int fd = open_node(path);
  if (fd < 0) {
    chip.open_errno = errno;
    return chip;
  }
  struct gpiochip_info info;
  std::memset(&info, 0, sizeof info);
  if (xioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
    // Saved before close, which may change errno.
    chip.open_errno = errno;
    ::close(fd);
    return chip;
  }
  chip.name.assign(info.name, strnlen(info.name, sizeof info.name));
  chip.label.assign(info.label, strnlen(info.label, sizeof info.label));
  chip.lines = info.lines;
  if (only.empty()) {
    for (unsigned i = 0; i < info.lines; ++i) {
      LineInfo line;
      // A line whose info cannot be read is left out and the others are kept, so the position in
      // line_info need not equal the offset. Look lines up by their offset field.
      if (read_line_info(fd, i, line)) chip.line_info.push_back(line);
    }
  } else {
    for (unsigned i : only) {
      LineInfo line;
      // Offsets past the chip's end are skipped without asking the kernel; chip_has_names then
      // finds them missing and rejects the chip.
      if (i < info.lines && read_line_info(fd, i, line)) chip.line_info.push_back(line);
    }
  }
  ::close(fd);
  return chip;
}

// All three lines must be present and carry the name of their own offset. For pins 17, 25 and 24
// these are GPIO17, GPIO25 and GPIO24; one missing or different name rejects the chip.
bool chip_has_names(const ChipInfo &chip, const Pins &pins) {
  for (unsigned offset : {pins.rst, pins.dc, pins.busy}) {
    auto it = std::find_if(chip.line_info.begin(), chip.line_info.end(),
                           [&](const LineInfo &l) { return l.offset == offset; });
    if (it == chip.line_info.end() || it->name != line_name(offset)) return false;
  }
  return true;
}

const char *kSpiHint =
    "enable SPI (dtparam=spi=on in /boot/firmware/config.txt, or raspi-config: Interface Options, SPI), "
    "reboot, or set INKPANEL_SPIDEV";
const char *kSpiGroupHint = "add yourself to group spi (sudo adduser $USER spi) and log in again";
const char *kGpioGroupHint = "add yourself to group gpio (sudo adduser $USER gpio) and log in again";

// The process-wide link of exit_on_signals.
KernelIo *g_signal_io = nullptr;
// Shared between normal code and the signal handler, hence volatile sig_atomic_t. The first is a
// depth, not a flag, because operations nest: open() calls close(), and close() runs its own
// Operation.
volatile std::sig_atomic_t g_in_operation = 0;
volatile std::sig_atomic_t g_pending_signal = 0;

// Uses only what a signal handler may call. _exit skips atexit functions and destructors, so the
// held bytes and the lines are dealt with here first. The status follows the shell's convention:
// SIGINT (2) gives 130, SIGTERM (15) gives 143.
[[noreturn]] void end_by_signal(int sig) {
  if (g_signal_io != nullptr) g_signal_io->close_from_signal();
  ::_exit(128 + sig);
}

void on_signal(int sig) {
  if (g_in_operation) {
    // The interrupted code may be halfway through changing the held bytes or building a string, so
    // nothing is touched here. A second signal replaces the first.
    g_pending_signal = sig;  // the operation ends first, then the process
    return;
  }
  end_by_signal(sig);
}

// Marks an operation in progress for the signal handler.
class Operation {
 public:
  Operation() { ++g_in_operation; }
  ~Operation() {
    // Only the outermost operation acts on a pending signal, when the object is consistent again.
    // The process then ends inside this destructor and the caller never resumes.
    if (--g_in_operation == 0 && g_pending_signal != 0) end_by_signal(g_pending_signal);
  }
  Operation(const Operation &) = delete;
  Operation &operator=(const Operation &) = delete;
};

}  // namespace

// Scripts can tell the failures apart by these numbers, so a change here is visible outside the
// program. 1 is left for a value outside the enumeration.
int exit_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return 0;
    case ErrorKind::BadSetting:
      return 2;
    case ErrorKind::NoSpiNode:
      return 3;
    case ErrorKind::Permission:
      return 4;
    case ErrorKind::NoChip:
      return 5;
    case ErrorKind::LineBusy:
      return 6;
    case ErrorKind::Transfer:
      return 7;
  }
  return 1;
}

// The qualification is needed: inside the member, the plain name would find the member itself and
// not the free function.
int Error::exit_status() const { return kio::exit_status(kind); }

const char *kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return "no error";
    case ErrorKind::BadSetting:
      return "bad setting";
    case ErrorKind::NoSpiNode:
      return "no SPI node";
    case ErrorKind::Permission:
      return "no permission";
    case ErrorKind::NoChip:
      return "no GPIO chip";
    case ErrorKind::LineBusy:
      return "line in use";
    case ErrorKind::Transfer:
      return "transfer failed";
  }
  return "unknown";
}

// Reads exactly three offsets, and writes to pins only after all checks have passed.
Error parse_pins(const std::string &text, Pins &pins) {
  unsigned long long v[3] = {};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',', start);
    const bool last = i == 2;
    // The comma must be missing at the third number and only there. "17,25,24" gives starts 0, 3
    // and 6; "17,25" fails at the second number for want of a comma, and "17,25,24,5" at the third
    // for having one. At the last number comma is npos, and substr stops at the end of the text.
    if (last != (comma == std::string::npos) ||
        !parse_unsigned(text.substr(start, comma - start), kMaxOffset, v[i]))
      return make_error(ErrorKind::BadSetting,
                        "pins '" + text + "': expected RST,DC,BUSY line offsets, e.g. 17,25,24");
    start = comma + 1;
  }
  if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2])
    return make_error(ErrorKind::BadSetting,
                      "pins '" + text + "': RST, DC and BUSY need three different lines");
  pins.rst = static_cast<unsigned>(v[0]);
  pins.dc = static_cast<unsigned>(v[1]);
  pins.busy = static_cast<unsigned>(v[2]);
  return {};
}

// hz keeps its value when the text is refused. "1000" passes, "999" is too slow, and "4e6" fails
// at the letter.
Error parse_spi_hz(const std::string &text, std::uint32_t &hz) {
  unsigned long long v = 0;
  // spidev takes a 32-bit clock; below 1 kHz a full screen would take minutes.
  if (!parse_unsigned(text, 0xFFFFFFFFull, v) || v < 1000)
    return make_error(ErrorKind::BadSetting,
                      "SPI clock '" + text + "': expected Hz, a whole number of 1000 or more");
  hz = static_cast<std::uint32_t>(v);
  return {};
}

// Settings that are present replace what the caller put in config; the others keep its values.
// Processing stops at the first bad one, by which time earlier settings have already been stored.
Error config_from_env(Config &config) {
  auto get = [](const char *name) -> const char * {
    const char *v = std::getenv(name);
    // A variable set to nothing counts as not set.
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char *v = get("INKPANEL_SPIDEV")) config.spidev = v;
  if (const char *v = get("INKPANEL_GPIOCHIP")) config.gpiochip = v;
  if (const char *v = get("INKPANEL_PINS")) {
    Error e = parse_pins(v, config.pins);
    if (e) {
      e.message = "INKPANEL_PINS: " + e.message;
      return e;
    }
  }
  if (const char *v = get("INKPANEL_SPI_HZ")) {
    Error e = parse_spi_hz(v, config.spi_hz);
    if (e) {
      e.message = "INKPANEL_SPI_HZ: " + e.message;
      return e;
    }
  }
  return {};
}

// ---- The wire operations ----------------------------------------------------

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

// close() comes first, while impl_ still exists; the signal link is cleared before the memory
// goes, so a later signal does not reach a deleted object.
KernelIo::~KernelIo() {
  close();
  if (g_signal_io == this) g_signal_io = nullptr;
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

// Why the SPI node could not be opened, with what to do about it.
Error spi_open_error(const std::string &path, int e) {
  if (e == ENOENT || e == ENODEV || e == ENXIO)
    return make_error(ErrorKind::NoSpiNode, "no SPI node " + path + " (" + errno_text(e) + "): " + kSpiHint,
                      e);
  if (e == EACCES || e == EPERM)
    return make_error(ErrorKind::Permission, "no permission to open " + path + ": " + kSpiGroupHint, e);
  return make_error(ErrorKind::Transfer, "cannot open " + path + ": " + errno_text(e), e);
}

// Hands over a descriptor only when all settings were accepted. On an error it closes the node
// itself and leaves the output untouched.
Error open_spi(const Config &config, int *fd_out) {
  const std::string &path = config.spidev;
  int fd = open_node(path);
  if (fd < 0) return spi_open_error(path, errno);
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
      // close may overwrite errno, and the message is built after it.
      const int e = errno;
      ::close(fd);
      return make_error(ErrorKind::Transfer,
                        std::string("setting ") + s.what + " on " + path + " failed: " + errno_text(e), e);
    }
  }
  *fd_out = fd;
  return {};
}

// Works in two ways. A chip named in the config is taken as it is, provided it opens and has
// enough lines; their names are not checked. Without one, the chips are searched for lines with
// the expected names, and a failed search is explained by what was found.
Error pick_chip(const Config &config, std::string *path, std::string *label) {
  const Pins &p = config.pins;
  const std::string names = line_name(p.rst) + ", " + line_name(p.dc) + ", " + line_name(p.busy);
  if (!config.gpiochip.empty()) {
    ChipInfo chip = read_chip(config.gpiochip, {p.rst, p.dc, p.busy});
    if (chip.open_errno == ENOENT || chip.open_errno == ENODEV || chip.open_errno == ENXIO)
      return make_error(ErrorKind::NoChip,
                        "no GPIO chip " + config.gpiochip + " (" + errno_text(chip.open_errno) +
                            "): set INKPANEL_GPIOCHIP to one of /dev/gpiochip*",
                        chip.open_errno);
    if (chip.open_errno == EACCES || chip.open_errno == EPERM)
      return make_error(ErrorKind::Permission,
                        "no permission to open " + config.gpiochip + ": " + kGpioGroupHint, chip.open_errno);
    if (chip.open_errno != 0)
      return make_error(ErrorKind::NoChip,
                        config.gpiochip + " is not a GPIO chip: " + errno_text(chip.open_errno),
                        chip.open_errno);
    // Offsets count from 0, so a chip of 54 lines accepts 53 at most. Checking the highest pin
    // covers all three.
    const unsigned top = std::max({p.rst, p.dc, p.busy});
    if (top >= chip.lines)
      return make_error(ErrorKind::BadSetting, "line " + std::to_string(top) + " is not on " +
                                                   config.gpiochip + " (" + std::to_string(chip.lines) +
                                                   " lines): check INKPANEL_PINS");
    *path = chip.path;
    *label = chip.label;
    return {};
  }
  // Only the chips: the SPI nodes are not opened twice.
  SystemInfo info;
  for (const std::string &chip_path : chip_paths())
    info.chips.push_back(read_chip(chip_path, {p.rst, p.dc, p.busy}));
  // Empty when no chip matches. No path in the list is empty, so the loop below then finds nothing
  // and the code goes on to the explanation.
  const std::string found = find_chip(info, p);
  for (const ChipInfo &chip : info.chips) {
    if (chip.path == found) {
      *path = chip.path;
      *label = chip.label;
      return {};
    }
  }
  // The chips that may not be opened: the panel's is among them, as none of
  // the others names the lines. All of them are named.
  std::string denied;
  int denied_errno = 0;
  std::size_t denied_count = 0;
  for (const ChipInfo &chip : info.chips) {
    if (chip.open_errno == EACCES || chip.open_errno == EPERM) {
      denied += (denied.empty() ? "" : ", ") + chip.path;
      denied_errno = chip.open_errno;
      ++denied_count;
    }
  }
  if (denied_count == 1)
    return make_error(ErrorKind::Permission,
                      "no permission to open " + denied + " (the only chip that may have lines named " +
                          names + "): " + kGpioGroupHint,
                      denied_errno);
  if (denied_count > 1)
    return make_error(ErrorKind::Permission,
                      "no permission to open " + denied + " (one of them may have lines named " + names +
                          "): " + kGpioGroupHint,
                      denied_errno);
  // Nothing was denied at this point, so the message lists the chips that were looked at, with
  // their labels, as a help in choosing one.
  std::string seen;
  for (const ChipInfo &chip : info.chips)
    seen += (seen.empty() ? "" : ", ") + chip.path + " (" + chip.label + ")";
  if (seen.empty()) seen = "no /dev/gpiochip* at all";
  return make_error(ErrorKind::NoChip, "no GPIO chip has lines named " + names + " (found: " + seen +
                                           "): set INKPANEL_GPIOCHIP and INKPANEL_PINS");
}

}  // namespace

// Opens the node and closes it again without changing its mode or clock.
Error check_spi_node(const std::string &path) {
  int fd = open_node(path);
  if (fd < 0) return spi_open_error(path, errno);
  ::close(fd);
  return {};
}

// Runs the same choice as open() and drops the path, so no line is requested.
Error check_chip(const Config &config) {
  std::string path, label;
  return pick_chip(config, &path, &label);
}

namespace {

// Takes the three lines in one request. On success the new descriptor owns them until it is
// closed; on failure nothing stays open.
Error request_lines(const Config &config, const std::string &path, int *fd_out) {
  int chip_fd = open_node(path);
  if (chip_fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM)
      return make_error(ErrorKind::Permission, "no permission to open " + path + ": " + kGpioGroupHint, e);
    return make_error(ErrorKind::NoChip, "cannot open " + path + ": " + errno_text(e), e);
  }
  struct gpio_v2_line_request req;
  std::memset(&req, 0, sizeof req);
  // The position in offsets, not the GPIO number, decides the bit in every mask: with RST on GPIO
  // 17 its bit is still 0.
  req.offsets[kRstBit] = config.pins.rst;
  req.offsets[kDcBit] = config.pins.dc;
  req.offsets[kBusyBit] = config.pins.busy;
  req.num_lines = 3;
  // One byte less than the field; the memset above leaves the final zero in place.
  std::strncpy(req.consumer, kConsumer, sizeof req.consumer - 1);
  // All lines inputs, then RST and DC outputs that start high: RST high keeps
  // the controller running, DC high is what it idles at between commands.
  req.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  req.config.num_attrs = 2;
  req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  req.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  // RST and DC are bits 0 and 1, so this mask is 3. BUSY is not in it and keeps the default input
  // flag.
  req.config.attrs[0].mask = (1ull << kRstBit) | (1ull << kDcBit);
  req.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  req.config.attrs[1].attr.values = (1ull << kRstBit) | (1ull << kDcBit);
  req.config.attrs[1].mask = (1ull << kRstBit) | (1ull << kDcBit);
  if (xioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
    const int e = errno;
    Error err;
    if (e == EBUSY) {
      // EBUSY does not say which line is taken, so each is asked in turn and the first one in use
      // is named with its consumer.
      for (unsigned offset : {config.pins.rst, config.pins.dc, config.pins.busy}) {
        LineInfo line;
        if (read_line_info(chip_fd, offset, line) && line.used) {
          err = make_error(
              ErrorKind::LineBusy,
              "GPIO line " + std::to_string(offset) + " (" + line.name + ") on " + path + " is in use by \"" +
                  (line.consumer.empty() ? "?" : line.consumer) +
                  "\": free it (dtoverlay, another program) or pick other lines with INKPANEL_PINS",
              e);
          break;
        }
      }
      // Reached when no line reports itself as used, for example because its holder let go between
      // the two calls.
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

// Errors of the set-up itself are returned, not stored or given to the handler, and leave the
// object closed. It may be called again on an open object, which is closed first.
Error KernelIo::open(const Config &config) {
  Operation op;
  close();
  Impl &m = *impl_;
  // After close(), whose last flush may fail: an error of the old connection must not block the
  // new one.
  m.error = {};
  m.counters = {};
  {
    // The same checks as for a setting, for callers that fill Config themselves.
    std::uint32_t hz = 0;
    Pins pins;
    const Pins &p = config.pins;
    // The parsed results are thrown away; only the verdict counts. Turning the numbers into text
    // lets the limits live in one place.
    if (Error e = parse_spi_hz(std::to_string(config.spi_hz), hz)) return e;
    if (Error e = parse_pins(
            std::to_string(p.rst) + "," + std::to_string(p.dc) + "," + std::to_string(p.busy), pins))
      return e;
  }
  int spi_fd = -1, line_fd = -1;
  if (Error e = open_spi(config, &spi_fd)) return e;
  std::string chip_path, chip_label;
  Error e = pick_chip(config, &chip_path, &chip_label);
  if (!e) e = request_lines(config, chip_path, &line_fd);
  // From here on the SPI descriptor belongs to this function until it is stored, so each early
  // return has to close it.
  if (e) {
    ::close(spi_fd);
    return e;
  }
  bool read_ok = false;
  const std::size_t bufsiz = read_bufsiz(&read_ok);
  const std::size_t align = kernel_transfer_align();
  // A larger buffer than a full-screen write needs gains nothing: 64 KiB at most.
  const std::size_t limit = transfer_limit(std::min<std::size_t>(bufsiz, kMaxHeld), align);
  if (limit == 0) {
    ::close(line_fd);
    ::close(spi_fd);
    return make_error(ErrorKind::Transfer, bufsiz_too_small(bufsiz, align), EMSGSIZE);
  }
  m.opened.spidev = config.spidev;
  m.opened.spi_hz = config.spi_hz;
  m.opened.gpiochip = chip_path;
  m.opened.chip_label = chip_label;
  m.opened.pins = config.pins;
  m.opened.bufsiz = limit;
  // Sized once, so spi_byte never allocates. Its size is also the mark at which spi_byte sends.
  m.held.assign(m.opened.bufsiz, 0);
  m.held_count = 0;
  m.rst_level = m.dc_level = 1;
  // Stored last: is_open() turns true only when the buffer, the levels and the descriptions are
  // ready.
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

void exit_on_signals(KernelIo &io) {
  // The link is set before the handlers are installed, so a signal that arrives in between finds
  // the object. Only one object can be linked; it must live until the process ends or be
  // destroyed, which unlinks it.
  g_signal_io = &io;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // Each signal is blocked while the handler runs for the other, so the closing sequence cannot
  // interrupt itself.
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// ---- What the machine has -----------------------------------------------------

SystemInfo query_system() {
  // Gathers what is there and records failures per node instead of stopping, so a report can show
  // them side by side.
  SystemInfo info;
  std::vector<std::string> spidevs;
  for (const std::string &name : dev_entries()) {
    if (name.compare(0, 6, "spidev") == 0) spidevs.push_back("/dev/" + name);
  }
  std::sort(spidevs.begin(), spidevs.end());
  for (const auto &path : spidevs) {
    NodeInfo node;
    node.path = path;
    // Opening is the test: it shows a missing permission as open_errno, and the node is closed
    // again without being set up.
    int fd = open_node(path);
    if (fd < 0) {
      node.open_errno = errno;
    } else {
      ::close(fd);
    }
    info.spidev.push_back(node);
  }
  // With no list of offsets, read_chip reads every line of the chip.
  for (const auto &path : chip_paths()) info.chips.push_back(read_chip(path));
  info.bufsiz = read_bufsiz(&info.bufsiz_read);
  return info;
}

std::size_t kernel_transfer_align() {
  struct utsname u {};
  // When the machine is unknown the larger alignment is assumed; it yields limits that also fit an
  // alignment of 64.
  if (::uname(&u) != 0) return 128;
  const std::string machine = u.machine;
  // armv8l and armv8b have to be tested before the "arm" prefix below, which would match them and
  // give 64.
  if (machine == "aarch64" || machine == "aarch64_be" || machine == "armv8l" || machine == "armv8b")
    return 128;
  if (machine.compare(0, 3, "arm") == 0) return 64;
  return 128;
}

// Rounds down to a multiple of align, so a full buffer does not grow past bufsiz when the kernel
// rounds it up. 5000 with 128 gives 39 * 128 = 4992; 100 gives 0, which open() refuses. An align
// of 0 means no rounding and avoids dividing by zero.
std::size_t transfer_limit(std::size_t bufsiz, std::size_t align) {
  if (align == 0) return bufsiz;
  return bufsiz / align * align;
}

std::string bufsiz_too_small(std::size_t bufsiz, std::size_t align) {
  return "spidev's buffer (bufsiz " + std::to_string(bufsiz) +
         ") is too small for any transfer: the kernel rounds each transfer up to " + std::to_string(align) +
         " bytes first; raise it with spidev.bufsiz=4096 on the kernel command line (cmdline.txt) and "
         "reboot, or reload the module with modprobe spidev bufsiz=4096";
}

// The first match in list order wins, and the lists built here are in chip number order. An empty
// result means no match. Chips that could not be opened are passed over.
std::string find_chip(const SystemInfo &info, const Pins &pins) {
  for (const ChipInfo &chip : info.chips) {
    if (chip.open_errno == 0 && chip_has_names(chip, pins)) return chip.path;
  }
  return {};
}

}  // namespace inkpanel::kio
