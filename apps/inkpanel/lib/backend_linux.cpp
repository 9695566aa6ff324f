// The kernel back end: the SPI node and the GPIO character device through
// inkpanel/kernel_io.h. The panel's lock is a flock on the SPI node.
#include <memory>

#include "apps/inkpanel/lib/backends.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"
#include "inkpanel/kio_words.h"

namespace inkpanel::app {

namespace {

class LinuxBoard : public Board {
 public:
  kio::KernelIo io;
  void rst(int level) override { io.rst(level); }
  void dc(int level) override { io.dc(level); }
  int busy() override { return io.busy(); }
  void spi(std::uint8_t byte) override { io.spi_byte(byte); }
  void delay_ms(std::uint32_t ms) override { io.delay_ms(ms); }
  void flush() override { io.flush(); }
  std::uint64_t now_us() const override { return kio::monotonic_us(); }
  const kio::Error *link_error() const override { return io.error() ? &io.error() : nullptr; }
};

class LinuxAccess : public PanelAccess {
 public:
  LinuxAccess(const OpenOptions &o, const kio::Config &config) {
    backend_ = Backend::Linux;
    device_ = config.spidev;
    spi_hz_ = config.spi_hz;
    // What open() would find missing or denied, said before the lock is
    // taken: the lock opens the node too and would hide the hints (enable
    // SPI, join group spi or gpio, the panel's chip).
    if (kio::Error e = kio::check_spi_node(config.spidev)) throw kio_failure(e, o);
    if (kio::Error e = kio::check_chip(config)) throw kio_failure(e, o);
    // The lock first: a second invocation must not even request the lines.
    lock_ = PanelLock::acquire(
        config.spidev, false, o.wait_s,
        [&](const std::string &holder) {
          if (o.note) o.note("waiting for the panel, in use by " + holder);
        },
        o.stop_waiting);
    if (o.locked) o.locked();
    auto b = std::make_unique<LinuxBoard>();
    if (kio::Error e = b->io.open(config)) throw kio_failure(e, o);
    board_ = std::move(b);
    cache_ = cache_for_device(device_key(config.spidev), o.note);
  }

 protected:
  std::string close_backend() override {
    static_cast<LinuxBoard &>(*board_).io.close();
    return {};
  }
};

}  // namespace

std::unique_ptr<PanelAccess> open_linux(const OpenOptions &o, const kio::Config &config) {
  return std::make_unique<LinuxAccess>(o, config);
}

}  // namespace inkpanel::app
