// Figures of the firmware on the virtual board, printed for a person:
//   - panel bytes per second during the first 4000-byte RAM write, in
//     virtual time, against the SPI wire limit;
//   - wall time of the whole demo against its virtual duration;
// each with the cycle model (flash wait states, prefetch buffer, bus waits)
// and with every instruction counted as one cycle, to show what the model
// changes.
// Usage: vboard_report [firmware.elf]
#include <chrono>
#include <cstdio>
#include <iostream>

#include "sim/vboard/board.h"
#include "tests/vboard/fw_run.h"

namespace {

namespace vb = inkpanel::vboard;
using inkpanel::wire::Kind;

void report(const vb::ElfImage &image, bool one_cycle) {
  auto opt = vb::testing::firmware_options(one_cycle ? "vboard-report-one-cycle" : "vboard-report-out");
  opt.one_cycle_per_instruction = one_cycle;
  vb::Machine board(image, opt);
  const auto wall0 = std::chrono::steady_clock::now();
  const auto result = board.run();
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double virtual_s = double(board.now_ps()) / 1e12;
  std::printf("%s\n", one_cycle ? "one cycle per instruction (no wait states, no bus waits):"
                                : "cycle model (flash wait states, prefetch buffer, APB waits):");
  std::printf("  run ended: %s (%s)\n", vb::stop_reason_name(result.reason), result.detail.c_str());
  std::printf(
      "  demo: %.3f s virtual, %.3f s wall, wall/virtual = %.5f (this machine runs it %.0fx faster\n"
      "        than the board would)\n",
      virtual_s, wall_s, wall_s / virtual_s, virtual_s / wall_s);
  std::printf(
      "        %llu instructions, %llu cycles (%.2f cycles an instruction), %llu SysTick interrupts\n",
      static_cast<unsigned long long>(board.instructions()), static_cast<unsigned long long>(board.cycles()),
      double(board.cycles()) / double(board.instructions()),
      static_cast<unsigned long long>(board.systicks()));

  // First RAM write (0x24) followed by at least 4000 data bytes.
  const auto &ev = board.events();
  int dc = -1;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].kind == Kind::Dc) dc = int(ev[i].value);
    if (ev[i].kind != Kind::Spi || dc != 0 || ev[i].value != 0x24) continue;
    std::vector<std::uint64_t> t;
    int d = dc;
    for (std::size_t k = i + 1; k < ev.size(); ++k) {
      if (ev[k].kind == Kind::Dc) d = int(ev[k].value);
      if (ev[k].kind == Kind::Spi && d == 1) t.push_back(ev[k].t_us);
      if (ev[k].kind == Kind::Spi && d == 0) break;
    }
    if (t.size() < 4000) continue;
    const double span_s = double(t[3999] - t[0]) / 1e6;
    const double rate = 3999.0 / span_s;
    std::printf("  RAM write of 4000 bytes: %.1f ms from first to last byte, %.0f bytes/s, %.2f us a byte\n",
                span_s * 1e3, rate, span_s * 1e6 / 3999.0);
    std::printf(
        "        = %.1f %% of half the SPI wire rate (31,250 B/s); = %.1f %% of the SPI wire rate\n"
        "          (62,500 B/s: 8 bits at 500 kHz, 16 us a byte, no gap between bytes)\n",
        100.0 * rate / 31250.0, 100.0 * rate / 62500.0);
    break;
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : vb::testing::firmware_path();
  try {
    const auto image = vb::read_elf(path);
    std::printf("firmware: %s\n", path.c_str());
    report(image, false);
    report(image, true);
    return 0;
  } catch (const std::exception &e) {
    std::cerr << "vboard_report: " << e.what() << "\n";
    return 1;
  }
}
