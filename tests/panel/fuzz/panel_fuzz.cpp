// libFuzzer target: arbitrary wire event streams into the controller model,
// then the log and the VCD trace of what it made of them. Inputs starting
// with "inkpanel-wire" are parsed as event files instead.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/panel/panel.h"
#include "sim/panel/trace.h"
#include "sim/wire/wire.h"

namespace panel = inkpanel::panel;
namespace wire = inkpanel::wire;

namespace {

// Time steps a record can take, from none to past a full refresh.
constexpr std::uint64_t kSteps[8] = {0, 0, 1, 16, 1'000, 10'000, 300'000, 2'500'000};

// Kinds by the low 3 bits of a record's first byte: SPI bytes weigh most.
constexpr wire::Kind kKinds[8] = {wire::Kind::Rst, wire::Kind::Dc, wire::Kind::Spi,  wire::Kind::Spi,
                                  wire::Kind::Spi, wire::Kind::Cs, wire::Kind::Busy, wire::Kind::Delay};

void exercise(const wire::Recording &r, const panel::Timing &timing) {
  panel::Panel p = panel::replay(r, timing);
  std::ostringstream log, vcd;
  panel::write_log(log, p);
  if (r.events.size() < 4096) panel::write_vcd(vcd, r, p);
  (void)p.visible_ram();
  (void)p.busy(r.events.empty() ? 0 : r.events.back().t_us / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string kMagic = "inkpanel-wire";
  if (size >= kMagic.size() && std::string(reinterpret_cast<const char *>(data), kMagic.size()) == kMagic) {
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    try {
      exercise(wire::read(in), panel::Timing{});
    } catch (const std::runtime_error &) {
    }
    return 0;
  }
  if (size < 3) return 0;
  // First three bytes: timing and a stuck BUSY line.
  panel::Timing timing;
  timing.power_on_us = data[0] * 1000u;
  timing.full_us = data[1] * 20'000u;
  timing.partial_us = (data[2] & 0x7F) * 5'000u;
  wire::Recording r;
  r.header.busy_stuck = data[2] & 0x80;
  r.header.spi_hz = 100'000u + data[0] * 40'000u;
  std::uint64_t t = 0;
  for (std::size_t i = 3; i + 1 < size; i += 2) {
    const std::uint8_t a = data[i], v = data[i + 1];
    t += kSteps[(a >> 3) & 7];
    wire::Event e{t, kKinds[a & 7], v};
    if (e.kind == wire::Kind::Rst || e.kind == wire::Kind::Dc || e.kind == wire::Kind::Cs ||
        e.kind == wire::Kind::Busy)
      e.value = v & 1;
    // A record with the top bit set replays the model a step back in time.
    if ((a & 0xC0) == 0xC0 && t > 0) e.t_us = t - 1;
    r.events.push_back(e);
  }
  exercise(r, timing);
  return 0;
}
