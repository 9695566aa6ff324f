// What the machine has: the SPI nodes, the GPIO chips with their lines, and
// spidev's buffer size, read through the same system calls the wire uses.
// Also how open() picks the chip and why it cannot have one.
//
// Kernel documentation: the GPIO uAPI v2 as <linux/gpio.h> documents its
// chip and line info ioctls; Documentation/spi/spidev.rst for bufsiz.
#include "inkpanel/kio_survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/kio_sys.h"

namespace inkpanel::kio {

using detail::errno_text;
using detail::make_error;
using detail::open_node;
using detail::xioctl;

namespace {

// The number after a prefix ("gpiochip4" -> 4), or -1.
long number_after(const std::string &name, const char *prefix) {
  const std::size_t n = std::strlen(prefix);
  if (name.compare(0, n, prefix) != 0) return -1;
  unsigned long long v = 0;
  // The bound of 1 << 20 keeps the number well inside a 32-bit long, so the cast cannot turn it
  // negative and look like "no match".
  if (!detail::parse_unsigned(name.substr(n), 1u << 20, v)) return -1;
  return static_cast<long>(v);
}

// The names come in directory order, unsorted and unfiltered; the callers do both. If /dev cannot
// be opened the list is empty, which reads as a machine without nodes.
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
  // The number is the first sort key, so gpiochip2 comes before gpiochip10; sorted as text it
  // would come after.
  std::vector<std::pair<long, std::string>> chips;
  for (const std::string &name : dev_entries()) {
    if (long n = number_after(name, "gpiochip"); n >= 0) chips.emplace_back(n, "/dev/" + name);
  }
  std::sort(chips.begin(), chips.end());
  std::vector<std::string> paths;
  for (auto &c : chips) paths.push_back(std::move(c.second));
  return paths;
}

std::string line_name(unsigned offset) { return "GPIO" + std::to_string(offset); }

// The chip's info and its lines: all of them, or only those asked for.
ChipInfo read_chip(const std::string &path, const std::vector<unsigned> &only = {}) {
  // On a failure the result carries the path and open_errno only, so callers must test open_errno
  // before they use the rest.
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
    // Saved before close(), which may change errno. open_errno therefore also covers a node that
    // opens but does not answer as a GPIO chip.
    chip.open_errno = errno;
    ::close(fd);
    return chip;
  }
  // strnlen stops at the array's size, so a name without a terminator is not read past its end.
  chip.name.assign(info.name, strnlen(info.name, sizeof info.name));
  chip.label.assign(info.label, strnlen(info.label, sizeof info.label));
  chip.lines = info.lines;
  if (only.empty()) {
    for (unsigned i = 0; i < info.lines; ++i) {
      LineInfo line;
      if (detail::read_line_info(fd, i, line)) chip.line_info.push_back(line);
    }
  } else {
    for (unsigned i : only) {
      LineInfo line;
      // Offsets beyond the chip are skipped and lines that cannot be read are dropped, so
      // line_info may be shorter than the request and its index is not the offset.
      if (i < info.lines && detail::read_line_info(fd, i, line)) chip.line_info.push_back(line);
    }
  }
  ::close(fd);
  return chip;
}

// Lines are looked up by their offset field, which works for a full list and for the three lines
// pick_chip() asks for. With RST at 17, offset 17 must be present and be named exactly "GPIO17".
bool chip_has_names(const ChipInfo &chip, const Pins &pins) {
  for (unsigned offset : {pins.rst, pins.dc, pins.busy}) {
    auto it = std::find_if(chip.line_info.begin(), chip.line_info.end(),
                           [&](const LineInfo &l) { return l.offset == offset; });
    if (it == chip.line_info.end() || it->name != line_name(offset)) return false;
  }
  return true;
}

// The running kernel's machine name (uname -m); empty when unknown.
std::string running_machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.machine;
}

// armv8l and armv8b are what a 64-bit kernel reports to a 32-bit program. They also start with
// "arm", so code that wants 32-bit ARM has to rule this test out first, as kernel_transfer_align()
// does.
bool is_64bit_arm(const std::string &machine) {
  return machine == "aarch64" || machine == "aarch64_be" || machine == "armv8l" || machine == "armv8b";
}

bool is_arm(const std::string &machine) { return is_64bit_arm(machine) || machine.compare(0, 3, "arm") == 0; }

// The fact of bufsiz_too_small, without what to do. On ARM the alignment is
// the kernel's own; elsewhere it is 64-bit ARM's, kept as a bound that every
// usual kernel's divides, and the line says so rather than blame the kernel.
std::string bufsiz_fact(std::size_t bufsiz, std::size_t align) {
  const std::string machine = running_machine();
  const std::string head =
      "spidev's buffer (bufsiz " + std::to_string(bufsiz) + ") is too small for any transfer: ";
  if (is_arm(machine))
    return head + "the kernel rounds each transfer up to " + std::to_string(align) + " bytes first";
  return head + "this program rounds each transfer up to " + std::to_string(align) +
         " bytes first, as spidev does on 64-bit ARM (the kernel of " +
         (machine.empty() ? "this machine" : machine) + " may need less)";
}

}  // namespace

namespace detail {

// Each failure returns the default with read_ok false; it turns true only once a usable number has
// been parsed. The pointer must not be null.
std::size_t read_bufsiz(bool *read_ok) {
  *read_ok = false;
  int fd = ::open(kBufsizPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kDefaultBufsiz;
  char text[32] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return kDefaultBufsiz;
  // The length comes from read(). The line end the kernel writes is stripped below, before the
  // text is parsed as a number.
  std::string s(text, static_cast<std::size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  unsigned long long v = 0;
  if (!parse_unsigned(s, 1u << 30, v) || v == 0) return kDefaultBufsiz;
  *read_ok = true;
  return static_cast<std::size_t>(v);
}

bool read_line_info(int chip_fd, unsigned offset, LineInfo &out) {
  struct gpio_v2_line_info info;
  // The v2 ioctl refuses a request whose padding is not zero, so the whole struct is cleared
  // before the offset is set.
  std::memset(&info, 0, sizeof info);
  info.offset = offset;
  // Returns before out is touched, so a failed query leaves the caller's LineInfo unchanged.
  if (xioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) return false;
  out.offset = offset;
  out.name.assign(info.name, strnlen(info.name, sizeof info.name));
  out.consumer.assign(info.consumer, strnlen(info.consumer, sizeof info.consumer));
  out.used = (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
  out.output = (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
  return true;
}

// Takes errno as an argument, so the caller must pass it on before another call can change it.
// ENODEV and ENXIO mean a node with no device behind it, treated like a missing node; other causes
// become Transfer, without a hint.
Error spi_open_error(const std::string &path, int e) {
  if (e == ENOENT || e == ENODEV || e == ENXIO)
    return make_error(ErrorKind::NoSpiNode, "no SPI node " + path + " (" + errno_text(e) + ")", e,
                      Hint::EnableSpi);
  if (e == EACCES || e == EPERM)
    return make_error(ErrorKind::Permission, "no permission to open " + path, e, Hint::JoinSpiGroup);
  return make_error(ErrorKind::Transfer, "cannot open " + path + ": " + errno_text(e), e);
}

// A chip given in the config is accepted if it opens and has the offsets, whatever its lines are
// called; without one, the line names decide. path and label are written only on success and must
// not be null.
Error pick_chip(const Config &config, std::string *path, std::string *label) {
  const Pins &p = config.pins;
  const std::string names = line_name(p.rst) + ", " + line_name(p.dc) + ", " + line_name(p.busy);
  if (!config.gpiochip.empty()) {
    ChipInfo chip = read_chip(config.gpiochip, {p.rst, p.dc, p.busy});
    if (chip.open_errno == ENOENT || chip.open_errno == ENODEV || chip.open_errno == ENXIO)
      return make_error(ErrorKind::NoChip,
                        "no GPIO chip " + config.gpiochip + " (" + errno_text(chip.open_errno) + ")",
                        chip.open_errno, Hint::NameChip);
    if (chip.open_errno == EACCES || chip.open_errno == EPERM)
      return make_error(ErrorKind::Permission, "no permission to open " + config.gpiochip, chip.open_errno,
                        Hint::JoinGpioGroup);
    // What remains includes a node that opens but rejects the chip info ioctl, such as ENOTTY from
    // another kind of device.
    if (chip.open_errno != 0)
      return make_error(ErrorKind::NoChip,
                        config.gpiochip + " is not a GPIO chip: " + errno_text(chip.open_errno),
                        chip.open_errno);
    // Offsets count from 0, so testing the largest is enough: on a chip of 54 lines, 53 passes and
    // 54 is refused.
    const unsigned top = std::max({p.rst, p.dc, p.busy});
    if (top >= chip.lines)
      return make_error(ErrorKind::BadSetting,
                        "line " + std::to_string(top) + " is not on " + config.gpiochip + " (" +
                            std::to_string(chip.lines) + " lines)",
                        0, Hint::CheckPins);
    *path = chip.path;
    *label = chip.label;
    return {};
  }
  // Only the chips: the SPI nodes are not opened twice.
  SystemInfo info;
  for (const std::string &chip_path : chip_paths())
    info.chips.push_back(read_chip(chip_path, {p.rst, p.dc, p.busy}));
  // An empty result equals no chip's path, so the loop below then finds nothing and the reasons
  // are worked out. On a match the loop is there to fetch the label as well.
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
  // With a single denied chip the message can point at it; with several it can only say that one
  // of them may be right.
  if (denied_count == 1)
    return make_error(
        ErrorKind::Permission,
        "no permission to open " + denied + " (the only chip that may have lines named " + names + ")",
        denied_errno, Hint::JoinGpioGroup);
  if (denied_count > 1)
    return make_error(ErrorKind::Permission,
                      "no permission to open " + denied + " (one of them may have lines named " + names + ")",
                      denied_errno, Hint::JoinGpioGroup);
  // No chip was denied at this point, so the list shows the user which chips were looked at.
  std::string seen;
  for (const ChipInfo &chip : info.chips)
    seen += (seen.empty() ? "" : ", ") + chip.path + " (" + chip.label + ")";
  if (seen.empty()) seen = "no /dev/gpiochip* at all";
  return make_error(ErrorKind::NoChip, "no GPIO chip has lines named " + names + " (found: " + seen + ")", 0,
                    Hint::NameChipAndPins);
}

Error bufsiz_error(std::size_t bufsiz, std::size_t align) {
  // No system call failed here; EMSGSIZE is the errno spidev itself gives for a message larger
  // than its buffer.
  return make_error(ErrorKind::Transfer, bufsiz_fact(bufsiz, align), EMSGSIZE, Hint::RaiseBufsiz);
}

}  // namespace detail

Error check_spi_node(const std::string &path) {
  int fd = open_node(path);
  if (fd < 0) return detail::spi_open_error(path, errno);
  ::close(fd);
  return {};
}

// Runs the same choice as pick_chip() and drops the path and label. No line is requested, so one
// held by another program is not noticed here.
Error check_chip(const Config &config) {
  std::string path, label;
  return detail::pick_chip(config, &path, &label);
}

SystemInfo query_system() {
  SystemInfo info;
  std::vector<std::string> spidevs;
  for (const std::string &name : dev_entries()) {
    if (name.compare(0, 6, "spidev") == 0) spidevs.push_back("/dev/" + name);
  }
  // Sorted as text, unlike the chips: spidev10.0 comes before spidev2.0.
  std::sort(spidevs.begin(), spidevs.end());
  for (const auto &path : spidevs) {
    NodeInfo node;
    node.path = path;
    int fd = open_node(path);
    if (fd < 0) {
      node.open_errno = errno;
    } else {
      ::close(fd);
    }
    info.spidev.push_back(node);
  }
  // No offsets are passed, so every line of every chip is queried, one ioctl each.
  for (const auto &path : chip_paths()) info.chips.push_back(read_chip(path));
  info.bufsiz = detail::read_bufsiz(&info.bufsiz_read);
  return info;
}

std::size_t kernel_transfer_align() {
  const std::string machine = running_machine();
  // armv7l gives 64, while armv8l and aarch64 go on to 128. An unknown machine name also ends at
  // 128, the larger and so more cautious value.
  if (is_arm(machine) && !is_64bit_arm(machine)) return 64;
  return 128;
}

// Whole division drops the remainder: 5000 with alignment 128 gives 39 * 128 = 4992, and 100 gives
// 0. An alignment of 0 means no rounding and avoids dividing by zero.
std::size_t transfer_limit(std::size_t bufsiz, std::size_t align) {
  if (align == 0) return bufsiz;
  return bufsiz / align * align;
}

std::string bufsiz_too_small(std::size_t bufsiz, std::size_t align) {
  return with_hint(detail::bufsiz_error(bufsiz, align), machine_steps(Hint::RaiseBufsiz));
}

// Returns the first match in the order of info.chips. Chips that could not be opened are passed
// over, so an empty result does not prove that no chip has the lines; pick_chip() checks for
// denied ones afterwards.
std::string find_chip(const SystemInfo &info, const Pins &pins) {
  for (const ChipInfo &chip : info.chips) {
    if (chip.open_errno == 0 && chip_has_names(chip, pins)) return chip.path;
  }
  return {};
}

}  // namespace inkpanel::kio
