// Virtual STM32F103xB board: runs an unmodified firmware image on the
// Unicorn engine (Cortex-M3) and models the peripherals the firmware uses,
// one model each on a bus (bus.h, the map in board.cpp), from RM0008: RCC,
// FLASH ACR, GPIO A to D, AFIO, SPI1, USART2, and from the ARMv7-M
// architecture SysTick, NVIC and SCB. SPI1 feeds the virtual panel
// (sim/panel/session.h) with the DC, RST and CS levels of the GPIO model;
// the panel's BUSY drives PA8 (wiring.h). USART2 is the console.
//
// Virtual time comes from the cycles of the executed code at the configured
// SYSCLK, flash wait states and prefetch buffer included (cycles.h). Loops
// that poll memory with unchanged registers are skipped ahead to the next
// thing due on the board's clock (scheduler.h): a SysTick, the end of a byte
// on SPI1 or USART2, an oscillator that has started.
#pragma once

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/vboard/elf32.h"
#include "sim/panel/live_panel.h"
#include "sim/wire/wire.h"

namespace inkpanel::vboard {

struct BoardOptions {
  std::uint64_t run_limit_ms = 600'000;    // virtual time after which run() stops
  std::uint32_t idle_stop_ms = 100;        // stop once the core spins unchanged this long
  double wall_limit_s = 0;                 // stop after this much wall-clock time (0: none)
  bool hse_never_ready = false;            // crystal absent: HSERDY never sets
  std::uint32_t hse_startup_us = 2'000;    // crystal start-up time before HSERDY
  std::uint64_t hse_fail_ms = 0;           // the crystal stops at this virtual time (0: never)
  bool one_cycle_per_instruction = false;  // no cycle model: every instruction one cycle
  std::uint32_t afio_mapr_at_reset = 0;    // remap bits left by a boot loader (reset value 0)
  panel::LivePanelOptions panel;           // output folder, BUSY timings, stuck BUSY
  std::ostream *console_echo = nullptr;    // gets each console byte as it goes out
  // Set (to the signal number) by a signal handler: run() stops at the next
  // block with StopReason::Interrupted.
  const volatile std::sig_atomic_t *stop_request = nullptr;
};

// The largest --limit-ms whose picoseconds fit the virtual clock.
constexpr std::uint64_t kMaxRunLimitMs = UINT64_MAX / 1'000'000'000ull;

enum class StopReason {
  RunLimit,      // the virtual run limit was reached
  Idle,          // the core spins in a loop that nothing will ever change
  Breakpoint,    // reached an address set with set_breakpoint()
  Fault,         // the engine could not go on (bad access, core exception)
  ClockStopped,  // the system clock stopped (HSE failed without the clock security system)
  WallLimit,     // the wall-clock limit was reached
  Interrupted,   // stop_request was set (SIGINT, SIGTERM)
};
const char *stop_reason_name(StopReason r);

struct RunResult {
  StopReason reason = StopReason::Fault;
  std::uint32_t pc = 0;
  bool in_handler = false;  // the core was in an exception handler
  std::string detail;
};

struct ConsoleByte {
  std::uint64_t t_us = 0;  // start of the character on the TX pin
  std::uint8_t value = 0;
};

// One write to the private peripheral bus (SysTick, NVIC, SCB), as seen.
struct PpbWrite {
  std::uint32_t addr = 0;   // word address
  std::uint32_t value = 0;  // bytes in their lanes
  std::uint32_t mask = 0;   // which bytes were written
};

struct BoardWarning {
  std::uint64_t t_us = 0;
  std::string text;
};

// Read-only view of the clock tree as the RCC model holds it.
struct Clocks {
  std::uint32_t sysclk_hz = 0, hclk_hz = 0, pclk1_hz = 0, pclk2_hz = 0;
};

// The virtual STM32F103 board as one machine: core, bus, peripherals and
// the panel on its pins, running a firmware image. (A "Board" elsewhere is
// what the panel driver is given: the operations of the board I/O contract.)
class Machine {
 public:
  Machine(const ElfImage &image, BoardOptions options);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Runs from where the core stands (the reset vector at first).
  RunResult run();

  // Stops run() before the instruction at addr (bit 0 ignored) executes.
  void set_breakpoint(std::uint32_t addr);
  void clear_breakpoints();

  // Calls a firmware function from a stop in thread mode: args in r0 to r3,
  // returns to the stop address. The registers are restored afterwards.
  struct CallResult {
    std::uint32_t r0 = 0;
    std::uint64_t elapsed_ps = 0;
    RunResult stop;  // Breakpoint when the function returned
  };
  CallResult call(std::uint32_t addr, std::initializer_list<std::uint32_t> args);

  std::uint64_t now_ps() const;
  std::uint64_t now_us() const;
  std::uint64_t instructions() const;
  std::uint64_t cycles() const;    // core cycles, wait states included
  std::uint64_t systicks() const;  // SysTick exceptions delivered
  Clocks clocks() const;

  // A word as the model holds it: peripheral registers without read side
  // effects (status computed for now), memory through the engine.
  std::uint32_t peek(std::uint32_t addr) const;
  std::uint32_t core_reg(int uc_arm_reg) const;

  const ElfImage &image() const;
  std::optional<std::uint32_t> symbol(const std::string &name) const;

  const std::vector<ConsoleByte> &console_bytes() const;
  std::string console() const;
  const std::vector<wire::Event> &events() const;  // what went to the panel
  const std::vector<BoardWarning> &warnings() const;
  const std::vector<PpbWrite> &ppb_writes() const;
  panel::LivePanel &session();

  // Writes the panel's files and console.txt into the output folder.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace inkpanel::vboard
