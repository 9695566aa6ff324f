// inkpanel-vboard: runs a firmware image for the STM32F103xB board on the
// virtual board and writes what the panel showed (event file, pictures,
// trace, decoded log) and the console into an output folder.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "sim/vboard/board.h"
#include "util/out_file.h"

namespace {
volatile std::sig_atomic_t g_signal = 0;
// A signal asks the board to stop and write its outputs. Repeats change
// nothing (timeout(1) signals the child and then its process group).
extern "C" void on_signal(int sig) { g_signal = sig; }

// The program; main() adds the last catch around it.
int run(int argc, char **argv) {
  using namespace inkpanel;
  CLI::App app{"Runs an STM32F103xB firmware image on the virtual board with the virtual panel on SPI1."};
  std::string elf_path;
  vboard::BoardOptions opt;
  opt.panel.source = "vboard";
  opt.panel.out_dir = "vboard-out";
  bool console_stdout = false;
  std::string console_file;
  app.add_option("elf", elf_path, "Firmware image (ELF), e.g. build/stm32/STM32/inkpanel_fw.elf")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("-o,--out", opt.panel.out_dir, "Output folder (created if missing)")->capture_default_str();
  app.add_option("--limit-ms", opt.run_limit_ms, "Stop after this much virtual time, in ms")
      ->capture_default_str()
      ->check(CLI::Range(std::uint64_t(0), vboard::kMaxRunLimitMs));
  app.add_option("--wall-limit-s", opt.wall_limit_s, "Stop after this much wall-clock time, in s (0: none)")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string &text) -> std::string {
            const double v = std::strtod(text.c_str(), nullptr);
            return std::isfinite(v) && v >= 0 && v <= 1e7 ? "" : "not a number of seconds from 0 to 1e7";
          },
          "SECONDS"));
  app.add_option("--idle-ms", opt.idle_stop_ms, "Stop once the core spins unchanged this long, in virtual ms")
      ->capture_default_str();
  app.add_flag("--hse-never-ready", opt.hse_never_ready, "The HSE crystal never starts (HSERDY stays 0)");
  app.add_option("--hse-startup-us", opt.hse_startup_us, "Start-up time of the HSE crystal, in us")
      ->capture_default_str()
      ->check(CLI::Range(0u, 1'000'000u));
  app.add_option("--hse-fail-ms", opt.hse_fail_ms, "The HSE crystal stops at this virtual time, in ms")
      ->check(CLI::Range(std::uint64_t(1), vboard::kMaxRunLimitMs));
  app.add_flag("--one-cycle-per-instruction", opt.one_cycle_per_instruction,
               "Count every instruction as one cycle (no flash wait states, no bus waits)");
  app.add_flag("--busy-stuck", opt.panel.busy_stuck, "The panel's BUSY line reads high for the whole run");
  app.add_option("--busy-power-on-us", opt.panel.timing.power_on_us, "BUSY time of a power-on request, in us")
      ->capture_default_str();
  app.add_option("--busy-full-us", opt.panel.timing.full_us, "BUSY time of a full refresh, in us")
      ->capture_default_str();
  app.add_option("--busy-partial-us", opt.panel.timing.partial_us, "BUSY time of a partial refresh, in us")
      ->capture_default_str();
  app.add_option("--png-scale", opt.panel.png_scale, "Scale of the pictures")->capture_default_str();
  app.add_flag("--console", console_stdout, "Copy the console to standard output as it arrives");
  app.add_option("--console-file", console_file, "Also write the console to this file");
  CLI11_PARSE(app, argc, argv);

  try {
    if (console_stdout) opt.console_echo = &std::cout;
    const auto image = vboard::read_elf(elf_path);
    opt.stop_request = &g_signal;
    vboard::Machine board(image, opt);
    // Ctrl-C or a kill ends the run at the next block; what was seen so far
    // is written as after any other stop.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const auto wall0 = std::chrono::steady_clock::now();
    const auto result = board.run();
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::string summary = board.finish();
    if (!console_file.empty()) {
      inkpanel::files::OutFile out(console_file);
      out.stream() << board.console();
      out.commit();
    }
    std::ostream &log = console_stdout ? std::cerr : std::cout;
    log << "stopped: " << vboard::stop_reason_name(result.reason) << " (" << result.detail << ")";
    if (auto s = image.symbol_at(result.pc)) log << " in " << s->name;
    log << "\nvirtual time: " << board.now_us() / 1000.0 << " ms, " << board.instructions()
        << " instructions, " << board.cycles() << " cycles, " << board.systicks() << " SysTicks; wall time "
        << wall_s << " s\n";
    for (const auto &w : board.warnings()) log << "warning at " << w.t_us << " us: " << w.text << "\n";
    log << summary;
    switch (result.reason) {
      case vboard::StopReason::Fault:
      case vboard::StopReason::ClockStopped:
        return 2;
      case vboard::StopReason::Interrupted:
        return 128 + int(g_signal);
      default:
        return 0;
    }
  } catch (const std::exception &e) {
    std::cerr << "inkpanel-vboard: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

// Nothing leaves main: a failure outside the run's own catch (setting up the
// options, memory) ends it with status 1, as other errors do.
int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "inkpanel-vboard: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "inkpanel-vboard: unexpected failure\n");
  }
  return 1;
}
