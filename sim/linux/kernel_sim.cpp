// The kernel's spidev nodes and GPIO character devices, faked at the
// system-call boundary, over the virtual panel, in virtual time.
//
// Loaded with LD_PRELOAD under an unchanged program: open/openat, close,
// read, write, ioctl, opendir/readdir (the /dev listing), nanosleep and
// clock_nanosleep, time and _exit are replaced; every call on a path or file
// this library does not own goes on to the C library. The device nodes work
// as Documentation/spi/spidev.rst, the comments of <linux/gpio.h> and, in
// newer kernels, Documentation/userspace-api/gpio/ describe them, on the
// kernel's own structs (<linux/spi/spidev.h>, <linux/gpio.h>), including
// their errors: ENOENT for a missing node, EACCES for a node the user may not
// open, EINVAL for bad flags, padding or offsets,
// EBUSY for a line already requested, EMSGSIZE for a message over bufsiz
// (each transfer's length first rounded up to ARCH_KMALLOC_MINALIGN, as
// spidev does for SPI_IOC_MESSAGE),
// EPERM for setting an input, ENOTTY for an ioctl a node does not know.
//
// The panel hangs on one spidev node and three lines of one chip; what
// reaches them goes to the virtual panel session: CS low for each transfer,
// its bytes at the clock of the transfer, CS high. Delays advance the virtual
// clock; time() reads a simulated wall clock, so the clock stage ends.
//
// Settings, all optional (see sim/linux/README.md), prefix INKPANEL_LINUXSIM_:
//   BOARD        pi4 (default) | pi5 | pi5-old | x86 | none: the GPIO chips
//   SPIDEVS      spidev nodes that exist ("/dev/spidev0.0,/dev/spidev0.1"; none)
//   PANEL_SPIDEV the node the panel is on (/dev/spidev0.0)
//   PANEL_PINS   RST,DC,BUSY offsets the panel is wired to (17,25,24) on the
//                board's header chip
//   DENY         paths that give EACCES
//   CLAIMED      lines of the header chip already requested: "24=spi0 CS0,..."
//   BUFSIZ       spidev's bufsiz (4096), or "missing" for no such file
//   MINALIGN     the kernel's ARCH_KMALLOC_MINALIGN (128, arm64's)
//   FAIL_TRANSFER  the n-th SPI message to the panel's node fails with EIO
//   SIGNAL       "TERM:<s>" or "INT:<s>": raise it at that virtual time
//   CALLS        call log: a file, or - for stdout; one "#linux <t_us> <call>" a line
//   CLOCK_S      length of the clock stage (10; 0 = no end), from the first time()
//   LIMIT_S      end after this many virtual seconds
//   EPOCH        wall clock at the first time() read (default: the real one)
//   POLL_US      cost of one time() read (1000)
//   WALL         virtual (default) | real: the clock stage at the real clock's pace
//   OUT, BUSY_POWER_ON_US, BUSY_FULL_US, BUSY_PARTIAL_US, BUSY_STUCK, SCALE
//                as for the other simulated back ends
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "env_settings.h"
#include "live_panel.h"

namespace {

using Session = inkpanel::panel::LivePanel;
using SessionOptions = inkpanel::panel::LivePanelOptions;
using inkpanel::sim::seconds_to_us;

const inkpanel::sim::EnvSettings kSettings("linux sim", "INKPANEL_LINUXSIM_");
constexpr const char *kBufsizPath = "/sys/module/spidev/parameters/bufsiz";

// ---- The C library's own functions, behind ours ------------------------------

template <typename F>
F next(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "linux sim: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

struct Real {
  int (*open)(const char *, int, ...) = next<int (*)(const char *, int, ...)>("open");
  int (*openat)(int, const char *, int, ...) = next<int (*)(int, const char *, int, ...)>("openat");
  int (*close)(int) = next<int (*)(int)>("close");
  ssize_t (*read)(int, void *, size_t) = next<ssize_t (*)(int, void *, size_t)>("read");
  ssize_t (*write)(int, const void *, size_t) = next<ssize_t (*)(int, const void *, size_t)>("write");
  int (*ioctl)(int, unsigned long, ...) = next<int (*)(int, unsigned long, ...)>("ioctl");
  DIR *(*opendir)(const char *) = next<DIR *(*)(const char *)>("opendir");
  struct dirent *(*readdir)(DIR *) = next<struct dirent *(*)(DIR *)>("readdir");
  struct dirent64 *(*readdir64)(DIR *) = next<struct dirent64 *(*)(DIR *)>("readdir64");
  int (*closedir)(DIR *) = next<int (*)(DIR *)>("closedir");
  void (*exit_now)(int) = next<void (*)(int)>("_exit");
  int (*nanosleep)(const struct timespec *, struct timespec *) =
      next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
};

const Real &real() {
  static const Real *r = new Real();
  return *r;
}

// ---- The machine: nodes, chips, lines -----------------------------------------

struct Line {
  std::string name;
  std::string consumer;
  bool used = false;
  std::uint64_t flags = 0;  // of the request holding it
  int value = 0;            // output level, or what an input reads
};

struct Chip {
  std::string path, name, label;
  std::vector<Line> lines;
};

struct SpiNode {
  std::string path;
  std::uint32_t mode = 0;
  std::uint8_t bits = 8;
  std::uint32_t max_hz = 125'000'000;  // the Pi's device tree default
};

struct LineRequest {
  std::size_t chip = 0;
  std::vector<unsigned> offsets;
};

enum class Kind { Spi, Chip, Request, Text };

struct Fd {
  Kind kind;
  std::size_t index = 0;  // SpiNode or Chip
  LineRequest request;
  std::string text;  // a sysfs file
  std::size_t pos = 0;
};

struct FakeDir {
  std::vector<std::string> names;
  std::size_t next = 0;
  struct dirent entry;
  struct dirent64 entry64;
};

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Chip make_chip(int number, const char *label, unsigned lines, const std::map<unsigned, std::string> &names) {
  Chip c;
  c.name = "gpiochip" + std::to_string(number);
  c.path = "/dev/" + c.name;
  c.label = label;
  c.lines.resize(lines);
  for (const auto &[offset, name] : names) c.lines.at(offset).name = name;
  return c;
}

std::map<unsigned, std::string> header_names(unsigned first, unsigned last) {
  std::map<unsigned, std::string> names;
  for (unsigned i = first; i <= last; ++i) names[i] = "GPIO" + std::to_string(i);
  return names;
}

// The header chip first in the returned index.
std::vector<Chip> board_chips(const std::string &board, std::size_t *header) {
  std::vector<Chip> chips;
  *header = 0;
  if (board == "pi4") {
    auto names = header_names(2, 27);
    names[0] = "ID_SDA";
    names[1] = "ID_SCL";
    names[28] = "RGMII_MDIO";
    chips.push_back(make_chip(0, "pinctrl-bcm2711", 58, names));
    chips.push_back(make_chip(1, "raspberrypi-exp-gpio", 8,
                              {{0, "BT_ON"}, {1, "WL_ON"}, {2, "PWR_LED_OFF"}, {3, "GLOBAL_RESET"}}));
  } else if (board == "pi5" || board == "pi5-old") {
    // Current kernels number the RP1 header chip 0, older ones put the
    // SoC's own four banks first.
    const bool old = board == "pi5-old";
    int n = 0;
    if (!old) chips.push_back(make_chip(n++, "pinctrl-rp1", 54, header_names(0, 27)));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d508500", 32, {{0, "-"}, {20, "PWR_GPIO"}}));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d508520", 4, {}));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d517c00", 17, {{0, "RP1_SDA"}, {1, "RP1_SCL"}}));
    chips.push_back(make_chip(n++, "gpio-brcmstb@107d517c20", 6, {}));
    if (old) {
      chips.push_back(make_chip(n++, "pinctrl-rp1", 54, header_names(0, 27)));
      *header = chips.size() - 1;
    }
  } else if (board == "x86") {
    chips.push_back(make_chip(0, "INT34C6:00", 64, {}));  // lines without names
  } else if (board != "none") {
    kSettings.bad("BOARD", board, "expected pi4, pi5, pi5-old, x86 or none");
  }
  return chips;
}

struct Settings {
  SessionOptions session;
  std::vector<Chip> chips;
  std::size_t header_chip = 0;
  std::vector<SpiNode> spidevs;
  std::string panel_spidev = "/dev/spidev0.0";
  unsigned panel_rst = 17, panel_dc = 25, panel_busy = 24;
  std::set<std::string> deny;
  std::optional<std::size_t> bufsiz = 4096;
  std::size_t minalign = 128;
  std::uint64_t fail_transfer = 0;  // 0: none
  int signal = 0;
  std::uint64_t signal_at_us = 0;
  std::string calls;
  std::uint64_t clock_us = 10'000'000;
  std::optional<std::uint64_t> limit_us;
  std::optional<double> epoch_s;
  std::uint64_t poll_us = 1000;
  bool real_wall = false;  // the clock stage in real time
};

unsigned parse_offset(const char *key, const std::string &text, const std::string &whole) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v > 1023) kSettings.bad(key, whole, "expected line offsets");
  return static_cast<unsigned>(v);
}

Settings read_settings() {
  Settings s;
  s.session.source = "linux";
  s.session.spi_hz = 4'000'000;
  kSettings.read_session(s.session);
  s.chips = board_chips(kSettings.text("BOARD").value_or("pi4"), &s.header_chip);
  const std::string spidevs = kSettings.text("SPIDEVS").value_or("/dev/spidev0.0,/dev/spidev0.1");
  if (spidevs != "none") {
    for (const auto &path : split(spidevs, ',')) s.spidevs.push_back(SpiNode{path});
  }
  if (auto v = kSettings.text("PANEL_SPIDEV")) s.panel_spidev = *v;
  if (auto v = kSettings.text("PANEL_PINS")) {
    auto parts = split(*v, ',');
    if (parts.size() != 3) kSettings.bad("PANEL_PINS", *v, "expected RST,DC,BUSY");
    s.panel_rst = parse_offset("PANEL_PINS", parts[0], *v);
    s.panel_dc = parse_offset("PANEL_PINS", parts[1], *v);
    s.panel_busy = parse_offset("PANEL_PINS", parts[2], *v);
  }
  if (auto v = kSettings.text("DENY")) {
    for (const auto &path : split(*v, ',')) s.deny.insert(path);
  }
  if (auto v = kSettings.text("CLAIMED")) {
    if (s.chips.empty()) kSettings.bad("CLAIMED", *v, "the board has no GPIO chip");
    Chip &chip = s.chips[s.header_chip];
    for (const auto &item : split(*v, ',')) {
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) kSettings.bad("CLAIMED", *v, "expected offset=consumer,...");
      const unsigned offset = parse_offset("CLAIMED", item.substr(0, eq), *v);
      if (offset >= chip.lines.size()) kSettings.bad("CLAIMED", *v, "no such line on the header chip");
      chip.lines[offset].used = true;
      chip.lines[offset].consumer = item.substr(eq + 1);
      chip.lines[offset].flags = GPIO_V2_LINE_FLAG_OUTPUT;
    }
  }
  if (auto v = kSettings.text("BUFSIZ")) {
    if (*v == "missing") {
      s.bufsiz.reset();
    } else {
      s.bufsiz = static_cast<std::size_t>(kSettings.integer("BUFSIZ", 4096, 1, 1 << 24));
    }
  }
  s.minalign = static_cast<std::size_t>(kSettings.integer("MINALIGN", 128, 1, 4096));
  s.fail_transfer = static_cast<std::uint64_t>(kSettings.integer("FAIL_TRANSFER", 0, 0, 1LL << 40));
  if (auto v = kSettings.text("SIGNAL")) {
    const std::size_t colon = v->find(':');
    const std::string name = v->substr(0, colon);
    if (colon == std::string::npos || (name != "TERM" && name != "INT"))
      kSettings.bad("SIGNAL", *v, "expected TERM:<s> or INT:<s>");
    s.signal = name == "TERM" ? SIGTERM : SIGINT;
    std::string why;
    const auto at = inkpanel::sim::parse_real(v->substr(colon + 1), 0, inkpanel::sim::kMaxSeconds, why);
    if (!at) kSettings.bad("SIGNAL", *v, "expected TERM:<s> or INT:<s>");
    s.signal_at_us = seconds_to_us(*at);
  }
  if (auto v = kSettings.text("CALLS")) s.calls = *v;
  s.clock_us = seconds_to_us(kSettings.number("CLOCK_S", 10, 0, inkpanel::sim::kMaxSeconds));
  if (kSettings.text("LIMIT_S"))
    s.limit_us = seconds_to_us(kSettings.number("LIMIT_S", 0, 0, inkpanel::sim::kMaxSeconds));
  if (kSettings.text("EPOCH")) s.epoch_s = kSettings.number("EPOCH", 0, 0, 1e11);
  s.poll_us = static_cast<std::uint64_t>(kSettings.integer("POLL_US", 1000, 1, 999999));
  if (auto v = kSettings.text("WALL")) {
    if (*v == "real") {
      s.real_wall = true;
      if (s.epoch_s) kSettings.bad("WALL", *v, "real takes no EPOCH");
    } else if (*v != "virtual") {
      kSettings.bad("WALL", *v, "expected virtual or real");
    }
  }
  return s;
}

std::string hex(const std::uint8_t *p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

struct Sim {
  Settings settings = read_settings();
  std::unique_ptr<Session> session;
  std::map<int, Fd> fds;
  std::set<FakeDir *> dirs;
  std::FILE *calls = nullptr;
  bool finished = false;
  bool internal = false;  // inside the session's own code
  bool signal_sent = false;
  std::string end_reason = "program ended";
  std::uint64_t messages = 0;
  std::uint64_t spi_frac_ps = 0;  // wire time below one microsecond, carried over
  int dc_level = -1;              // what the panel's DC line carries, -1 before the request

  // The wall clock of the clock stage.
  bool clock_started = false;
  std::uint64_t clock_start_us = 0;
  std::int64_t wall_start_us = 0;

  Sim() {
    if (settings.calls == "-") {
      calls = stdout;  // interleaved with the program's console, in order
    } else if (!settings.calls.empty()) {
      calls = std::fopen(settings.calls.c_str(), "w");
      if (calls == nullptr) kSettings.bad("CALLS", settings.calls, std::strerror(errno));
    }
  }

  std::uint64_t now() const { return session ? session->now_us() : 0; }

  void log(const std::string &text) {
    if (calls == nullptr) return;
    std::fprintf(calls, "#linux %llu %s\n", static_cast<unsigned long long>(now()), text.c_str());
    // A call log that cannot be written is a run whose record is lost. On
    // stdout (CALLS=-) the lines are the program's console's, as its own are.
    const bool written = std::fflush(calls) == 0;
    if (!written && calls != stdout) {
      std::fprintf(stderr, "linux sim: cannot write the call log %s: %s\n", settings.calls.c_str(),
                   std::strerror(errno));
      real().exit_now(1);
    }
  }

  Session &wire() {
    if (!session) {
      // The trace's bit timing: the clock the panel's node was set to.
      for (const SpiNode &n : settings.spidevs) {
        if (n.path == settings.panel_spidev && n.max_hz != SpiNode{}.max_hz)
          settings.session.spi_hz = n.max_hz;
      }
      internal = true;
      session = std::make_unique<Session>(settings.session);
      internal = false;
      session->cs(1);  // CE0 idles high
      std::atexit([] { end_of_process(); });
    }
    return *session;
  }

  static void end_of_process();

  // From _exit the program's stdout buffer stays as it is: _exit drops it.
  void finish(bool flush_stdout = true) {
    if (!session || finished) return;
    finished = true;
    internal = true;
    if (flush_stdout) (void)std::fflush(stdout);  // the program's own console, not the record
    try {
      std::string summary = session->finish();
      std::fprintf(stderr, "linux sim: %s at %.3f s virtual\n%s", end_reason.c_str(), session->now_us() / 1e6,
                   summary.c_str());
      if (!summary.empty() && summary.back() != '\n') std::fputc('\n', stderr);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "linux sim: could not write the panel's files: %s\n", e.what());
      (void)std::fflush(stderr);  // nothing left to report a failure to
      real().exit_now(1);
    }
    internal = false;
  }

  // After each call that moved virtual time: the signal, the run limit.
  void check_limits() {
    if (settings.signal != 0 && !signal_sent && now() >= settings.signal_at_us) {
      signal_sent = true;
      log(std::string("signal ") + (settings.signal == SIGTERM ? "TERM" : "INT"));
      end_reason = "stopped by a signal";
      std::raise(settings.signal);
    }
    if (settings.limit_us && now() >= *settings.limit_us) {
      end_reason = "run limit reached";
      std::exit(0);
    }
    if (clock_started && settings.clock_us != 0 && now() - clock_start_us >= settings.clock_us) {
      end_reason = "clock stage over";
      std::exit(0);
    }
  }

  // ---- Paths --------------------------------------------------------------

  bool owned(const std::string &path) const {
    if (path.rfind("/dev/spidev", 0) == 0 || path.rfind("/dev/gpiochip", 0) == 0 || path == kBufsizPath)
      return true;
    for (const auto &n : settings.spidevs) {
      if (n.path == path) return true;
    }
    for (const auto &c : settings.chips) {
      if (c.path == path) return true;
    }
    return false;
  }

  int new_fd(Fd fd) {
    const int n = real().open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (n < 0) return -1;
    fds.emplace(n, std::move(fd));
    return n;
  }

  int open_owned(const std::string &path, int flags) {
    int result = -1, err = 0;
    Fd fd{Kind::Text, 0, {}, {}, 0};
    bool exists = false;
    for (std::size_t i = 0; i < settings.spidevs.size(); ++i) {
      if (settings.spidevs[i].path == path) {
        fd.kind = Kind::Spi;
        fd.index = i;
        exists = true;
      }
    }
    for (std::size_t i = 0; i < settings.chips.size(); ++i) {
      if (settings.chips[i].path == path) {
        fd.kind = Kind::Chip;
        fd.index = i;
        exists = true;
      }
    }
    if (path == kBufsizPath && settings.bufsiz) {
      fd.text = std::to_string(*settings.bufsiz) + "\n";
      exists = true;
    }
    if (!exists) {
      err = ENOENT;
    } else if (settings.deny.count(path) != 0 || (fd.kind == Kind::Text && (flags & O_ACCMODE) != O_RDONLY)) {
      err = EACCES;  // sysfs parameters are 0444
    } else {
      result = new_fd(std::move(fd));
      if (result < 0) err = errno;
    }
    log("open " + path +
        (result >= 0 ? " -> " + std::to_string(result) : " -> " + std::string(strerrorname_np(err))));
    if (result < 0) errno = err;
    return result;
  }

  // ---- spidev ----------------------------------------------------------------

  int spi_ioctl(int fd, SpiNode &node, unsigned long request, void *arg) {
    auto u8 = static_cast<std::uint8_t *>(arg);
    auto u32 = static_cast<std::uint32_t *>(arg);
    // The mode bits user space may set: SPI_MODE_USER_MASK of <linux/spi/spi.h>.
    constexpr std::uint32_t kModeMask = (1u << 17) - 1;
    switch (request) {
      case SPI_IOC_RD_MODE:
        *u8 = static_cast<std::uint8_t>(node.mode);
        return ok(fd, "SPI_IOC_RD_MODE");
      case SPI_IOC_RD_MODE32:
        *u32 = node.mode;
        return ok(fd, "SPI_IOC_RD_MODE32");
      case SPI_IOC_WR_MODE:
      case SPI_IOC_WR_MODE32: {
        const std::uint32_t mode = request == SPI_IOC_WR_MODE ? *u8 : *u32;
        if (mode & ~kModeMask) return fail(fd, "SPI_IOC_WR_MODE " + std::to_string(mode), EINVAL);
        node.mode = mode;
        return ok(fd, "SPI_IOC_WR_MODE " + std::to_string(mode));
      }
      case SPI_IOC_RD_LSB_FIRST:
        *u8 = (node.mode & SPI_LSB_FIRST) ? 1 : 0;
        return ok(fd, "SPI_IOC_RD_LSB_FIRST");
      case SPI_IOC_WR_LSB_FIRST:
        node.mode = *u8 ? (node.mode | SPI_LSB_FIRST) : (node.mode & ~std::uint32_t{SPI_LSB_FIRST});
        return ok(fd, "SPI_IOC_WR_LSB_FIRST " + std::to_string(*u8));
      case SPI_IOC_RD_BITS_PER_WORD:
        *u8 = node.bits;
        return ok(fd, "SPI_IOC_RD_BITS_PER_WORD");
      case SPI_IOC_WR_BITS_PER_WORD: {
        // The Pi's SPI controllers move 8-bit words only; 0 means 8.
        const std::uint8_t bits = *u8 == 0 ? 8 : *u8;
        if (bits != 8) return fail(fd, "SPI_IOC_WR_BITS_PER_WORD " + std::to_string(*u8), EINVAL);
        node.bits = bits;
        return ok(fd, "SPI_IOC_WR_BITS_PER_WORD " + std::to_string(*u8));
      }
      case SPI_IOC_RD_MAX_SPEED_HZ:
        *u32 = node.max_hz;
        return ok(fd, "SPI_IOC_RD_MAX_SPEED_HZ");
      case SPI_IOC_WR_MAX_SPEED_HZ:
        if (*u32 == 0) return fail(fd, "SPI_IOC_WR_MAX_SPEED_HZ 0", EINVAL);
        node.max_hz = *u32;
        return ok(fd, "SPI_IOC_WR_MAX_SPEED_HZ " + std::to_string(*u32));
      default:
        break;
    }
    // SPI_IOC_MESSAGE(N): the size field carries N transfers.
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 && _IOC_DIR(request) == _IOC_WRITE) {
      const std::size_t size = _IOC_SIZE(request);
      if (size % sizeof(struct spi_ioc_transfer) != 0) return fail(fd, "SPI_IOC_MESSAGE bad size", EINVAL);
      return spi_message(fd, node, static_cast<struct spi_ioc_transfer *>(arg),
                         size / sizeof(struct spi_ioc_transfer));
    }
    return fail(fd, "spidev ioctl " + std::to_string(request), ENOTTY);
  }

  // `message`: an SPI_IOC_MESSAGE, whose transfers spidev places in its
  // bounce buffers at ARCH_KMALLOC_MINALIGN: each length is rounded up to it
  // before the totals (the sending and the receiving one) meet bufsiz, so a
  // transfer of one byte needs bufsiz >= minalign. A read or write has been
  // checked against bufsiz as it is.
  int spi_message(int fd, SpiNode &node, struct spi_ioc_transfer *t, std::size_t n, bool message = true) {
    std::size_t total = 0, tx_total = 0, rx_total = 0;
    const std::size_t align = settings.minalign;
    for (std::size_t i = 0; i < n; ++i) {
      total += t[i].len;
      const std::size_t aligned = (t[i].len + align - 1) / align * align;
      if (t[i].tx_buf != 0) tx_total += aligned;
      if (t[i].rx_buf != 0) rx_total += aligned;
    }
    const bool panel = node.path == settings.panel_spidev;
    if (message && settings.bufsiz && (tx_total > *settings.bufsiz || rx_total > *settings.bufsiz))
      return fail(fd, "SPI_IOC_MESSAGE len=" + std::to_string(total), EMSGSIZE);
    if (panel) ++messages;  // FAIL_TRANSFER counts the panel's messages
    if (panel && settings.fail_transfer != 0 && messages == settings.fail_transfer)
      return fail(fd, "SPI_IOC_MESSAGE len=" + std::to_string(total), EIO);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t hz = t[i].speed_hz != 0 ? std::min(t[i].speed_hz, node.max_hz) : node.max_hz;
      const auto *tx = reinterpret_cast<const std::uint8_t *>(static_cast<std::uintptr_t>(t[i].tx_buf));
      std::vector<std::uint8_t> bytes(t[i].len, 0);
      if (tx != nullptr) std::memcpy(bytes.data(), tx, bytes.size());
      if (t[i].rx_buf != 0)
        std::memset(reinterpret_cast<void *>(static_cast<std::uintptr_t>(t[i].rx_buf)), 0, t[i].len);
      log("transfer " + std::to_string(fd) + " len=" + std::to_string(bytes.size()) +
          " hz=" + std::to_string(hz) + " dc=" + std::to_string(dc_level) +
          " data=" + hex(bytes.data(), bytes.size()));
      if (!panel || bytes.empty()) continue;
      Session &p = wire();
      // One frame per message unless cs_change asks for a gap between transfers.
      if (i == 0) p.cs(0);
      for (std::uint8_t b : bytes) {
        if (node.mode & SPI_LSB_FIRST) {
          std::uint8_t r = 0;
          for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | (((b >> k) & 1u) << (7 - k)));
          b = r;
        }
        p.spi(b);
        spi_frac_ps += 8ull * 1'000'000'000'000ull / hz;
        p.advance_us(spi_frac_ps / 1'000'000);
        spi_frac_ps %= 1'000'000;
      }
      if (i + 1 == n || t[i].cs_change) p.cs(1);
      if (t[i].cs_change && i + 1 < n) p.cs(0);
    }
    check_limits();
    return static_cast<int>(total);
  }

  // ---- GPIO chips and line requests ---------------------------------------

  static bool zero(const void *p, std::size_t n) {
    auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  }

  static std::uint64_t line_flags(const struct gpio_v2_line_config &config, std::size_t index) {
    std::uint64_t flags = config.flags;
    for (std::size_t a = 0; a < config.num_attrs; ++a) {
      if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (config.attrs[a].mask >> index) & 1u)
        flags = config.attrs[a].attr.flags;
    }
    return flags;
  }

  // gpio_v2_line_flags_validate, as the kernel's gpiolib-cdev.c checks it.
  static bool flags_valid(std::uint64_t f) {
    const std::uint64_t known = GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT |
                                GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                                GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
                                GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                                GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED |
                                GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
    const bool in = f & GPIO_V2_LINE_FLAG_INPUT, out = f & GPIO_V2_LINE_FLAG_OUTPUT;
    const std::uint64_t edge = f & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
    const std::uint64_t drive = f & (GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE);
    const std::uint64_t bias = f & (GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                    GPIO_V2_LINE_FLAG_BIAS_DISABLED);
    auto several = [](std::uint64_t bits) { return (bits & (bits - 1)) != 0; };
    if (f & ~known) return false;
    if (in && out) return false;
    if (edge && !in) return false;
    if (drive && !out) return false;
    if (several(drive) || several(bias)) return false;
    if (bias && !in && !out) return false;
    if ((f & GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME) && (f & GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE)) return false;
    return true;
  }

  int chip_ioctl(int fd, std::size_t chip_index, unsigned long request, void *arg) {
    Chip &chip = settings.chips[chip_index];
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
      auto *info = static_cast<struct gpiochip_info *>(arg);
      std::memset(info, 0, sizeof *info);
      std::strncpy(info->name, chip.name.c_str(), sizeof info->name - 1);
      std::strncpy(info->label, chip.label.c_str(), sizeof info->label - 1);
      info->lines = static_cast<std::uint32_t>(chip.lines.size());
      return ok(fd, "GPIO_GET_CHIPINFO_IOCTL");
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
      auto *info = static_cast<struct gpio_v2_line_info *>(arg);
      const std::string what = "GPIO_V2_GET_LINEINFO_IOCTL " + std::to_string(info->offset);
      if (!zero(info->padding, sizeof info->padding) || info->offset >= chip.lines.size())
        return fail(fd, what, EINVAL);
      const unsigned offset = info->offset;
      const Line &line = chip.lines[offset];
      std::memset(info, 0, sizeof *info);
      info->offset = offset;
      std::strncpy(info->name, line.name.c_str(), sizeof info->name - 1);
      std::strncpy(info->consumer, line.consumer.c_str(), sizeof info->consumer - 1);
      info->flags =
          line.used ? (line.flags | GPIO_V2_LINE_FLAG_USED) : std::uint64_t{GPIO_V2_LINE_FLAG_INPUT};
      return ok(fd, what);
    }
    if (request == GPIO_V2_GET_LINE_IOCTL)
      return line_request(fd, chip_index, static_cast<struct gpio_v2_line_request *>(arg));
    return fail(fd, "gpiochip ioctl " + std::to_string(request), EINVAL);
  }

  int line_request(int fd, std::size_t chip_index, struct gpio_v2_line_request *req) {
    Chip &chip = settings.chips[chip_index];
    std::string what = "GPIO_V2_GET_LINE_IOCTL";
    for (unsigned i = 0; i < req->num_lines && i < GPIO_V2_LINES_MAX; ++i)
      what += " " + std::to_string(req->offsets[i]);
    const auto &config = req->config;
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX ||
        !zero(req->padding, sizeof req->padding) || config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX ||
        !zero(config.padding, sizeof config.padding))
      return fail(fd, what, EINVAL);
    for (std::size_t a = 0; a < config.num_attrs; ++a) {
      if (config.attrs[a].attr.padding != 0) return fail(fd, what, EINVAL);
    }
    for (unsigned i = 0; i < req->num_lines; ++i) {
      if (req->offsets[i] >= chip.lines.size() || !flags_valid(line_flags(config, i)))
        return fail(fd, what, EINVAL);
    }
    std::set<unsigned> seen;
    for (unsigned i = 0; i < req->num_lines; ++i) {
      if (chip.lines[req->offsets[i]].used || !seen.insert(req->offsets[i]).second)
        return fail(fd, what, EBUSY);
    }
    std::uint64_t values = 0, values_mask = 0;
    for (std::size_t a = 0; a < config.num_attrs; ++a) {
      if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
        values = (values & ~config.attrs[a].mask) | (config.attrs[a].attr.values & config.attrs[a].mask);
        values_mask |= config.attrs[a].mask;
      }
    }
    LineRequest lr;
    lr.chip = chip_index;
    std::string consumer(req->consumer, strnlen(req->consumer, sizeof req->consumer));
    for (unsigned i = 0; i < req->num_lines; ++i) {
      Line &line = chip.lines[req->offsets[i]];
      line.used = true;
      line.consumer = consumer.empty() ? "?" : consumer;
      line.flags = line_flags(config, i);
      lr.offsets.push_back(req->offsets[i]);
    }
    const int out = new_fd(Fd{Kind::Request, chip_index, lr, {}, 0});
    if (out < 0) return fail(fd, what, errno);
    req->fd = out;
    log(what + " consumer=" + consumer + " -> fd " + std::to_string(out));
    // Outputs take their start levels now.
    for (unsigned i = 0; i < req->num_lines; ++i) {
      Line &line = chip.lines[req->offsets[i]];
      if (line.flags & GPIO_V2_LINE_FLAG_OUTPUT)
        drive(chip_index, req->offsets[i], static_cast<int>((values >> i) & 1u));
    }
    return 0;
  }

  // A level on an output line: to the panel if it is wired there.
  void drive(std::size_t chip_index, unsigned offset, int level) {
    Line &line = settings.chips[chip_index].lines[offset];
    if (line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) level = !level;
    line.value = level;
    if (chip_index != settings.header_chip) return;
    if (offset == settings.panel_rst) wire().rst(level);
    if (offset == settings.panel_dc) {
      wire().dc(level);
      dc_level = level;
    }
  }

  int request_ioctl(int fd, const LineRequest &lr, unsigned long request, void *arg) {
    auto *v = static_cast<struct gpio_v2_line_values *>(arg);
    const std::uint64_t valid = lr.offsets.size() >= 64 ? ~0ull : (1ull << lr.offsets.size()) - 1;
    Chip &chip = settings.chips[lr.chip];
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
      char text[96];
      std::snprintf(text, sizeof text, "GPIO_V2_LINE_SET_VALUES_IOCTL mask=0x%llx bits=0x%llx",
                    static_cast<unsigned long long>(v->mask), static_cast<unsigned long long>(v->bits));
      if ((v->mask & valid) == 0) return fail(fd, text, EINVAL);
      for (std::size_t i = 0; i < lr.offsets.size(); ++i) {
        if ((v->mask >> i) & 1u && !(chip.lines[lr.offsets[i]].flags & GPIO_V2_LINE_FLAG_OUTPUT))
          return fail(fd, text, EPERM);
      }
      log(text);
      for (std::size_t i = 0; i < lr.offsets.size(); ++i) {
        if ((v->mask >> i) & 1u) drive(lr.chip, lr.offsets[i], static_cast<int>((v->bits >> i) & 1u));
      }
      check_limits();
      return 0;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
      if ((v->mask & valid) == 0) return fail(fd, "GPIO_V2_LINE_GET_VALUES_IOCTL", EINVAL);
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < lr.offsets.size(); ++i) {
        if (!((v->mask >> i) & 1u)) continue;
        const Line &line = chip.lines[lr.offsets[i]];
        int level = line.value;
        if (lr.chip == settings.header_chip && lr.offsets[i] == settings.panel_busy &&
            !(line.flags & GPIO_V2_LINE_FLAG_OUTPUT))
          level = wire().busy();
        if (line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) level = !level;
        bits |= static_cast<std::uint64_t>(level) << i;
      }
      v->bits = bits;
      char text[96];
      std::snprintf(text, sizeof text, "GPIO_V2_LINE_GET_VALUES_IOCTL mask=0x%llx -> 0x%llx",
                    static_cast<unsigned long long>(v->mask), static_cast<unsigned long long>(bits));
      log(text);
      check_limits();
      return 0;
    }
    return fail(fd, "line request ioctl " + std::to_string(request), EINVAL);
  }

  int ok(int fd, const std::string &what) {
    log("ioctl " + std::to_string(fd) + " " + what + " -> 0");
    return 0;
  }

  // A read or write the node refuses.
  int refuse(const std::string &what, int err) {
    log(what + " -> " + strerrorname_np(err));
    errno = err;
    return -1;
  }

  int fail(int fd, const std::string &what, int err) {
    log("ioctl " + std::to_string(fd) + " " + what + " -> " + strerrorname_np(err));
    errno = err;
    return -1;
  }

  int ioctl_fake(int fd, Fd &f, unsigned long request, void *arg) {
    switch (f.kind) {
      case Kind::Spi:
        return spi_ioctl(fd, settings.spidevs[f.index], request, arg);
      case Kind::Chip:
        return chip_ioctl(fd, f.index, request, arg);
      case Kind::Request:
        return request_ioctl(fd, f.request, request, arg);
      case Kind::Text:
        break;
    }
    return fail(fd, "ioctl on a sysfs file", ENOTTY);
  }

  void close_fake(int fd) {
    auto it = fds.find(fd);
    if (it->second.kind == Kind::Request) {
      Chip &chip = settings.chips[it->second.request.chip];
      for (unsigned offset : it->second.request.offsets) {
        chip.lines[offset].used = false;
        chip.lines[offset].consumer.clear();
        chip.lines[offset].flags = 0;
      }
      log("close " + std::to_string(fd) + " (lines released)");
    } else {
      log("close " + std::to_string(fd));
    }
    fds.erase(it);
  }

  // ---- Time -----------------------------------------------------------------

  void sleep_us(std::uint64_t us) {
    Session &p = wire();
    if (us % 1000 == 0) {
      p.delay_ms(static_cast<std::uint32_t>(us / 1000));
    } else {
      p.advance_us(us);
    }
    check_limits();
  }

  static std::int64_t real_now_us() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
  }

  time_t wall_clock() {
    Session &p = wire();
    if (!clock_started) {
      clock_started = true;
      clock_start_us = p.now_us();
      log("clock stage");
      wall_start_us = settings.epoch_s ? static_cast<std::int64_t>(*settings.epoch_s * 1e6) : real_now_us();
    }
    std::int64_t wall_us;
    if (settings.real_wall) {
      // A person is watching: the loop runs at the pace of the real clock
      // and virtual time is pulled along, so the trace shows the same pace.
      struct timespec pause {
        0, static_cast<long>(settings.poll_us * 1000)
      };
      real().nanosleep(&pause, nullptr);
      const std::uint64_t target = clock_start_us + static_cast<std::uint64_t>(real_now_us() - wall_start_us);
      if (target > p.now_us()) p.advance_us(target - p.now_us());
      wall_us = real_now_us();
    } else {
      wall_us = wall_start_us + static_cast<std::int64_t>(p.now_us() - clock_start_us);
      p.advance_us(settings.poll_us);
    }
    std::int64_t s = wall_us / 1'000'000;
    if (wall_us < 0 && wall_us % 1'000'000 != 0) --s;
    return static_cast<time_t>(s);
  }
};

Sim &sim() {
  static Sim *instance = new Sim();  // never destroyed: the atexit hook uses it
  return *instance;
}

void Sim::end_of_process() { sim().finish(); }

int open_path(const char *path, int flags, mode_t mode) {
  Sim &s = sim();
  if (path != nullptr && !s.internal && s.owned(path)) return s.open_owned(path, flags);
  return real().open(path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_path(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_path(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (path[0] == '/') return open_path(path, flags, mode);
  return real().openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (path[0] == '/') return open_path(path, flags, mode);
  return real().openat(dirfd, path, flags, mode);
}

int close(int fd) {
  Sim &s = sim();
  if (s.fds.count(fd) != 0) s.close_fake(fd);
  return real().close(fd);
}

ssize_t read(int fd, void *buf, size_t n) {
  Sim &s = sim();
  auto it = s.fds.find(fd);
  if (it == s.fds.end()) return real().read(fd, buf, n);
  Fd &f = it->second;
  if (f.kind == Kind::Spi) {
    // A half-duplex read clocks out zeros and reads MISO, which the panel
    // never drives: zeros here.
    struct spi_ioc_transfer t;
    std::memset(&t, 0, sizeof t);
    t.rx_buf = reinterpret_cast<std::uintptr_t>(buf);
    t.len = static_cast<std::uint32_t>(n);
    if (s.settings.bufsiz && n > *s.settings.bufsiz) return s.refuse("read " + std::to_string(fd), EMSGSIZE);
    return s.spi_message(fd, s.settings.spidevs[f.index], &t, 1, false);
  }
  if (f.kind != Kind::Text) {
    errno = EINVAL;  // a chip or line request has no read here (edge events are not modelled)
    return -1;
  }
  const std::size_t left = f.text.size() - f.pos;
  const std::size_t k = n < left ? n : left;
  std::memcpy(buf, f.text.data() + f.pos, k);
  f.pos += k;
  return static_cast<ssize_t>(k);
}

ssize_t write(int fd, const void *buf, size_t n) {
  Sim &s = sim();
  auto it = s.fds.find(fd);
  if (it == s.fds.end()) return real().write(fd, buf, n);
  Fd &f = it->second;
  if (f.kind != Kind::Spi) {
    errno = f.kind == Kind::Text ? EBADF : EINVAL;  // opened read-only; no write on GPIO nodes
    return -1;
  }
  // A half-duplex write: one message of n bytes.
  if (s.settings.bufsiz && n > *s.settings.bufsiz) return s.refuse("write " + std::to_string(fd), EMSGSIZE);
  struct spi_ioc_transfer t;
  std::memset(&t, 0, sizeof t);
  t.tx_buf = reinterpret_cast<std::uintptr_t>(buf);
  t.len = static_cast<std::uint32_t>(n);
  return s.spi_message(fd, s.settings.spidevs[f.index], &t, 1, false);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  Sim &s = sim();
  auto it = s.fds.find(fd);
  if (it == s.fds.end()) return real().ioctl(fd, request, arg);
  return s.ioctl_fake(fd, it->second, request, arg);
}

DIR *opendir(const char *path) {
  Sim &s = sim();
  if (std::strcmp(path, "/dev") != 0 || s.internal) return real().opendir(path);
  auto *d = new FakeDir();
  d->names = {".", ".."};
  for (const auto &c : s.settings.chips) d->names.push_back(c.path.substr(5));
  for (const auto &n : s.settings.spidevs) {
    if (n.path.rfind("/dev/", 0) == 0) d->names.push_back(n.path.substr(5));
  }
  d->names.push_back("null");
  s.dirs.insert(d);
  s.log("opendir /dev");
  return reinterpret_cast<DIR *>(d);
}

struct dirent *readdir(DIR *dir) {
  Sim &s = sim();
  auto *d = reinterpret_cast<FakeDir *>(dir);
  if (s.dirs.count(d) == 0) return real().readdir(dir);
  if (d->next >= d->names.size()) return nullptr;
  std::memset(&d->entry, 0, sizeof d->entry);
  std::strncpy(d->entry.d_name, d->names[d->next++].c_str(), sizeof d->entry.d_name - 1);
  d->entry.d_type = DT_CHR;
  d->entry.d_reclen = sizeof d->entry;
  return &d->entry;
}

struct dirent64 *readdir64(DIR *dir) {
  Sim &s = sim();
  auto *d = reinterpret_cast<FakeDir *>(dir);
  if (s.dirs.count(d) == 0) return real().readdir64(dir);
  if (d->next >= d->names.size()) return nullptr;
  std::memset(&d->entry64, 0, sizeof d->entry64);
  std::strncpy(d->entry64.d_name, d->names[d->next++].c_str(), sizeof d->entry64.d_name - 1);
  d->entry64.d_type = DT_CHR;
  d->entry64.d_reclen = sizeof d->entry64;
  return &d->entry64;
}

int closedir(DIR *dir) {
  Sim &s = sim();
  auto *d = reinterpret_cast<FakeDir *>(dir);
  if (s.dirs.count(d) == 0) return real().closedir(dir);
  s.dirs.erase(d);
  delete d;
  return 0;
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
  if (req == nullptr || req->tv_nsec < 0 || req->tv_nsec >= 1'000'000'000 || req->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  Sim &s = sim();
  const std::uint64_t us = static_cast<std::uint64_t>(req->tv_sec) * 1'000'000 +
                           static_cast<std::uint64_t>(req->tv_nsec + 999) / 1000;
  s.log("nanosleep " + std::to_string(us) + "us");
  if (rem != nullptr) *rem = {0, 0};
  s.sleep_us(us);
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
  if (flags & TIMER_ABSTIME) {
    return EINVAL;  // not used by the programs this serves
  }
  (void)clock;
  return nanosleep(req, rem) == 0 ? 0 : errno;
}

// The wall clock of the C library: the clock stage reads the simulated one.
time_t time(time_t *out) noexcept {
  Sim &s = sim();
  time_t now;
  if (s.internal) {
    now = static_cast<time_t>(Sim::real_now_us() / 1'000'000);
  } else {
    s.check_limits();
    now = s.wall_clock();
  }
  if (out != nullptr) *out = now;
  return now;
}

// A program ending from a signal handler writes no atexit files: the session
// is finished here instead.
void _exit(int status) {
  Sim &s = sim();
  s.log("_exit " + std::to_string(status));
  s.finish(false);
  real().exit_now(status);
  std::abort();
}

}  // extern "C"
