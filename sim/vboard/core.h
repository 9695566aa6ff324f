// The core glue: the Cortex-M3 on Unicorn 2.0.1 with flash (aliased at 0,
// boot from main flash, RM0008 3.4) and SRAM, the bus behind the
// peripheral, bit-band and private-peripheral regions, virtual time from
// the cycle model, and what Unicorn does not do for an M3: SysTick delivery
// with exception entry and return done by hand (ARMv7-M B1.5.6, B1.5.8),
// DIV_0_TRP, and the fast-forward of polling loops.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/bus.h"
#include "sim/vboard/cycles.h"
#include "sim/vboard/flash_if.h"
#include "sim/vboard/rcc.h"
#include "sim/vboard/scb.h"

// Declares the engine that runs a firmware image on Unicorn and keeps its time and execution
// state. The hooks are static functions that receive the object through their user pointer,
// because Unicorn calls plain C function pointers. Block costs are cached and fed to the fetch
// model, which yields the cycles of each run. Stops, exception returns and tick delivery share the
// pending state. The forward declaration is enough for a pointer, so Unicorn's header stays out of
// every file that includes this one.
struct uc_struct;

namespace inkpanel::vboard {

class Core {
 public:
  // All members are references, so each must be bound when a Parts is built, and the objects
  // behind them must outlive the Core, which keeps references too.
  struct Parts {
    Bus &bus;
    Scheduler &clock;
    Warnings &warnings;
    Rcc &rcc;
    FlashInterface &flash;
    Scb &scb;
  };
  // The image is held by reference while the options are copied. Passing a temporary ElfImage
  // would leave image_ dangling once the constructor call ends.
  Core(const ElfImage &image, const BoardOptions &options, Parts parts);
  ~Core();
  // A copy would share the raw uc_ handle and leave callbacks pointing at the first object.
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;

  RunResult run();
  Machine::CallResult call(std::uint32_t addr, std::initializer_list<std::uint32_t> args);

  // Bit 0 is the Thumb marker of a function symbol, not part of the address, so 0x08000101 is
  // stored as 0x08000100. Duplicates are kept.
  void set_breakpoint(std::uint32_t addr) { breakpoints_.push_back(addr & ~1u); }
  void clear_breakpoints() { breakpoints_.clear(); }

  std::uint32_t reg(int r) const;
  void set_reg(int r, std::uint32_t v);
  std::uint32_t read_mem32(std::uint32_t addr) const;
  std::uint32_t ipsr() const;

  std::uint64_t instructions() const { return instr_; }
  std::uint64_t cycles() const { return cycles_; }
  std::uint64_t systicks() const { return ticks_delivered_; }

 private:
  enum class Pending { None, Tick, ExceptionReturn, Stop };
  using Snapshot = std::array<std::uint32_t, 18>;
  struct Seen {
    std::uint32_t pc = 0;
    bool has_snap = false;
    Snapshot snap{};
    std::uint64_t writes = 0;
    std::uint64_t epoch = 0;
  };

  static void check(int err, const char *what);
  void map_memory();
  void hook_divides();
  const BlockCost &block_cost(std::uint32_t addr, std::uint32_t size);
  void block(std::uint32_t addr, std::uint32_t size);
  void on_interrupt(std::uint32_t intno);
  void on_divide(std::uint32_t addr);
  void check_polling(std::uint32_t pc);
  Snapshot snapshot() const;
  void request_stop(StopReason reason, std::uint32_t pc, const std::string &detail);
  std::uint32_t enter_systick(std::uint32_t return_pc);
  std::uint32_t leave_exception();
  void write_mem32(std::uint32_t addr, std::uint32_t v);
  RunResult fault(const std::string &detail);
  RunResult finish_run(RunResult r);

  static std::uint64_t mmio_read(uc_struct *, std::uint64_t off, unsigned size, void *user);
  static void mmio_write(uc_struct *, std::uint64_t off, unsigned size, std::uint64_t v, void *user);
  static std::uint64_t ppb_read(uc_struct *, std::uint64_t off, unsigned size, void *user);
  static void ppb_write(uc_struct *, std::uint64_t off, unsigned size, std::uint64_t v, void *user);
  static std::uint64_t bitband_read(uc_struct *, std::uint64_t off, unsigned size, void *user);
  static void bitband_write(uc_struct *, std::uint64_t off, unsigned size, std::uint64_t v, void *user);
  static void hook_block(uc_struct *, std::uint64_t addr, std::uint32_t size, void *user);
  static void hook_intr(uc_struct *, std::uint32_t intno, void *user);
  static void hook_divide(uc_struct *, std::uint64_t addr, std::uint32_t size, void *user);
  // Unicorn takes the returned bool as the verdict on an invalid access: false ends emulation with
  // an error, true lets it retry.
  static bool hook_bad_access(uc_struct *, int type, std::uint64_t addr, int size, std::int64_t value,
                              void *user);

  const ElfImage &image_;
  BoardOptions opt_;
  Bus &bus_;
  Scheduler &clock_;
  Warnings &warn_;
  Rcc &rcc_;
  FlashInterface &flash_;
  Scb &scb_;
  uc_struct *uc_ = nullptr;
  std::vector<std::uint8_t> flash_mem_, sram_;

  std::uint64_t limit_ps_ = 0;
  std::uint64_t instr_ = 0, cycles_ = 0, ticks_delivered_ = 0;
  // The address is widened before the shift, and sizes must stay below 65536 to keep keys
  // distinct: 0x08000100 with size 0x20 gives 0x080001000020. References to elements survive later
  // insertions.
  std::unordered_map<std::uint64_t, BlockCost> costs_;  // (addr << 16 | size)
  // Depends on where the previous block ended, so blocks must be passed in execution order, once
  // per run. After 8 bytes at 0x08000100, a block at 0x08000108 costs no refill; any other address
  // adds 2 cycles.
  FetchModel fetch_;
  std::uint32_t block_addr_ = 0, block_size_ = 0;  // the block now running
  std::string bad_access_;                         // what the last invalid access was
  std::uint32_t bad_access_address_ = 0;
  std::uint32_t last_instruction(std::uint32_t pc) const;
  std::chrono::steady_clock::time_point wall_start_{};
  std::uint32_t wall_check_ = 0;

  Pending pending_ = Pending::None;
  RunResult stop_result_;
  std::uint32_t stop_pc_ = 0, resume_pc_ = 0;
  bool skip_breakpoint_once_ = false;
  std::vector<std::uint32_t> breakpoints_;
  bool in_tick_handler_ = false;

  std::array<Seen, 8> ring_{};
  std::size_t ring_next_ = 0;
  std::uint64_t epoch_ = 0;  // exception entries and returns
  bool idle_valid_ = false;
  std::uint32_t idle_pc_ = 0;
  Snapshot idle_snap_{};
  std::uint64_t idle_since_ps_ = 0;
};

}  // namespace inkpanel::vboard
