// The bcm2835 library over the virtual panel, in virtual time.
//
// The Raspberry Pi program links this library on the host instead of
// libbcm2835. GPIO 17 and 25 drive the panel's RST and DC, GPIO 24 reads its
// BUSY, SPI0 with CE0 carries the bytes, and bcm2835_delay advances a virtual
// clock instead of sleeping. The library also supplies the wall clock the
// program's clock stage reads (time()), so a run is deterministic and ends:
// at a run limit it writes the panel's pictures, contact sheet, trace, log
// and event file, and ends the process with status 0. It observes the
// program's puts() too, so report.html shows each console line at its time.
//
// On SIGINT or SIGTERM it writes the same files and then lets the signal end
// the process as it would end the program on a Pi: the C library's stdout
// buffer is not flushed, so a console line the program left in it is lost
// here just as there. (The program sets its stdout line-buffered itself.)
//
// Settings come from environment variables, all optional (see
// bcm2835/README.md):
//   INKPANEL_BCM2835_OUT            output folder (vpanel-out)
//   INKPANEL_BCM2835_BUSY_POWER_ON_US, _BUSY_FULL_US, _BUSY_PARTIAL_US
//                                   how long BUSY stays high after 0x20
//   INKPANEL_BCM2835_BUSY_STUCK=1   BUSY reads high for the whole run
//   INKPANEL_BCM2835_FAIL           init | spi_begin: that call returns 0
//   INKPANEL_BCM2835_LIMIT_S        end after this many virtual seconds
//   INKPANEL_BCM2835_SIGTERM_AT_S   at this virtual time the process gets a
//                                   SIGTERM, as from kill or a service stop
//   INKPANEL_BCM2835_CLOCK_S        length of the clock stage (10; 0 = no end)
//   INKPANEL_BCM2835_WALL           virtual (default) | real
//   INKPANEL_BCM2835_EPOCH          wall clock at the first time() read
//   INKPANEL_BCM2835_JUMPS          wall clock jumps, "at_s:delta_s,..."
//   INKPANEL_BCM2835_POLL_US        cost of one time() read (1000)
//   INKPANEL_BCM2835_CALLS          call log: a file, or - for stdout, one
//                                   "#bcm2835 <t_us> <call> <args> [-> result]" a line
//   INKPANEL_BCM2835_SCALE          picture scale (1)
#include <bcm2835.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/panel/env_settings.h"
#include "sim/panel/live_panel.h"
#include "util/out_file.h"
#include "sim/panel/signal_stop.h"

namespace {

using inkpanel::sim::kMaxSeconds;
using inkpanel::sim::seconds_to_us;
const inkpanel::sim::EnvSettings kSettings("bcm2835 sim", "INKPANEL_BCM2835_");

using inkpanel::panel::LivePanel;
using inkpanel::panel::LivePanelOptions;

// The program's pins and the Pi's SPI0 clock source.
constexpr std::uint8_t kRstPin = 17;
constexpr std::uint8_t kDcPin = 25;
constexpr std::uint8_t kBusyPin = 24;
constexpr int kGpioCount = 54;
constexpr std::uint64_t kCoreClockHz = 250'000'000;  // VPU clock of the Pi 1 and 2

// The wall clock a run may be set to, seconds since 1970 (year 5138), and
// the longest virtual time one clock-loop pass may cost: both keep the
// microsecond arithmetic far inside 64 bits.
constexpr double kMaxEpochS = 1e11;
constexpr long long kMaxPollUs = 60'000'000;

struct Jump {
  std::uint64_t at_us;    // clock-stage time of the jump
  std::int64_t delta_us;  // added to the wall clock from then on
};

std::vector<Jump> parse_jumps(const char *key) {
  std::vector<Jump> jumps;
  auto v = kSettings.text(key);
  if (!v) return jumps;
  std::size_t pos = 0;
  while (pos < v->size()) {
    std::size_t comma = v->find(',', pos);
    if (comma == std::string::npos) comma = v->size();
    const std::string item = v->substr(pos, comma - pos);
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) kSettings.bad(key, *v, "expected at_s:delta_s[,...]");
    std::string why;
    const auto at = inkpanel::sim::parse_real(item.substr(0, colon), 0, kMaxSeconds, why);
    if (!at) kSettings.bad(key, *v, ("at_s " + why).c_str());
    const auto delta = inkpanel::sim::parse_real(item.substr(colon + 1), -kMaxEpochS, kMaxEpochS, why);
    if (!delta) kSettings.bad(key, *v, ("delta_s " + why).c_str());
    jumps.push_back({seconds_to_us(*at), static_cast<std::int64_t>(*delta * 1e6)});
    pos = comma + 1;
  }
  return jumps;
}

enum class Wall { Virtual, Real };

struct Settings {
  LivePanelOptions session;
  bool fail_init = false;
  bool fail_spi_begin = false;
  std::optional<std::uint64_t> limit_us;  // whole run, from bcm2835_init
  std::uint64_t clock_us = 10'000'000;    // clock stage, from the first time() read; 0 = no end
  Wall wall = Wall::Virtual;
  std::optional<double> epoch_s;
  std::vector<Jump> jumps;
  std::uint64_t poll_us = 1000;
  std::string calls;
  std::optional<std::uint64_t> sigterm_at_us;  // virtual time of a SIGTERM to the process
};

Settings read_settings() {
  Settings s;
  s.session.source = "bcm2835";
  s.session.spi_hz = static_cast<std::uint32_t>(kCoreClockHz / BCM2835_SPI_CLOCK_DIVIDER_128);
  kSettings.read_session(s.session);
  s.sigterm_at_us = inkpanel::sim::sigterm_at_us(kSettings);
  if (auto v = kSettings.text("FAIL")) {
    if (*v == "init") {
      s.fail_init = true;
    } else if (*v == "spi_begin") {
      s.fail_spi_begin = true;
    } else {
      kSettings.bad("FAIL", v->c_str(), "expected init or spi_begin");
    }
  }
  if (kSettings.text("LIMIT_S")) s.limit_us = seconds_to_us(kSettings.number("LIMIT_S", 0, 0, kMaxSeconds));
  s.clock_us = seconds_to_us(kSettings.number("CLOCK_S", 10, 0, kMaxSeconds));
  if (auto v = kSettings.text("WALL")) {
    if (*v == "real") {
      s.wall = Wall::Real;
    } else if (*v != "virtual") {
      kSettings.bad("WALL", v->c_str(), "expected virtual or real");
    }
  }
  if (kSettings.text("EPOCH")) s.epoch_s = kSettings.number("EPOCH", 0, 0, kMaxEpochS);
  s.jumps = parse_jumps("JUMPS");
  s.poll_us = static_cast<std::uint64_t>(kSettings.integer("POLL_US", 1000, 1, kMaxPollUs));
  if (auto v = kSettings.text("CALLS")) s.calls = *v;
  return s;
}

std::atomic<int> g_signal{0};

void on_signal(int sig) { g_signal = sig; }

struct Sim {
  Settings settings = read_settings();
  std::unique_ptr<LivePanel> session;
  bool finished = false;
  // bcm2835_init was called: the process is a panel program. A library that
  // reads time() first (fontconfig does) starts the clock, but a process that
  // never opens the library leaves no panel files and keeps its own signal
  // handlers.
  bool init_called = false;
  bool internal = false;  // inside the session's own code: time() is the real clock
  std::FILE *calls = nullptr;

  std::array<std::uint8_t, kGpioCount> fsel{};  // all inputs after power-up
  std::array<std::uint8_t, kGpioCount> pud{};
  bool open = false;  // between bcm2835_init and bcm2835_close
  bool spi_open = false;
  std::uint8_t bit_order = BCM2835_SPI_BIT_ORDER_MSBFIRST;
  std::uint8_t data_mode = BCM2835_SPI_MODE0;
  std::uint16_t divider = 0;  // 65536 until set
  std::uint8_t chip_select = BCM2835_SPI_CS0;
  std::array<std::uint8_t, 3> cs_active{};  // active level per chip select, low

  // The clock stage: from the program's first time() read.
  bool clock_started = false;
  std::uint64_t clock_start_virtual_us = 0;
  std::chrono::steady_clock::time_point clock_start_real;
  std::int64_t wall_start_us = 0;  // wall clock at the first read, microseconds since 1970

  Sim() {
    if (!settings.calls.empty()) {
      if (settings.calls == "-") {
        calls = stdout;
      } else {
        // Made afresh, never through a name someone else planted.
        const int fd = inkpanel::files::create_fresh(settings.calls);
        calls = fd < 0 ? nullptr : fdopen(fd, "w");
        if (calls == nullptr) kSettings.bad("CALLS", settings.calls.c_str(), std::strerror(errno));
      }
    }
  }

  template <typename... Args>
  void log(const char *format, Args... args) {
    if (calls == nullptr) return;
    std::fprintf(calls, "#bcm2835 %llu ", static_cast<unsigned long long>(session ? session->now_us() : 0));
    std::fprintf(calls, format, args...);
    std::fputc('\n', calls);
    // A call log that cannot be written is a run whose record is lost.
    if (calls != stdout && std::fflush(calls) != 0) {
      std::fprintf(stderr, "bcm2835 sim: cannot write the call log %s: %s\n", settings.calls.c_str(),
                   std::strerror(errno));
      std::_Exit(1);
    }
  }

  void start_session() {
    if (session) return;
    internal = true;
    session = std::make_unique<LivePanel>(settings.session);
    internal = false;
    std::atexit([] { end_of_process(); });
  }

  void catch_signals() {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
  }

  // Writes everything once; the summary goes to stderr, stdout stays the
  // program's console. Stopped by a signal, the program's stdout buffer is
  // left as the signal would leave it.
  void finish(const char *why, bool flush_console = true) {
    if (!session || finished || !init_called) return;
    finished = true;
    internal = true;
    if (flush_console) (void)std::fflush(stdout);
    try {
      std::string summary = session->finish();
      std::fprintf(stderr, "bcm2835 sim: %s at %.3f s virtual\n%s", why, session->now_us() / 1e6,
                   summary.c_str());
      if (!summary.empty() && summary.back() != '\n') std::fputc('\n', stderr);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bcm2835 sim: could not write the panel's files: %s\n", e.what());
      (void)std::fflush(stderr);  // nothing left to report a failure to
      std::_Exit(1);
    }
  }

  static void end_of_process();

  // Called whenever virtual time has moved on: ends the run at a limit.
  void check_limits() {
    if (settings.sigterm_at_us && session && session->now_us() >= *settings.sigterm_at_us) {
      settings.sigterm_at_us.reset();
      std::raise(SIGTERM);
    }
    if (int sig = g_signal.load()) {
      finish("stopped by a signal", false);
      inkpanel::sim::end_by_signal(sig);
    }
    if (settings.limit_us && session && session->now_us() >= *settings.limit_us) {
      finish("run limit reached");
      std::exit(0);
    }
    if (clock_started && settings.clock_us != 0 && clock_elapsed_us() >= settings.clock_us) {
      finish("clock stage over");
      std::exit(0);
    }
  }

  // Of a delay of up to max_ms, the whole milliseconds until the next run
  // limit or SIGTERM time falls due (at least 1, at most max_ms).
  unsigned int ms_to_next_deadline(unsigned int max_ms) const {
    return inkpanel::sim::ms_to_deadline(session->now_us(), max_ms,
                                         {settings.limit_us, settings.sigterm_at_us});
  }

  std::uint64_t clock_elapsed_us() const {
    if (settings.wall == Wall::Real) {
      auto d = std::chrono::steady_clock::now() - clock_start_real;
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }
    return session->now_us() - clock_start_virtual_us;
  }

  static std::int64_t real_now_us() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
  }

  // The wall clock the program reads, in whole seconds.
  std::time_t wall_clock() {
    if (!session) start_session();  // time() before bcm2835_init: start the clock anyway
    if (!clock_started) {
      clock_started = true;
      clock_start_virtual_us = session->now_us();
      clock_start_real = std::chrono::steady_clock::now();
      wall_start_us = settings.epoch_s ? static_cast<std::int64_t>(*settings.epoch_s * 1e6) : real_now_us();
    }
    std::int64_t wall_us;
    if (settings.wall == Wall::Real) {
      // A person is watching: the loop runs at the pace of the real clock,
      // and virtual time is pulled along so the trace shows the same pace.
      std::this_thread::sleep_for(std::chrono::microseconds(settings.poll_us));
      std::uint64_t target = clock_start_virtual_us + clock_elapsed_us();
      if (target > session->now_us()) session->advance_us(target - session->now_us());
      wall_us = real_now_us();
    } else {
      std::uint64_t elapsed = clock_elapsed_us();
      wall_us = wall_start_us + static_cast<std::int64_t>(elapsed);
      for (const Jump &j : settings.jumps) {
        if (elapsed >= j.at_us) wall_us += j.delta_us;
      }
      session->advance_us(settings.poll_us);  // one pass of the program's loop
    }
    // Floor division: the second that has begun.
    std::int64_t s = wall_us / 1'000'000;
    if (wall_us < 0 && wall_us % 1'000'000 != 0) --s;
    return static_cast<std::time_t>(s);
  }

  std::uint8_t wire_byte(std::uint8_t value) const {
    if (bit_order == BCM2835_SPI_BIT_ORDER_MSBFIRST) return value;
    // SPI0 shifts MSB first only: LSB first is the byte reversed.
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((value >> i) & 1u) << (7 - i)));
    return r;
  }

  // Microseconds one transfer holds the bus: 8 clocks at core / divider,
  // rounded up, plus 1 us with CE released between bytes.
  std::uint64_t transfer_us() const {
    std::uint64_t div = divider == 0 ? 65536 : divider;
    std::uint64_t ns = 8ull * div * 1'000'000'000ull / kCoreClockHz;
    return (ns + 999) / 1000;
  }

  // The CE0 level between transfers.
  int ce0_idle() const { return cs_active[0] ? 0 : 1; }

  // A pin of the panel driven by the program: the library is open and the
  // pin is an output.
  bool drives(std::uint8_t pin) const {
    return session && open && pin < kGpioCount && fsel[pin] == BCM2835_GPIO_FSEL_OUTP;
  }

  void write_pin(std::uint8_t pin, int level) {
    if (!drives(pin)) return;  // line not driven
    if (pin == kRstPin) session->rst(level);
    if (pin == kDcPin) session->dc(level);
  }

  // One frame of SPI0: the chip select active around len bytes. Returns
  // false when SPI0 does not own its pins (nothing reaches the panel).
  bool frame(const std::uint8_t *out, std::uint8_t *in, std::uint32_t len) {
    if (!spi_open || !open) return false;
    LivePanel &p = *session;
    const bool ce0 = chip_select == BCM2835_SPI_CS0 || chip_select == BCM2835_SPI_CS2;
    if (ce0) p.cs(cs_active[0]);
    for (std::uint32_t i = 0; i < len; ++i) {
      p.spi(wire_byte(out[i]));
      p.advance_us(transfer_us());
      if (in != nullptr) in[i] = 0;  // the panel drives no MISO: the line reads low
    }
    if (ce0) p.cs(ce0_idle());
    p.advance_us(1);
    return true;
  }
};

Sim &sim() {
  static Sim *instance = new Sim();  // never destroyed: the atexit hook uses it
  return *instance;
}

void Sim::end_of_process() { sim().finish("program ended"); }

}  // namespace

extern "C" {

int bcm2835_init(void) {
  Sim &s = sim();
  s.init_called = true;
  if (s.settings.fail_init) {
    s.log("init -> 0");
    return 0;
  }
  s.start_session();
  s.catch_signals();
  s.open = true;
  s.log("init -> 1");
  return 1;
}

int bcm2835_close(void) {
  Sim &s = sim();
  s.log("close -> 1");
  s.open = false;
  s.spi_open = false;
  return 1;
}

void bcm2835_set_debug(uint8_t debug) { sim().log("set_debug %u", debug); }

unsigned int bcm2835_version(void) { return BCM2835_VERSION; }

void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode) {
  Sim &s = sim();
  s.log("gpio_fsel %u %u", pin, mode);
  if (pin < kGpioCount) s.fsel[pin] = mode & BCM2835_GPIO_FSEL_MASK;
}

void bcm2835_gpio_write(uint8_t pin, uint8_t on) {
  Sim &s = sim();
  s.log("gpio_write %u %u", pin, on);
  s.write_pin(pin, on ? 1 : 0);
}

void bcm2835_gpio_set(uint8_t pin) {
  Sim &s = sim();
  s.log("gpio_set %u", pin);
  s.write_pin(pin, 1);
}

void bcm2835_gpio_clr(uint8_t pin) {
  Sim &s = sim();
  s.log("gpio_clr %u", pin);
  s.write_pin(pin, 0);
}

void bcm2835_gpio_set_pud(uint8_t pin, uint8_t pud) {
  Sim &s = sim();
  s.log("gpio_set_pud %u %u", pin, pud);
  if (pin < kGpioCount) s.pud[pin] = pud;  // the panel drives BUSY either way
}

uint8_t bcm2835_gpio_lev(uint8_t pin) {
  Sim &s = sim();
  std::uint8_t level = 0;
  if (s.session && s.open && pin == kBusyPin) level = static_cast<std::uint8_t>(s.session->busy());
  s.log("gpio_lev %u -> %u", pin, level);
  return level;
}

int bcm2835_spi_begin(void) {
  Sim &s = sim();
  if (s.settings.fail_spi_begin || !s.session) {
    s.log("spi_begin -> 0");
    return 0;
  }
  s.spi_open = true;
  s.session->cs(s.ce0_idle());
  s.log("spi_begin -> 1");
  return 1;
}

void bcm2835_spi_end(void) {
  Sim &s = sim();
  s.log("spi_end");
  s.spi_open = false;  // CE0 and SCLK float: the panel sees no more frames
}

void bcm2835_spi_setBitOrder(uint8_t order) {
  Sim &s = sim();
  s.log("spi_setBitOrder %u", order);
  s.bit_order = order;
}

void bcm2835_spi_setDataMode(uint8_t mode) {
  Sim &s = sim();
  s.log("spi_setDataMode %u", mode);
  s.data_mode = mode;
}

void bcm2835_spi_setClockDivider(uint16_t divider) {
  Sim &s = sim();
  s.log("spi_setClockDivider %u", divider);
  s.divider = divider;
}

void bcm2835_spi_set_speed_hz(uint32_t speed_hz) {
  Sim &s = sim();
  s.log("spi_set_speed_hz %u", speed_hz);
  // As the library computes it: core clock / speed, rounded down to even.
  const std::uint64_t divider = speed_hz == 0 ? 0 : kCoreClockHz / speed_hz;
  s.divider = static_cast<std::uint16_t>(divider > 0xFFFF ? 0 : divider & 0xFFFEu);
}

void bcm2835_spi_chipSelect(uint8_t cs) {
  Sim &s = sim();
  s.log("spi_chipSelect %u", cs);
  s.chip_select = cs;
}

void bcm2835_spi_setChipSelectPolarity(uint8_t cs, uint8_t active) {
  Sim &s = sim();
  s.log("spi_setChipSelectPolarity %u %u", cs, active);
  if (cs >= s.cs_active.size()) return;
  const int idle_before = s.ce0_idle();
  s.cs_active[cs] = active ? 1 : 0;
  if (s.spi_open && s.ce0_idle() != idle_before) s.session->cs(s.ce0_idle());
}

uint8_t bcm2835_spi_transfer(uint8_t value) {
  Sim &s = sim();
  s.log("spi_transfer 0x%02X", value);
  std::uint8_t in = 0;
  if (s.frame(&value, &in, 1)) s.check_limits();
  return in;
}

void bcm2835_spi_transfernb(char *tbuf, char *rbuf, uint32_t len) {
  Sim &s = sim();
  s.log("spi_transfernb %u", len);
  if (s.frame(reinterpret_cast<const std::uint8_t *>(tbuf), reinterpret_cast<std::uint8_t *>(rbuf), len))
    s.check_limits();
}

void bcm2835_spi_transfern(char *buf, uint32_t len) {
  Sim &s = sim();
  s.log("spi_transfern %u", len);
  std::uint8_t *bytes = reinterpret_cast<std::uint8_t *>(buf);
  if (s.frame(bytes, bytes, len)) s.check_limits();
}

void bcm2835_spi_writenb(const char *buf, uint32_t len) {
  Sim &s = sim();
  s.log("spi_writenb %u", len);
  if (s.frame(reinterpret_cast<const std::uint8_t *>(buf), nullptr, len)) s.check_limits();
}

void bcm2835_delay(unsigned int millis) {
  Sim &s = sim();
  s.log("delay %u", millis);
  if (!s.session) return;
  // A run limit or a SIGTERM time inside the delay ends the run there, not
  // at the end of a long pause.
  for (unsigned int left = millis;;) {
    const unsigned int step = s.ms_to_next_deadline(left);
    s.session->delay_ms(step);
    s.check_limits();
    left -= step;
    if (left == 0) break;
  }
}

void bcm2835_delayMicroseconds(uint64_t micros) {
  Sim &s = sim();
  s.log("delayMicroseconds %llu", static_cast<unsigned long long>(micros));
  if (!s.session) return;
  s.session->advance_us(micros);
  s.check_limits();
}

// The C library's puts, observed for the program that links this library:
// each console line also goes to the session, stamped with virtual time, for
// report.html. The line reaches stdout as puts writes it.
int puts(const char *text) {
  Sim &s = sim();
  if (s.session && !s.internal) {
    s.session->console(text);
    s.session->console("\n");
  }
  if (std::fputs(text, stdout) == EOF || std::fputc('\n', stdout) == EOF) return EOF;
  return 1;
}

// The wall clock of the C library, replaced for the program that links this
// library: its clock stage reads the simulated clock. The program's sources
// are the same as on the Pi.
time_t time(time_t *out) noexcept {
  Sim &s = sim();
  if (s.internal) {
    time_t now = static_cast<time_t>(Sim::real_now_us() / 1'000'000);
    if (out != nullptr) *out = now;
    return now;
  }
  s.check_limits();
  time_t now = s.wall_clock();
  s.log("time -> %lld", static_cast<long long>(now));
  if (out != nullptr) *out = now;
  return now;
}

}  // extern "C"
