// The simulated wiringPi over the virtual panel (see wiringpi_sim.h).
//
// Pins are Broadcom GPIO numbers, as after wiringPiSetupGpio: 17 drives the
// panel's RST, 25 its DC, 24 reads its BUSY. SPI channel 0 is the panel with
// CE0 as its chip select, which spidev drives low around every transfer.
#include "sim/wiringpi/wiringpi_sim.h"

#include "sim/panel/env_settings.h"
#include "util/out_file.h"
#include "sim/panel/signal_stop.h"

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace inkpanel::wpisim {
namespace {

const inkpanel::sim::EnvSettings kSettings("wiringpi sim", "INKPANEL_WPI_");

constexpr int kPinRst = 17;
constexpr int kPinDc = 25;
constexpr int kPinBusy = 24;
constexpr int kPanelChannel = 0;
constexpr std::uint32_t kDefaultSpiHz = 500'000;  // wiringPi's own example rate, until a channel is opened

struct Sim : sim::PiLibrary {
  Settings settings;
  std::unique_ptr<panel::LivePanel> live_panel;
  bool gpio_ready = false;
  std::map<int, int> pin_modes;
  std::optional<std::uint32_t> spi_hz;  // channel 0 open at this rate
  std::vector<std::string> calls;
  std::vector<Transfer> transfers;
  std::uint64_t clock_start_us = 0;  // virtual time of the first time() read
  std::int64_t wall_start_s = 0;

  Sim() : PiLibrary("wiringpi sim") {}

  panel::LivePanel &open_live_panel() {
    if (!live_panel) {
      panel::LivePanelOptions options = settings.live_panel;
      options.source = "wiringpi";
      options.spi_hz = spi_hz.value_or(kDefaultSpiHz);
      internal = true;
      live_panel = std::make_unique<panel::LivePanel>(options);
      internal = false;
    }
    return *live_panel;
  }

  panel::LivePanel *live() const override { return live_panel.get(); }
  sim::RunSettings &run() override { return settings; }
  std::string write_outputs() override { return wpisim::finish(); }
  std::uint64_t clock_elapsed_us() const override { return live_panel->now_us() - clock_start_us; }

  // The wall clock the clock stage polls: the epoch plus the virtual time
  // since the first read. Each read costs poll_us of virtual time, one pass
  // of the program's loop, so a loop that polls without pausing still sees
  // it move.
  std::time_t program_time() override {
    auto &panel = open_live_panel();
    if (!clock_started) {
      clock_started = true;
      clock_start_us = panel.now_us();
      wall_start_s = settings.epoch_s.value_or(real_now_us() / 1'000'000);
    }
    const std::uint64_t elapsed_us = panel.now_us() - clock_start_us;
    panel.advance_us(settings.poll_us);
    const auto now =
        static_cast<std::time_t>(wall_start_s + static_cast<std::int64_t>(elapsed_us / 1'000'000));
    check_limits();
    return now;
  }

  [[noreturn]] void misuse(const std::string &what) {
    std::fprintf(stderr, "wiringpi sim: %s\n", what.c_str());
    (void)std::fflush(stderr);  // nothing left to report a failure to
    std::_Exit(kMisuseStatus);
  }

  void require_setup(const char *call) {
    if (!gpio_ready) misuse(std::string(call) + " called before wiringPiSetupGpio");
  }

  static Sim *instance;
  static void end_of_process() {
    if (instance != nullptr) instance->finish("program ended");
  }
};

Sim *Sim::instance = nullptr;

Sim &sim() {
  if (Sim::instance == nullptr) {
    Sim::instance = new Sim();  // never destroyed: the atexit hook uses it
    Sim::instance->settings = settings_from_environment();
    std::atexit(Sim::end_of_process);
    Sim::catch_signals();
  }
  return *Sim::instance;
}

const char *mode_name(int mode) {
  switch (mode) {
    case INPUT:
      return "INPUT";
    case OUTPUT:
      return "OUTPUT";
    default:
      return "OTHER";
  }
}

}  // namespace

Settings settings_from_environment() {
  Settings s;
  kSettings.read_live_panel(s.live_panel);
  s.sigterm_at_us = inkpanel::sim::sigterm_at_us(kSettings);
  if (auto v = kSettings.text("FAIL")) {
    std::stringstream list(*v);
    std::string item;
    while (std::getline(list, item, ',')) {
      if (item == "setup") {
        s.fail_setup = true;
      } else if (item == "spi_setup") {
        s.fail_spi_setup = true;
      } else if (item == "transfers") {
        s.fail_transfers = true;
      } else {
        kSettings.bad("FAIL", *v, "expected setup, spi_setup or transfers");
      }
    }
  }
  s.fail_every = static_cast<unsigned>(kSettings.integer("FAIL_EVERY", 1, 1, 1'000'000'000));
  s.miso = static_cast<std::uint8_t>(kSettings.integer("MISO", 0xFF, 0, 0xFF));
  sim::read_run_ends(kSettings, s);
  // Seconds since 1970 up to the year 5138.
  if (kSettings.text("EPOCH")) s.epoch_s = kSettings.integer("EPOCH", 0, 0, 100'000'000'000);
  sim::read_poll_us(kSettings, s);
  return s;
}

void start(const Settings &settings) {
  Sim &s = sim();
  s = Sim{};
  s.settings = settings;
}

const std::vector<std::string> &calls() { return sim().calls; }
const std::vector<Transfer> &transfers() { return sim().transfers; }
panel::LivePanel &live_panel() { return sim().open_live_panel(); }

std::string finish() {
  Sim &s = sim();
  s.finished = true;
  s.internal = true;
  std::string summary = s.open_live_panel().finish();
  inkpanel::files::OutFile out(
      (std::filesystem::path(s.settings.live_panel.out_dir) / "wiringpi-calls.txt").string());
  for (const std::string &line : s.calls) out.stream() << line << '\n';
  out.commit();
  s.internal = false;
  return summary;
}

}  // namespace inkpanel::wpisim

using inkpanel::wpisim::sim;

// The program's puts and time (sim/pilib) reach this library.
inkpanel::sim::PiLibrary &inkpanel::sim::pi_library() { return inkpanel::wpisim::sim(); }

extern "C" {

int wiringPiSetupGpio(void) {
  auto &s = sim();
  if (s.settings.fail_setup) {
    s.calls.push_back("wiringPiSetupGpio -> -1");
    errno = EACCES;
    return -1;
  }
  s.gpio_ready = true;
  s.calls.push_back("wiringPiSetupGpio -> 0");
  return 0;
}

void pinMode(int pin, int mode) {
  auto &s = sim();
  s.require_setup("pinMode");
  s.pin_modes[pin] = mode;
  s.calls.push_back("pinMode " + std::to_string(pin) + " " + inkpanel::wpisim::mode_name(mode));
}

void digitalWrite(int pin, int value) {
  using namespace inkpanel::wpisim;
  auto &s = sim();
  s.require_setup("digitalWrite");
  if (pin != kPinRst && pin != kPinDc) return;  // no line of the panel
  auto mode = s.pin_modes.find(pin);
  if (mode == s.pin_modes.end() || mode->second != OUTPUT) {
    s.misuse("digitalWrite(" + std::to_string(pin) +
             ") on a pin not set to OUTPUT: the panel would never see it");
  }
  auto &live_panel = s.open_live_panel();
  if (pin == kPinRst) {
    live_panel.rst(value != 0 ? 1 : 0);
  } else {
    live_panel.dc(value != 0 ? 1 : 0);
  }
  s.check_limits();
}

int digitalRead(int pin) {
  using namespace inkpanel::wpisim;
  auto &s = sim();
  s.require_setup("digitalRead");
  if (pin != kPinBusy) return 0;
  int level = s.open_live_panel().busy();
  s.check_limits();
  return level;
}

void delay(unsigned int howLong) {
  auto &s = sim();
  s.open_live_panel();
  s.delay_ms(howLong);
}

int wiringPiSPISetupMode(int channel, int speed, int mode) {
  using namespace inkpanel::wpisim;
  auto &s = sim();
  const std::string call = "wiringPiSPISetupMode " + std::to_string(channel) + " " + std::to_string(speed) +
                           " " + std::to_string(mode);
  if (s.settings.fail_spi_setup) {
    s.calls.push_back(call + " -> -1");
    errno = ENOENT;  // no /dev/spidev0.0: SPI not enabled
    return -1;
  }
  if (channel == kPanelChannel && speed > 0) s.spi_hz = static_cast<std::uint32_t>(speed);
  const int fd = 3 + (channel & 1);  // as open() would give in a fresh process
  s.calls.push_back(call + " -> " + std::to_string(fd));
  return fd;
}

int wiringPiSPISetup(int channel, int speed) { return wiringPiSPISetupMode(channel, speed, 0); }

int wiringPiSPIGetFd(int channel) {
  auto &s = sim();
  return channel == inkpanel::wpisim::kPanelChannel && s.spi_hz ? 3 : -1;
}

void delayMicroseconds(unsigned int howLong) {
  auto &s = sim();
  s.open_live_panel().advance_us(howLong);
  s.check_limits();
}

// Virtual time since the simulation began, as wiringPi counts from its set-up.
unsigned int millis(void) { return static_cast<unsigned int>(sim().open_live_panel().now_us() / 1000); }
unsigned int micros(void) { return static_cast<unsigned int>(sim().open_live_panel().now_us()); }

void pullUpDnControl(int pin, int pud) {
  auto &s = sim();
  s.require_setup("pullUpDnControl");
  s.calls.push_back("pullUpDnControl " + std::to_string(pin) + " " + std::to_string(pud));
}

int wiringPiSPIDataRW(int channel, unsigned char *data, int len) {
  using namespace inkpanel::wpisim;
  auto &s = sim();
  Transfer t;
  t.channel = channel;
  if (len > 0) t.sent.assign(data, data + len);
  if (channel != kPanelChannel || !s.spi_hz) {
    t.result = -1;
    errno = EBADF;  // the channel was never opened
  } else if (s.settings.fail_transfers && (s.transfers.size() + 1) % s.settings.fail_every == 0) {
    t.result = -1;
    errno = EIO;
  } else {
    auto &live_panel = s.open_live_panel();
    const std::uint64_t byte_us = (8ull * 1'000'000 + *s.spi_hz - 1) / *s.spi_hz;  // 8 clocks, rounded up
    live_panel.cs(0);
    for (int i = 0; i < len; ++i) {
      live_panel.spi(data[i]);
      live_panel.advance_us(byte_us);
      data[i] = s.settings.miso;  // full duplex: the buffer comes back with what was clocked in
    }
    live_panel.cs(1);
    t.result = len;
  }
  const int result = t.result;
  s.transfers.push_back(std::move(t));
  s.check_limits();
  return result;
}

}  // extern "C"
