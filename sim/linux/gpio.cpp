// The fake kernel's GPIO character devices: chip and line information, line
// requests (GPIO_V2_GET_LINE_IOCTL) and the values of their lines, checked as
// the kernel's gpiolib-cdev.c checks them.
#include <linux/gpio.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "sim/linux/fake_kernel.h"

namespace inkpanel::linuxsim {

namespace {

// True when all n bytes are 0; chip_ioctl and line_request use it to refuse a struct whose
// reserved padding is not cleared. With n = 0 it is true.
bool zero(const void *p, std::size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

std::uint64_t line_flags(const struct gpio_v2_line_config &config, std::size_t index) {
  std::uint64_t flags = config.flags;
  for (std::size_t a = 0; a < config.num_attrs; ++a) {
    if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (config.attrs[a].mask >> index) & 1u)
      flags = config.attrs[a].attr.flags;
  }
  return flags;
}

// gpio_v2_line_flags_validate, as the kernel's gpiolib-cdev.c checks it.
bool flags_valid(std::uint64_t f) {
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
  // Clearing the lowest set bit leaves something only if two or more were set: 0b110 & 0b101 =
  // 0b100, while 0b100 & 0b011 = 0. No bits at all also gives false.
  auto several = [](std::uint64_t bits) { return (bits & (bits - 1)) != 0; };
  if (f & ~known) return false;
  if (in && out) return false;
  // Rising and falling edges may be combined, so edge is missing from the several() test below; it
  // only needs an input. A word of 0, with no direction at all, passes every check.
  if (edge && !in) return false;
  if (drive && !out) return false;
  if (several(drive) || several(bias)) return false;
  if (bias && !in && !out) return false;
  if ((f & GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME) && (f & GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE)) return false;
  return true;
}

// The longest text built here, a SET_VALUES line with two full 64-bit numbers, takes 77 characters
// and fits the buffer; snprintf would cut a longer one.
std::string hex_pair(const char *what, std::uint64_t a, const char *sep, std::uint64_t b) {
  char text[96];
  std::snprintf(text, sizeof text, "%s0x%llx%s0x%llx", what, static_cast<unsigned long long>(a), sep,
                static_cast<unsigned long long>(b));
  return text;
}

}  // namespace

int FakeKernel::chip_ioctl(int fd, std::size_t chip_index, unsigned long request, void *arg) {
  Chip &chip = settings_.chips[chip_index];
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
    // The struct carries both question and answer, so the offset is saved before memset wipes it.
    // Clearing first also leaves the strings below terminated, since strncpy copies at most one
    // byte less than each field holds.
    const unsigned offset = info->offset;
    const Line &line = chip.lines[offset];
    std::memset(info, 0, sizeof *info);
    info->offset = offset;
    std::strncpy(info->name, line.name.c_str(), sizeof info->name - 1);
    std::strncpy(info->consumer, line.consumer.c_str(), sizeof info->consumer - 1);
    // A free line is reported as a plain input, whatever level it last carried.
    info->flags = line.used ? (line.flags | GPIO_V2_LINE_FLAG_USED) : std::uint64_t{GPIO_V2_LINE_FLAG_INPUT};
    return ok(fd, what);
  }
  if (request == GPIO_V2_GET_LINE_IOCTL)
    return line_request(fd, chip_index, static_cast<struct gpio_v2_line_request *>(arg));
  return fail(fd, "gpiochip ioctl " + std::to_string(request), EINVAL);
}

int FakeKernel::line_request(int fd, std::size_t chip_index, struct gpio_v2_line_request *req) {
  Chip &chip = settings_.chips[chip_index];
  std::string what = "GPIO_V2_GET_LINE_IOCTL";
  // num_lines is still unchecked here, so the loop is also capped at the size of the offsets
  // array.
  for (unsigned i = 0; i < req->num_lines && i < GPIO_V2_LINES_MAX; ++i)
    what += " " + std::to_string(req->offsets[i]);
  const auto &config = req->config;
  // num_attrs must be bounded before the loop below and line_flags() walk attrs with it.
  if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX || !zero(req->padding, sizeof req->padding) ||
      config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !zero(config.padding, sizeof config.padding))
    return fail(fd, what, EINVAL);
  for (std::size_t a = 0; a < config.num_attrs; ++a) {
    if (config.attrs[a].attr.padding != 0) return fail(fd, what, EINVAL);
  }
  // Every offset is checked against the chip before the next loop uses it as an index. It also
  // means a bad offset or flag word gives EINVAL even if another line of the request is busy.
  for (unsigned i = 0; i < req->num_lines; ++i) {
    if (req->offsets[i] >= chip.lines.size() || !flags_valid(line_flags(config, i)))
      return fail(fd, what, EINVAL);
  }
  // A line named twice in one request counts as busy: the second insert fails. Nothing has been
  // claimed up to here, so a request refused by these checks leaves the lines as they were.
  std::set<unsigned> seen;
  for (unsigned i = 0; i < req->num_lines; ++i) {
    if (chip.lines[req->offsets[i]].used || !seen.insert(req->offsets[i]).second)
      return fail(fd, what, EBUSY);
  }
  // Start levels, one bit per position in the request. Outputs that no mask covers start at 0.
  std::uint64_t values = 0;
  for (std::size_t a = 0; a < config.num_attrs; ++a) {
    if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
      values = (values & ~config.attrs[a].mask) | (config.attrs[a].attr.values & config.attrs[a].mask);
  }
  LineRequest lr;
  lr.chip = chip_index;
  // The caller's name may fill the whole array without a terminating zero, so its length is
  // bounded.
  const std::string consumer(req->consumer, strnlen(req->consumer, sizeof req->consumer));
  for (unsigned i = 0; i < req->num_lines; ++i) {
    Line &line = chip.lines[req->offsets[i]];
    line.used = true;
    line.consumer = consumer.empty() ? "?" : consumer;
    line.flags = line_flags(config, i);
    lr.offsets.push_back(req->offsets[i]);
  }
  // The descriptor keeps its own list of offsets, in request order; request_ioctl later reads bit
  // i of a mask as entry i of that list.
  const int out = new_fd(Fd{Kind::Request, chip_index, lr, {}, 0}, {});
  if (out < 0) return fail(fd, what, -out);
  req->fd = out;
  log(what + " consumer=" + consumer + " -> fd " + std::to_string(out));
  // Outputs take their start levels now.
  for (unsigned i = 0; i < req->num_lines; ++i) {
    const Line &line = chip.lines[req->offsets[i]];
    if (line.flags & GPIO_V2_LINE_FLAG_OUTPUT)
      drive(chip_index, req->offsets[i], static_cast<int>((values >> i) & 1u));
  }
  return 0;
}

// Makes the lines free for another request. Their last level stays in value and the panel is told
// nothing.
void FakeKernel::release(const LineRequest &lr) {
  Chip &chip = settings_.chips[lr.chip];
  for (unsigned offset : lr.offsets) {
    chip.lines[offset].used = false;
    chip.lines[offset].consumer.clear();
    chip.lines[offset].flags = 0;
  }
}

// A level on an output line: to the panel if it is wired there.
void FakeKernel::drive(std::size_t chip_index, unsigned offset, int level) {
  // level comes in as the program means it; for an active-low line it is turned here, so value and
  // the panel get the electrical level: a 1 is stored and sent as 0. The line's flags must
  // therefore be set before the first call.
  Line &line = settings_.chips[chip_index].lines[offset];
  if (line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) level = !level;
  line.value = level;
  // The panels are wired to the header chip only; the same offset on another chip just stores its
  // level.
  if (chip_index != settings_.header_chip) return;
  if (auto panel = panel_of_line(offset, Role::Rst)) wire(*panel).rst(level);
  if (auto panel = panel_of_line(offset, Role::Dc)) {
    wire(*panel).dc(level);
    (*panel == 0 ? dc_level_ : more_dc_.at(*panel - 1)) = level;
  }
}

int FakeKernel::request_ioctl(int fd, const LineRequest &lr, unsigned long request, void *arg) {
  auto *v = static_cast<struct gpio_v2_line_values *>(arg);
  // Shifting a 64-bit one by 64 is undefined, so a full request gets all ones directly. Three
  // lines give (1 << 3) - 1 = 0b111.
  const std::uint64_t valid = lr.offsets.size() >= 64 ? ~0ull : (1ull << lr.offsets.size()) - 1;
  const Chip &chip = settings_.chips[lr.chip];
  if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
    const std::string text = hex_pair("GPIO_V2_LINE_SET_VALUES_IOCTL mask=", v->mask, " bits=", v->bits);
    // Mask bits beyond the requested lines are ignored as long as at least one valid bit is set.
    if ((v->mask & valid) == 0) return fail(fd, text, EINVAL);
    // All selected lines are checked before any is driven, so a mask that includes one input
    // changes nothing.
    for (std::size_t i = 0; i < lr.offsets.size(); ++i) {
      if ((v->mask >> i) & 1u && !(chip.lines[lr.offsets[i]].flags & GPIO_V2_LINE_FLAG_OUTPUT))
        return fail(fd, text, EPERM);
    }
    log(text);
    // Lines change one after another in request order, so the panel sees the edges of one call in
    // that order.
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
      const auto panel = panel_of_line(lr.offsets[i], Role::Busy);
      // Only a line not requested as an output reads the live BUSY level from the panel; otherwise
      // the stored value counts.
      if (lr.chip == settings_.header_chip && panel && !(line.flags & GPIO_V2_LINE_FLAG_OUTPUT))
        level = wire(*panel).busy();
      // Undoes the turn made in drive(): an active-low output set to 1 is stored as 0 and reads
      // back as 1.
      if (line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) level = !level;
      bits |= static_cast<std::uint64_t>(level) << i;
    }
    // Lines outside the mask come back as 0.
    v->bits = bits;
    log(hex_pair("GPIO_V2_LINE_GET_VALUES_IOCTL mask=", v->mask, " -> ", bits));
    check_limits();
    return 0;
  }
  return fail(fd, "line request ioctl " + std::to_string(request), EINVAL);
}

}  // namespace inkpanel::linuxsim
