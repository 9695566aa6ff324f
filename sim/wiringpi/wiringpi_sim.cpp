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

#include <atomic>
#include <chrono>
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

using inkpanel::sim::seconds_to_us;
const inkpanel::sim::EnvSettings kSettings("wiringpi sim", "INKPANEL_WPI_");

constexpr int kPinRst = 17;
constexpr int kPinDc = 25;
constexpr int kPinBusy = 24;
constexpr int kPanelChannel = 0;
constexpr std::uint32_t kDefaultSpiHz = 500'000;  // wiringPi's own example rate, until a channel is opened

std::atomic<int> g_signal{0};
void on_signal(int sig) { g_signal = sig; }

struct Sim {
  Settings settings;
  std::unique_ptr<panel::LivePanel> session;
  bool finished = false;
  bool internal = false;  // inside the session's own code: time() is the real clock
  bool gpio_ready = false;
  std::map<int, int> pin_modes;
  std::optional<std::uint32_t> spi_hz;  // channel 0 open at this rate
  std::vector<std::string> calls;
  std::vector<Transfer> transfers;
  bool clock_started = false;
  std::uint64_t clock_start_us = 0;  // virtual time of the first time() read
  std::int64_t wall_start_s = 0;

  panel::LivePanel &open_session() {
    if (!session) {
      panel::LivePanelOptions options = settings.session;
      options.source = "wiringpi";
      options.spi_hz = spi_hz.value_or(kDefaultSpiHz);
      internal = true;
      session = std::make_unique<panel::LivePanel>(options);
      internal = false;
    }
    return *session;
  }

  // Writes everything once; the summary goes to stderr, stdout stays the
  // program's console.
  void finish_run(const char *why, bool flush_console = true) {
    if (!session || finished) return;
    if (flush_console) (void)std::fflush(stdout);
    try {
      std::string summary = finish();
      std::fprintf(stderr, "wiringpi sim: %s at %.3f s virtual\n%s", why, session->now_us() / 1e6,
                   summary.c_str());
      if (!summary.empty() && summary.back() != '\n') std::fputc('\n', stderr);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "wiringpi sim: could not write the panel's files: %s\n", e.what());
      (void)std::fflush(stderr);  // nothing left to report a failure to
      std::_Exit(1);
    }
  }

  // Called whenever virtual time has moved on: ends the run at a limit, as
  // if the process were stopped from outside.
  void check_limits() {
    if (settings.sigterm_at_us && session && session->now_us() >= *settings.sigterm_at_us) {
      settings.sigterm_at_us.reset();
      std::raise(SIGTERM);
    }
    if (int sig = g_signal.load()) {
      finish_run("stopped by a signal", false);
      inkpanel::sim::end_by_signal(sig);
    }
    if (!session) return;
    if (settings.limit_us && session->now_us() >= *settings.limit_us) {
      finish_run("run limit reached");
      std::exit(0);
    }
    if (clock_started && settings.clock_us != 0 && session->now_us() - clock_start_us >= settings.clock_us) {
      finish_run("clock stage over");
      std::exit(0);
    }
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
    if (instance != nullptr) instance->finish_run("program ended");
  }
};

Sim *Sim::instance = nullptr;

Sim &sim() {
  if (Sim::instance == nullptr) {
    Sim::instance = new Sim();  // never destroyed: the atexit hook uses it
    Sim::instance->settings = settings_from_environment();
    std::atexit(Sim::end_of_process);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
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

std::time_t real_time() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

}  // namespace

Settings settings_from_environment() {
  Settings s;
  kSettings.read_session(s.session);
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
  using inkpanel::sim::kMaxSeconds;
  s.fail_every = static_cast<unsigned>(kSettings.integer("FAIL_EVERY", 1, 1, 1'000'000'000));
  s.miso = static_cast<std::uint8_t>(kSettings.integer("MISO", 0xFF, 0, 0xFF));
  if (kSettings.text("LIMIT_S")) s.limit_us = seconds_to_us(kSettings.number("LIMIT_S", 0, 0, kMaxSeconds));
  s.clock_us = seconds_to_us(kSettings.number("CLOCK_S", 10, 0, kMaxSeconds));
  // Seconds since 1970 up to the year 5138; a pass of the clock loop up to a minute.
  if (kSettings.text("EPOCH")) s.epoch_s = kSettings.integer("EPOCH", 0, 0, 100'000'000'000);
  s.poll_us = static_cast<std::uint64_t>(kSettings.integer("POLL_US", 1000, 1, 60'000'000));
  return s;
}

void start(const Settings &settings) {
  Sim &s = sim();
  s = Sim{};
  s.settings = settings;
}

const std::vector<std::string> &calls() { return sim().calls; }
const std::vector<Transfer> &transfers() { return sim().transfers; }
panel::LivePanel &session() { return sim().open_session(); }

std::string finish() {
  Sim &s = sim();
  s.finished = true;
  s.internal = true;
  std::string summary = s.open_session().finish();
  inkpanel::files::OutFile out(
      (std::filesystem::path(s.settings.session.out_dir) / "wiringpi-calls.txt").string());
  for (const std::string &line : s.calls) out.stream() << line << '\n';
  out.commit();
  s.internal = false;
  return summary;
}

}  // namespace inkpanel::wpisim

using inkpanel::wpisim::sim;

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
  auto &session = s.open_session();
  if (pin == kPinRst) {
    session.rst(value != 0 ? 1 : 0);
  } else {
    session.dc(value != 0 ? 1 : 0);
  }
  s.check_limits();
}

int digitalRead(int pin) {
  using namespace inkpanel::wpisim;
  auto &s = sim();
  s.require_setup("digitalRead");
  if (pin != kPinBusy) return 0;
  int level = s.open_session().busy();
  s.check_limits();
  return level;
}

void delay(unsigned int howLong) {
  auto &s = sim();
  auto &session = s.open_session();
  // A run limit or a SIGTERM time inside the delay ends the run there.
  for (unsigned int left = howLong;;) {
    const unsigned int step = inkpanel::sim::ms_to_deadline(session.now_us(), left,
                                                            {s.settings.limit_us, s.settings.sigterm_at_us});
    session.delay_ms(step);
    s.check_limits();
    left -= step;
    if (left == 0) break;
  }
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
  s.open_session().advance_us(howLong);
  s.check_limits();
}

// Virtual time since the simulation began, as wiringPi counts from its set-up.
unsigned int millis(void) { return static_cast<unsigned int>(sim().open_session().now_us() / 1000); }
unsigned int micros(void) { return static_cast<unsigned int>(sim().open_session().now_us()); }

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
    auto &session = s.open_session();
    const std::uint64_t byte_us = (8ull * 1'000'000 + *s.spi_hz - 1) / *s.spi_hz;  // 8 clocks, rounded up
    session.cs(0);
    for (int i = 0; i < len; ++i) {
      session.spi(data[i]);
      session.advance_us(byte_us);
      data[i] = s.settings.miso;  // full duplex: the buffer comes back with what was clocked in
    }
    session.cs(1);
    t.result = len;
  }
  const int result = t.result;
  s.transfers.push_back(std::move(t));
  s.check_limits();
  return result;
}

// The C library's puts, observed for the program that links this library:
// each console line also goes to the session (when one is open), stamped with
// virtual time, for report.html. The line reaches stdout as puts writes it.
int puts(const char *text) {
  auto &s = sim();
  if (s.session && !s.internal) {
    s.session->console(text);
    s.session->console("\n");
  }
  if (std::fputs(text, stdout) == EOF || std::fputc('\n', stdout) == EOF) return EOF;
  return 1;
}

// The wall clock the clock stage polls: the epoch plus the virtual time since
// the first read. Each read costs poll_us of virtual time, one pass of the
// program's loop, so a loop that polls without pausing still sees it move.
time_t time(time_t *out) noexcept {
  auto &s = sim();
  if (s.internal) {  // the session's own files: stamp them with the real date
    const time_t now = inkpanel::wpisim::real_time();
    if (out != nullptr) *out = now;
    return now;
  }
  auto &session = s.open_session();
  if (!s.clock_started) {
    s.clock_started = true;
    s.clock_start_us = session.now_us();
    s.wall_start_s = s.settings.epoch_s.value_or(static_cast<std::int64_t>(inkpanel::wpisim::real_time()));
  }
  const std::uint64_t elapsed_us = session.now_us() - s.clock_start_us;
  session.advance_us(s.settings.poll_us);
  const time_t now = static_cast<time_t>(s.wall_start_s + static_cast<std::int64_t>(elapsed_us / 1'000'000));
  if (out != nullptr) *out = now;
  s.check_limits();
  return now;
}

}  // extern "C"
