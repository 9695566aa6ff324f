// The fake kernel's spidev nodes: the set-up ioctls and SPI_IOC_MESSAGE, as
// Documentation/spi/spidev.rst describes them, with spidev's bufsiz rule.
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

#include "sim/linux/fake_kernel.h"

namespace inkpanel::linuxsim {

namespace {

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

std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | (((b >> k) & 1u) << (7 - k)));
  return r;
}

}  // namespace

int FakeKernel::spi_ioctl(int fd, SpiNode &node, unsigned long request, void *arg) {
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

// `message`: an SPI_IOC_MESSAGE, whose transfers spidev places in its bounce
// buffers at ARCH_KMALLOC_MINALIGN: each length is rounded up to it before
// the totals (the sending and the receiving one) meet bufsiz, so a transfer
// of one byte needs bufsiz >= minalign. A read or write has been checked
// against bufsiz as it is.
int FakeKernel::spi_message(int fd, SpiNode &node, struct spi_ioc_transfer *t, std::size_t n, bool message) {
  std::size_t total = 0, tx_total = 0, rx_total = 0;
  const std::size_t align = settings_.minalign;
  for (std::size_t i = 0; i < n; ++i) {
    total += t[i].len;
    const std::size_t aligned = (t[i].len + align - 1) / align * align;
    if (t[i].tx_buf != 0) tx_total += aligned;
    if (t[i].rx_buf != 0) rx_total += aligned;
  }
  const std::optional<std::size_t> wired = panel_of_node(node.path);
  const bool panel = wired == std::size_t{0};  // FAIL_TRANSFER counts the first panel's
  if (message && settings_.bufsiz && (tx_total > *settings_.bufsiz || rx_total > *settings_.bufsiz))
    return fail(fd, "SPI_IOC_MESSAGE len=" + std::to_string(total), EMSGSIZE);
  if (panel) ++messages_;  // FAIL_TRANSFER counts the panel's messages
  if (panel && settings_.fail_transfer != 0 && messages_ == settings_.fail_transfer)
    return fail(fd, "SPI_IOC_MESSAGE len=" + std::to_string(total), EIO);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t hz = t[i].speed_hz != 0 ? std::min(t[i].speed_hz, node.max_hz) : node.max_hz;
    const auto *tx = reinterpret_cast<const std::uint8_t *>(static_cast<std::uintptr_t>(t[i].tx_buf));
    std::vector<std::uint8_t> bytes(t[i].len, 0);
    if (tx != nullptr) std::memcpy(bytes.data(), tx, bytes.size());
    if (t[i].rx_buf != 0)
      std::memset(reinterpret_cast<void *>(static_cast<std::uintptr_t>(t[i].rx_buf)), 0, t[i].len);
    log("transfer " + std::to_string(fd) + " len=" + std::to_string(bytes.size()) +
        " hz=" + std::to_string(hz) +
        " dc=" + std::to_string(wired > std::size_t{0} ? more_dc_.at(*wired - 1) : dc_level_) +
        " data=" + hex(bytes.data(), bytes.size()));
    if (!wired || bytes.empty()) continue;
    PanelSession &p = wire(*wired);
    // One frame per message unless cs_change asks for a gap between transfers.
    if (i == 0) p.cs(0);
    for (std::uint8_t b : bytes) {
      p.spi((node.mode & SPI_LSB_FIRST) ? reversed(b) : b);
      spi_frac_ps_ += 8ull * 1'000'000'000'000ull / hz;
      p.advance_us(spi_frac_ps_ / 1'000'000);
      spi_frac_ps_ %= 1'000'000;
    }
    if (i + 1 == n || t[i].cs_change) p.cs(1);
    if (t[i].cs_change && i + 1 < n) p.cs(0);
  }
  check_limits();
  return static_cast<int>(total);
}

}  // namespace inkpanel::linuxsim
