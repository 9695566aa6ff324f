/*
 * Joins the port and SPI models to the panel session through callbacks set in the constructor.
 * Port changes lead to lines_update(), bytes to spi_byte() and BUSY reads to busy(). Line levels,
 * bytes and sampled BUSY reads first bring the session up to their time, then go into events_, so
 * both follow one clock. The callbacks hold this, so the object must stay in place as long as they
 * can be called.
 */
#include "sim/vboard/wiring.h"

#include <algorithm>

namespace inkpanel::vboard {

namespace {
constexpr int kPortA = 0, kPortB = 1, kPortC = 2;
constexpr int kBusyPin = 8;                    // PA8 in
constexpr int kRstPort = kPortA, kRstPin = 9;  // PA9 out
constexpr int kDcPort = kPortC, kDcPin = 7;    // PC7 out
constexpr int kCsPort = kPortB, kCsPin = 6;    // PB6 out
constexpr int kUsartTxPin = 2;                 // PA2: TX idles high
}  // namespace

PanelWiring::PanelWiring(Scheduler &clock, Warnings &warnings, panel::LivePanel &session,
                         std::array<GpioPort *, 4> ports, Spi1 &spi)
    : clock_(clock), warn_(warnings), session_(session), ports_(ports), spi_(spi) {
  GpioPort &a = *ports_[kPortA];
  a.external = [this](int pin, bool sample) { return busy(pin, sample); };
  a.af_level = [](int pin) { return pin == kUsartTxPin ? 1 : 0; };  // SCK and MOSI idle low
  for (int p : {kPortA, kPortB, kPortC}) ports_[p]->on_change.push_back([this] { lines_update(); });
  spi.on_byte = [this](std::uint64_t t_ps, std::uint8_t b) { spi_byte(t_ps, b); };
}

void PanelWiring::sync() {
  const std::uint64_t t = clock_.now_us();
  if (t > session_.now_us()) session_.advance_us(t - session_.now_us());
}

void PanelWiring::record(wire::Kind kind, std::uint32_t value) {
  sync();
  events_.push_back({session_.now_us(), kind, value});
}

int PanelWiring::busy(int pin, bool sample) {
  if (pin != kBusyPin) return -1;
  // A look without sampling neither advances the session nor adds an event, so it leaves the
  // record unchanged.
  if (!sample) return session_.panel().busy(clock_.now_us());
  sync();
  const int lvl = session_.busy();
  events_.push_back({session_.now_us(), wire::Kind::Busy, std::uint32_t(lvl)});
  return lvl;
}

void PanelWiring::spi_byte(std::uint64_t t_ps, std::uint8_t b) {
  // Rounded down to whole microseconds, but never behind the session: a byte starting at 5.7 us is
  // recorded at 5, or at 6 if the session is already there.
  const std::uint64_t t_us = std::max<std::uint64_t>(t_ps / kPsPerUs, session_.now_us());
  if (t_us > session_.now_us()) session_.advance_us(t_us - session_.now_us());
  events_.push_back({session_.now_us(), wire::Kind::Spi, b});
  session_.spi(b);
}

// After any change of a port's configuration or latch: the panel lines
// whose driven level changed.
void PanelWiring::lines_update() {
  struct Line {
    int &level;
    int port, pin;
    wire::Kind kind;
    const char *name;
  };
  Line lines[] = {{rst_, kRstPort, kRstPin, wire::Kind::Rst, "RST"},
                  {dc_, kDcPort, kDcPin, wire::Kind::Dc, "DC"},
                  {cs_, kCsPort, kCsPin, wire::Kind::Cs, "CS"}};
  for (auto &l : lines) {
    const int lvl = ports_[l.port]->driven(l.pin);
    // The callback comes for a change on any pin of the three ports; comparing with the stored
    // level lets only real changes of these lines through.
    if (lvl == l.level) continue;
    if (lvl < 0) {
      warn_.add(std::string(l.name) + " line released (pin no longer a push-pull output)");
      // The panel is not told of a release. Storing -1 makes the next driven level count as a
      // change, even if it equals the last one.
      l.level = lvl;
      continue;
    }
    if (spi_.on_wire()) warn_.add(std::string(l.name) + " changed while a byte was on the SPI wire");
    l.level = lvl;
    // record() also syncs, so it must come before the session takes the new level.
    record(l.kind, std::uint32_t(lvl));
    switch (l.kind) {
      case wire::Kind::Rst:
        session_.rst(lvl);
        break;
      case wire::Kind::Dc:
        session_.dc(lvl);
        break;
      default:
        session_.cs(lvl);
        break;
    }
  }
}

}  // namespace inkpanel::vboard
