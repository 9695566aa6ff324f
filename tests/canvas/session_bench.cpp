// Benchmark of the panel session (not a test): on the virtual panel at its
// default timing, with 4 us of wire time a byte (SPI at 2 MHz), the latency
// from the call to "the panel shows it" and to the call's return, and the
// bytes on the wire, for a full update and for a partial update of a 16 x 16
// change; side by side with the display library's Dis_full_pic and
// EPD_Dis_Part (its fixed 500 ms pause); then a clock's updates against the
// panel's limit (busy + wire). Prints the figures and nothing else; exits 1
// when ShowReport disagrees with the wire.
//   session_bench
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "inkpanel/session.h"
#include "tests/panel/recpanel.h"

namespace panel = inkpanel::panel;
namespace rb = inkpanel::recboard;
namespace recpanel = inkpanel::recpanel;
using inkpanel::Canvas;
using inkpanel::Error;
using inkpanel::Session;
using inkpanel::Update;

namespace {

constexpr std::uint32_t kByteUs = 4;  // 8 bits at 2 MHz

struct Figures {
  double shows_ms = 0;    // call to the end of the refresh
  double returns_ms = 0;  // call to its return
  std::size_t bytes = 0;  // SPI bytes the call sent
  double busy_ms = 0;     // the controller's own busy time for the refresh
};

struct Mark {
  std::uint64_t t0;
  std::size_t events;
  std::size_t frames;
};

Mark mark() { return {rb::board().now_us, rb::board().events.size(), recpanel::settle().frames().size()}; }

Figures measure(const Mark &m, double busy_ms) {
  Figures f;
  f.returns_ms = (rb::board().now_us - m.t0) / 1000.0;
  const auto &ev = rb::board().events;
  for (std::size_t i = m.events; i < ev.size(); ++i) f.bytes += ev[i].kind == inkpanel::wire::Kind::Spi;
  // A refresh the call started may still run when it returns (the library's full update).
  panel::Panel done = recpanel::finished();
  if (done.frames().size() > m.frames) f.shows_ms = (done.frames()[m.frames].t_us - m.t0) / 1000.0;
  f.busy_ms = busy_ms;
  return f;
}

void print(const char *what, const Figures &f) {
  const double wire_ms = f.bytes * kByteUs / 1000.0;
  double overhead = f.returns_ms - f.busy_ms - wire_ms;
  if (overhead > -0.05 && overhead < 0.05) overhead = 0;  // no "-0.0" from rounding
  std::printf("  %-52s %9.1f %9.1f %7zu %9.1f %9.1f\n", what, f.shows_ms, f.returns_ms, f.bytes, wire_ms,
              overhead);
}

void attach() {
  recpanel::attach();
  rb::board().spi_byte_us = kByteUs;
}

Canvas square(int x, int y) {
  Canvas c;
  c.fill_rect(x, y, 16, 16);
  return c;
}

// One update of a panel that is up: its bytes, when the panel showed it, and
// its limit, the controller's busy time for the refresh it ran (read from the
// 0x22 sequence on the wire), with the power-on a partial refresh needs right
// after a full one (0xC7 ends with the booster off), plus the wire time of
// its bytes.
struct Step {
  std::size_t bytes = 0;
  double shows_ms = 0, returns_ms = 0, busy_ms = 0, wire_ms = 0;
  bool report_agrees = false;  // ShowReport's bytes and virtual time are the wire's and the clock's
  double excess() const { return returns_ms - busy_ms - wire_ms; }
};

Step clock_step(Session &s, const Canvas &c, Update mode, bool booster_off) {
  const panel::Timing timing;
  const Mark m = mark();
  if (s.show(c, mode) != Error::Ok) std::exit(1);
  Step st;
  const auto &ev = rb::board().events;
  std::vector<std::uint8_t> commands;
  for (std::size_t i = m.events; i < ev.size(); ++i) {
    if (ev[i].kind != inkpanel::wire::Kind::Spi) continue;
    ++st.bytes;
    commands.push_back(static_cast<std::uint8_t>(ev[i].value));
  }
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    if (commands[i] != 0x22) continue;
    if (commands[i + 1] == 0xC7) st.busy_ms += timing.full_us / 1000.0;
    if (commands[i + 1] == 0x04)
      st.busy_ms += (booster_off ? timing.power_on_us + timing.partial_us : timing.partial_us) / 1000.0;
  }
  st.wire_ms = st.bytes * kByteUs / 1000.0;
  st.returns_ms = (rb::board().now_us - m.t0) / 1000.0;
  const panel::Panel &p = recpanel::settle();
  if (p.frames().size() > m.frames) st.shows_ms = (p.frames()[m.frames].t_us - m.t0) / 1000.0;
  const inkpanel::ShowReport &r = s.last_report();
  st.report_agrees = r.bytes == st.bytes && r.virtual_us == rb::board().now_us - m.t0;
  return st;
}

void print_step(const char *what, const Step &st) {
  double excess = st.excess();
  if (excess > -0.05 && excess < 0.05) excess = 0;  // no "-0.0" from rounding
  std::printf("  %-40s %7zu %9.1f %9.1f %9.1f %9.1f %8.1f\n", what, st.bytes, st.shows_ms, st.returns_ms,
              st.busy_ms + st.wire_ms, st.busy_ms, excess);
}

// A clock on the panel: Auto updates of a 16 x 16 digit, a full refresh
// after every 10 partial ones. Prints one line per kind of update and the
// worst excess over the limit among them all.
bool clock_table() {
  attach();
  inkpanel::SessionOptions o;
  o.spi_hz = 8'000'000 / kByteUs;
  Session s(o);
  s.show(Canvas(), Update::Full);
  Step after_partial, after_full, full_up, full_after_partial;
  double worst = 0;
  int updates = 0, agree = 0;
  bool last_full = true;
  for (int minute = 0; minute < 33; ++minute) {
    // The digit's 16 x 16 cell changes every minute: on, off, on, ...
    const Canvas c = minute % 2 == 0 ? square(100, 16) : Canvas();
    const Step st = clock_step(s, c, Update::Auto, last_full);
    const bool full = s.last_report().done == Update::Full;
    if (full)
      full_after_partial = st;
    else if (last_full)
      after_full = st;
    else
      after_partial = st;
    last_full = full;
    worst = st.excess() > worst ? st.excess() : worst;
    ++updates;
    agree += st.report_agrees;
  }
  // A full refresh of a panel that is up on the full waveform.
  s.show(square(60, 60), Update::Full);
  full_up = clock_step(s, square(100, 40), Update::Full, true);
  worst = full_up.excess() > worst ? full_up.excess() : worst;
  ++updates;
  agree += full_up.report_agrees;

  std::printf(
      "\nupdates of a panel that is up (a clock: Auto, a full refresh after every 10 partial ones)\n");
  std::printf("  %-40s %7s %9s %9s %9s %9s %8s\n", "", "bytes", "shows ms", "returns", "limit ms", "busy ms",
              "excess");
  print_step("partial 16x16 after a partial", after_partial);
  print_step("partial 16x16 right after a full", after_full);
  print_step("full, panel up on the full waveform", full_up);
  print_step("full right after a partial", full_after_partial);
  std::printf("  worst excess over %d updates: %.1f ms (goal: at most 5 ms)\n", updates, worst);
  std::printf("  ShowReport bytes and virtual time equal the wire's on %d of %d updates\n", agree, updates);
  std::printf(
      "limit = busy + wire: the refresh's busy time (full %.0f ms, partial %.0f ms, right after a full\n"
      "  one with the %.0f ms power-on before it) and %u us a byte of everything sent; excess = returns - "
      "limit\n",
      panel::Timing{}.full_us / 1000.0, panel::Timing{}.partial_us / 1000.0,
      panel::Timing{}.power_on_us / 1000.0, kByteUs);
  return agree == updates;
}

}  // namespace

int main() {
  const panel::Timing timing;
  const double full_busy = timing.full_us / 1000.0, partial_busy = timing.partial_us / 1000.0;
  std::printf("virtual panel: full refresh %.0f ms, partial %.0f ms; wire %u us a byte\n", full_busy,
              partial_busy, kByteUs);
  std::printf("  %-52s %9s %9s %7s %9s %9s\n", "", "shows ms", "returns", "bytes", "wire ms", "overhead");

  // Session, full update: ready with the full waveform (after a first full update).
  attach();
  {
    Session s;
    s.show(Canvas(), Update::Full);
    const Mark m = mark();
    if (s.show(square(100, 40), Update::Full) != Error::Ok) return 1;
    print("session show(Full)", measure(m, full_busy));
  }
  // Library, full update: Dis_full_pic after EPD_init_Full and its power-on.
  attach();
  {
    EPD_init_Full();
    driver_delay_xms(100);
    const Canvas c = square(100, 40);
    const Mark m = mark();
    Dis_full_pic(c.ram_image());
    Figures f = measure(m, full_busy);
    print("library Dis_full_pic (returns before the end)", f);
  }

  // Partial 16 x 16 change, on X byte boundaries (panel X 16..31) and across three X bytes (20..35).
  for (int y : {16, 20}) {
    attach();
    Figures session_f;
    {
      Session s;
      s.show(Canvas(), Update::Full);
      s.show(square(200, 100), Update::Partial);  // ready with the partial waveform
      Canvas c = square(200, 100);
      c.fill_rect(100, y, 16, 16);
      const Mark m = mark();
      if (s.show(c, Update::Partial) != Error::Ok) return 1;
      session_f = measure(m, partial_busy);
    }
    char label[64];
    std::snprintf(label, sizeof label, "session show(Partial) 16x16 at panel X %d", y);
    print(label, session_f);

    if (y % 8 != 0) continue;  // the library sizes unaligned windows by xEnd - xStart: one byte a line short
    attach();
    EPD_init_Part();
    driver_delay_xms(100);
    const Canvas c = square(100, y);
    // The same window as the library takes it: panel X y..y+15, lines 134..149 (canvas x 100..115).
    std::vector<unsigned char> window;
    for (int row = 100; row < 116; ++row)
      for (int xb = y / 8; xb <= (y + 15) / 8; ++xb) window.push_back(c.ram_image()[row * 16 + xb]);
    const Mark m = mark();
    EPD_Dis_Part(static_cast<unsigned char>(y), static_cast<unsigned char>(y + 15), 134, 149, window.data(),
                 1);
    std::snprintf(label, sizeof label, "library EPD_Dis_Part 16x16 at panel X %d", y);
    print(label, measure(m, partial_busy));
  }

  // From cold and after deep sleep: the wake-up is part of the latency.
  attach();
  {
    Session s;
    const Mark m = mark();
    if (s.show(square(100, 40), Update::Full) != Error::Ok) return 1;
    print("session show(Full) from cold (reset, power-on)", measure(m, full_busy));
    s.sleep();
    Canvas c = square(100, 40);
    c.fill_rect(100, 16, 16, 16);
    const Mark m2 = mark();
    if (s.show(c, Update::Partial) != Error::Ok) return 1;
    print("session show(Partial) 16x16 after sleep (wake, RAM)", measure(m2, partial_busy));
  }

  // A full-screen write for scale: the bytes of the library's full update.
  attach();
  EPD_init_Full();
  driver_delay_xms(100);
  Mark m = mark();
  Dis_full_pic(Canvas().ram_image());
  const std::size_t full_bytes = measure(m, full_busy).bytes;
  attach();
  std::size_t small = 0;
  {
    Session s;
    s.show(Canvas(), Update::Full);
    s.show(square(200, 100), Update::Partial);
    Canvas c = square(200, 100);
    c.fill_rect(100, 16, 16, 16);
    m = mark();
    s.show(c, Update::Partial);
    small = measure(m, partial_busy).bytes;
  }
  // The library's full-screen partial update (Dis_Clear_part's write): the screen twice.
  attach();
  EPD_init_Part();
  driver_delay_xms(100);
  m = mark();
  EPD_Dis_Part(0, 121, 0, 249, Canvas().ram_image(), 1);
  const std::size_t full_partial_bytes = measure(m, partial_busy).bytes;
  std::printf("bytes of a 16x16 change (session partial): %zu\n", small);
  std::printf("  %.1f x fewer than a full-screen write (%zu, Dis_full_pic)\n",
              static_cast<double>(full_bytes) / small, full_bytes);
  std::printf("  %.1f x fewer than a full-screen partial write (%zu, EPD_Dis_Part: the screen twice)\n",
              static_cast<double>(full_partial_bytes) / small, full_partial_bytes);
  std::printf("memory: Canvas %zu bytes, Session %zu bytes (the shown copy inside)\n", sizeof(Canvas),
              sizeof(Session));
  std::printf("overhead = returns - controller busy - wire time; \"shows\" is the end of the refresh\n");
  return clock_table() ? 0 : 1;
}
