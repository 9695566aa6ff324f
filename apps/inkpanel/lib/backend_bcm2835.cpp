// The bcm2835 back end: SPI0 with CE0 and GPIO 17/25/24 through the bcm2835
// library, which maps the SoC's registers (root, or /dev/gpiomem for GPIO
// only: then SPI0 cannot be opened and the kernel back end is the way). On
// the host build the simulated library (sim/bcm2835) stands in for it.
#include <bcm2835.h>
#include <sys/stat.h>

#include <cstdlib>

#include <memory>

#include "apps/inkpanel/lib/backends.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

namespace {

// SPI0's clock is the core clock (250 MHz on the Pis the library knows)
// divided by an even number; 128 as the Pi program uses.
constexpr std::uint32_t kCoreHz = 250'000'000;
constexpr std::uint16_t kDefaultDivider = BCM2835_SPI_CLOCK_DIVIDER_128;

std::uint16_t divider_for(std::uint32_t hz) {
  if (hz == 0) return kDefaultDivider;
  std::uint32_t d = (kCoreHz + hz - 1) / hz;
  if (d < 2) d = 2;
  if (d % 2) ++d;
  if (d > 65534) d = 65534;
  return static_cast<std::uint16_t>(d);
}

class Bcm2835Board : public Board {
 public:
  Bcm2835Board(unsigned rst, unsigned dc, unsigned busy)
      : rst_(static_cast<std::uint8_t>(rst)),
        dc_(static_cast<std::uint8_t>(dc)),
        busy_(static_cast<std::uint8_t>(busy)) {}
  void rst(int level) override { bcm2835_gpio_write(rst_, level ? HIGH : LOW); }
  void dc(int level) override { bcm2835_gpio_write(dc_, level ? HIGH : LOW); }
  int busy() override { return bcm2835_gpio_lev(busy_) ? 1 : 0; }
  // The library writes SPI0's FIFO and polls its status register: a transfer
  // has no failure to report, so the board keeps Board's null link_error().
  void spi(std::uint8_t byte) override { (void)bcm2835_spi_transfer(byte); }
  void delay_ms(std::uint32_t ms) override { bcm2835_delay(ms); }
  std::uint64_t now_us() const override { return kio::monotonic_us(); }

 private:
  std::uint8_t rst_, dc_, busy_;
};

class Bcm2835Access : public PanelAccess {
 public:
  Bcm2835Access(const OpenOptions &o, const kio::Config &config) {
    backend_ = Backend::Bcm2835;
    device_ = "bcm2835 SPI0 CE0";
    // SPI0 CE0 is the panel on spidev0.0 too: the same lock and cache as the
    // kernel back end, so switching back ends keeps them.
    const std::string node = "/dev/spidev0.0";
    auto waiting = [&](const std::string &holder) {
      if (o.note) o.note("waiting for the panel, in use by " + holder);
    };
    if (node_exists(node)) {
      lock_ = PanelLock::acquire(node, false, o.wait_s, waiting, o.stop_waiting);
    } else {
      std::string dir = runtime_dir();
      if (dir.empty()) throw Failure(kNoDevice, "no folder for the panel's lock: set XDG_RUNTIME_DIR");
      lock_ = PanelLock::acquire(dir + "/spidev0.0.lock", true, o.wait_s, waiting, o.stop_waiting);
    }
    if (o.locked) o.locked();
    // The simulated library of the host build writes its pictures there.
    if (!o.out_dir.empty()) setenv("INKPANEL_BCM2835_OUT", o.out_dir.c_str(), 0);
    if (!bcm2835_init())
      throw Failure(kNoDevice, "the bcm2835 library cannot reach the Pi's peripherals: run as root, or use ",
                    Setting::LinuxBackend, " (spidev and GPIO character device, no root)");
    // The library may have set handlers of its own.
    catch_signals();
    bcm2835_gpio_fsel(static_cast<std::uint8_t>(config.pins.rst), BCM2835_GPIO_FSEL_OUTP);
    bcm2835_gpio_fsel(static_cast<std::uint8_t>(config.pins.dc), BCM2835_GPIO_FSEL_OUTP);
    bcm2835_gpio_fsel(static_cast<std::uint8_t>(config.pins.busy), BCM2835_GPIO_FSEL_INPT);
    if (!bcm2835_spi_begin())
      throw Failure(kNoDevice,
                    "bcm2835: SPI0 cannot be opened (needs root; the GPIO-only /dev/gpiomem is not "
                    "enough): run as root or use ",
                    Setting::LinuxBackend, "");
    bcm2835_spi_setBitOrder(BCM2835_SPI_BIT_ORDER_MSBFIRST);
    bcm2835_spi_setDataMode(BCM2835_SPI_MODE0);
    bcm2835_spi_setClockDivider(divider_for(o.spi_hz));
    spi_hz_ = kCoreHz / divider_for(o.spi_hz);
    bcm2835_spi_chipSelect(BCM2835_SPI_CS0);
    bcm2835_spi_setChipSelectPolarity(BCM2835_SPI_CS0, LOW);
    board_ = std::make_unique<Bcm2835Board>(config.pins.rst, config.pins.dc, config.pins.busy);
    cache_ = cache_for_device("spidev0.0", o.note);
  }

 protected:
  // The library's mappings go with the process; SPI0 keeps its pins, as
  // after the Pi program.
  std::string close_backend() override { return {}; }
};

std::unique_ptr<PanelAccess> open_bcm2835(const OpenOptions &o, const Choice &c, const std::string &) {
  return std::make_unique<Bcm2835Access>(o, c.config);
}

BackendEntry g_entry{Backend::Bcm2835, &open_bcm2835, nullptr, nullptr};
const BackendLink g_link(g_entry);

}  // namespace

}  // namespace inkpanel::app

// Named by the link option of a library that carries this back end
// (-u inkpanel_bcm2835_backend), so a program links this file, and so its
// entry in the table of back ends (backends.h), from the archive.
extern "C" const int inkpanel_bcm2835_backend = 1;
