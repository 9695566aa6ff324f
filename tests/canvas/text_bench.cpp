// Benchmark, not a test: the cost of filling the panel with text on the
// virtual board (STM32/examples/text_bench), in core cycles of the cycle
// model (72 MHz, flash wait states, prefetch) and in virtual time:
//   - the canvas's text path drawing 7 lines of 31 characters in font1608
//     (the library's own glyphs) and in DejaVu Sans 12, against the
//     library's Dis_Char copying the same glyphs into its staging buffer;
//   - to the panel: the canvas drawn and shown with one full update, against
//     Dis_String line by line (one partial refresh a line).
// Usage: text_bench [inkpanel_text_bench_fw.elf]
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/vboard/board.h"

namespace {

namespace vb = inkpanel::vboard;

struct Cost {
  unsigned long long cycles = 0;
  double ms = 0;
};

}  // namespace

int main(int argc, char **argv) {
  const std::string elf = argc > 1 ? argv[1] : TEXT_BENCH_ELF;
  if (!std::filesystem::exists(elf)) {
    std::printf("text_bench: %s not built (cmake --preset stm32 && cmake --build --preset stm32)\n",
                elf.c_str());
    return 1;
  }
  try {
    const vb::ElfImage image = vb::read_elf(elf);
    vb::BoardOptions o;
    o.panel.source = "vboard";
    o.panel.out_dir = OUT_DIR "/text-bench";
    vb::Machine board(image, o);
    auto addr = [&](const char *name) {
      const auto s = image.symbol(name);
      if (!s) throw std::runtime_error(std::string(name) + " not in the image");
      return s->value;
    };
    board.set_breakpoint(addr("bench_ready"));
    const vb::RunResult r = board.run();
    if (r.reason != vb::StopReason::Breakpoint)
      throw std::runtime_error("did not reach bench_ready: " + r.detail);
    auto call = [&](const char *name) {
      const unsigned long long c0 = board.cycles();
      const vb::Machine::CallResult cr = board.call(addr(name), {});
      if (cr.stop.reason != vb::StopReason::Breakpoint)
        throw std::runtime_error(std::string(name) + " did not return: " + cr.stop.detail);
      return Cost{board.cycles() - c0, double(cr.elapsed_ps) / 1e9};
    };
    const Cost dis_char = call("bench_dis_char");
    const Cost canvas_dejavu = call("bench_canvas_text_dejavu");
    const Cost canvas = call("bench_canvas_text");
    const Cost show = call("bench_show");
    const Cost init = call("bench_part_init");
    const Cost dis_string = call("bench_dis_string");
    const unsigned hz = board.clocks().hclk_hz;
    std::printf(
        "text_bench: 7 lines of \"The quick brown fox jumps over \" (217 characters) on the virtual board, "
        "%u MHz\n",
        hz / 1000000);
    std::printf("  drawing only:\n");
    std::printf("    canvas text, font1608        %10llu cycles  %8.2f ms\n", canvas.cycles, canvas.ms);
    std::printf("    canvas text, dejavu_sans_12  %10llu cycles  %8.2f ms\n", canvas_dejavu.cycles,
                canvas_dejavu.ms);
    std::printf("    Dis_Char x 217 (staging)     %10llu cycles  %8.2f ms   canvas/Dis_Char = %.1fx\n",
                dis_char.cycles, dis_char.ms, double(canvas.cycles) / double(dis_char.cycles));
    std::printf("  to the panel:\n");
    std::printf("    canvas text + full update    %10llu cycles  %8.2f ms virtual\n",
                canvas.cycles + show.cycles, canvas.ms + show.ms);
    std::printf(
        "    Dis_String x 7 (7 partial)   %10llu cycles  %8.2f ms virtual (after EPD_init_Part: %.2f ms)\n",
        dis_string.cycles, dis_string.ms, init.ms);
  } catch (const std::exception &e) {
    std::printf("text_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
