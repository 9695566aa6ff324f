/*
 * Runs the firmware in Unicorn and keeps virtual time alongside it. run() starts the engine in a
 * loop; before a block executes, the block hook looks for a reason to stop, runs due events and
 * charges the block's cycles to the clock. A hook that needs the engine halted records why in
 * pending_, and run() then enters SysTick, unwinds an exception or returns a result. Loops that
 * only wait are shortened by moving the clock forward. Peripheral accesses leave through callbacks
 * to the bus, which works on the same clock. call() reuses run() with a breakpoint at the return
 * address.
 */
#include "sim/vboard/core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace inkpanel::vboard {

namespace {

constexpr std::uint32_t kFlashBase = 0x08000000, kFlashSize = 128 * 1024;
constexpr std::uint32_t kSramBase = 0x20000000, kSramSize = 20 * 1024;
constexpr std::uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x30000;
// Each bit of the first megabyte of peripheral space has a 4-byte alias word, so the alias is 32
// times as large: 0x100000 * 32 = 0x02000000.
constexpr std::uint32_t kBitbandBase = 0x42000000, kBitbandSize = 0x02000000;
constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;
// Return to thread mode on the main stack. This one value is enough because block() takes a
// SysTick only from thread mode.
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr int kIntExceptionExit = 8;  // Unicorn's EXCP_EXCEPTION_EXIT
// Reading the host clock for every block would be slow, so it is read once in this many blocks and
// the wall limit can be passed by that much work.
constexpr std::uint32_t kWallCheckBlocks = 4096;

// Registers compared to decide that a loop has not moved on. The flags are covered through xPSR,
// and kXpsrIndex must follow if the order changes.
const std::array<int, 18> kSnapshotRegs = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
};
constexpr std::size_t kXpsrIndex = 16;

// Unicorn's core exceptions (EXCP_*) as the M3 would name them.
std::string exception_name(std::uint32_t intno) {
  switch (intno) {
    case 1:
      return "UsageFault (undefined instruction)";
    case 2:
      return "SVCall (SVC instruction; no handler is delivered by this board)";
    case 3:
      return "HardFault (instruction fetch from a bad address)";
    case 4:
      return "HardFault (bad data access)";
    case 7:
      return "debug halt (BKPT instruction)";
  }
  return "core exception " + std::to_string(intno);
}

}  // namespace

// Builds the memories, loads the image, opens the engine and sets the reset state. Flash starts as
// 0xFF, the erased value, and RAM as 0. The image has to be loaded before the vectors are read
// from flash at the end.
Core::Core(const ElfImage &image, const BoardOptions &options, Parts p)
    : image_(image),
      opt_(options),
      bus_(p.bus),
      clock_(p.clock),
      warn_(p.warnings),
      rcc_(p.rcc),
      flash_(p.flash),
      scb_(p.scb),
      flash_mem_(kFlashSize, 0xFF),
      sram_(kSramSize, 0) {
  if (opt_.run_limit_ms > UINT64_MAX / 1'000'000'000ull)
    throw std::runtime_error("run limit of " + std::to_string(opt_.run_limit_ms) + " ms is too large");
  limit_ps_ = opt_.run_limit_ms * 1'000'000'000ull;
  // Segments go to their physical (load) address, so initialised data stored in flash is left for
  // the start-up code to copy. The end is computed in 64 bits, so a segment near the top of the
  // address space cannot wrap into range.
  for (const auto &seg : image_.segments) {
    const std::uint64_t end = std::uint64_t(seg.paddr) + seg.bytes.size();
    if (seg.paddr >= kFlashBase && end <= kFlashBase + kFlashSize) {
      std::memcpy(flash_mem_.data() + (seg.paddr - kFlashBase), seg.bytes.data(), seg.bytes.size());
    } else if (seg.paddr >= kSramBase && end <= kSramBase + kSramSize) {
      std::memcpy(sram_.data() + (seg.paddr - kSramBase), seg.bytes.data(), seg.bytes.size());
    } else {
      throw std::runtime_error("segment at " + hex(seg.paddr) + " lies outside flash and RAM");
    }
  }
  check(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "set cpu model");
  map_memory();
  uc_hook h;
  // A begin of 1 and an end of 0 is Unicorn's way to hook the whole address space.
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Core::hook_block), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Core::hook_intr), this, 1, 0),
        "interrupt hook");
  check(
      uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&Core::hook_bad_access), this, 1, 0),
      "invalid access hook");
  hook_divides();
  // Reset: SP from vector 0, PC from vector 1 (ARMv7-M B1.5.5).
  std::uint32_t sp, pc;
  std::memcpy(&sp, flash_mem_.data(), 4);
  std::memcpy(&pc, flash_mem_.data() + 4, 4);
  set_reg(UC_ARM_REG_SP, sp);
  // Bit 0 selects Thumb state when the engine starts, and a Cortex-M3 runs nothing else.
  resume_pc_ = pc | 1u;
}

Core::~Core() {
  if (uc_) uc_close(uc_);
}

void Core::check(int err, const char *what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(uc_err(err)));
}

void Core::map_memory() {
  // The engine works directly on the vector's storage, so flash_mem_ and sram_ must not be resized
  // while it is open. Flash is mapped without write permission, so a store to it ends up in
  // hook_bad_access().
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()),
        "map flash");
  // The boot alias at address 0 uses the same buffer, so both addresses show the same bytes.
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()),
        "map flash alias");
  check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, &Core::mmio_read, this, &Core::mmio_write, this),
        "map peripherals");
  check(uc_mmio_map(uc_, kBitbandBase, kBitbandSize, &Core::bitband_read, this, &Core::bitband_write, this),
        "map peripheral bit-band");
  check(uc_mmio_map(uc_, kPpbBase, kPpbSize, &Core::ppb_read, this, &Core::ppb_write, this),
        "map private peripheral bus");
}

// Unicorn does not trap a division by zero: every UDIV/SDIV of the image
// gets a code hook that checks CCR.DIV_0_TRP and the divisor first.
void Core::hook_divides() {
  for (const auto &seg : image_.segments) {
    // Thumb instructions are halfword aligned, so every even offset is tried. Constants or the
    // middle of another instruction may match too, but a code hook fires only on execution, and
    // on_divide() decodes the instruction again.
    for (std::size_t i = 0; i + 3 < seg.bytes.size(); i += 2) {
      const std::uint16_t hw1 = std::uint16_t(seg.bytes[i] | seg.bytes[i + 1] << 8);
      const std::uint16_t hw2 = std::uint16_t(seg.bytes[i + 2] | seg.bytes[i + 3] << 8);
      if (!is_divide(hw1, hw2, nullptr)) continue;
      const std::uint64_t at = std::uint64_t(seg.paddr) + i;
      uc_hook h;
      check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::hook_divide), this, at, at),
            "divide hook");
      // Flash code can also run through the alias at 0, so a divide at 0x08000400 gets a second
      // hook at 0x400.
      if (at >= kFlashBase && at < kFlashBase + kFlashSize) {
        const std::uint64_t alias = at - kFlashBase;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::hook_divide), this, alias,
                          alias),
              "divide hook");
      }
    }
  }
}

std::uint32_t Core::reg(int r) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, r, &v);
  return v;
}
void Core::set_reg(int r, std::uint32_t v) { uc_reg_write(uc_, r, &v); }
// The low nine bits hold the exception number; 0 means thread mode.
std::uint32_t Core::ipsr() const { return reg(UC_ARM_REG_IPSR) & 0x1FF; }

// Throws on an unmapped address. run() catches this during exception entry and return, where a bad
// stack pointer leads here, and reports a fault.
std::uint32_t Core::read_mem32(std::uint32_t addr) const {
  std::uint32_t v = 0;
  if (uc_mem_read(uc_, addr, &v, 4) != UC_ERR_OK) throw std::runtime_error("cannot read " + hex(addr));
  return v;
}
void Core::write_mem32(std::uint32_t addr, std::uint32_t v) {
  if (uc_mem_write(uc_, addr, &v, 4) != UC_ERR_OK) throw std::runtime_error("cannot write " + hex(addr));
}

// ---------------------------------------------------------------- bus
std::uint64_t Core::mmio_read(uc_struct *, std::uint64_t off, unsigned size, void *user) {
  return static_cast<Core *>(user)->bus_.read(kPeriphBase + std::uint32_t(off), size);
}
void Core::mmio_write(uc_struct *, std::uint64_t off, unsigned size, std::uint64_t v, void *user) {
  static_cast<Core *>(user)->bus_.write(kPeriphBase + std::uint32_t(off), size, std::uint32_t(v));
}
std::uint64_t Core::ppb_read(uc_struct *, std::uint64_t off, unsigned size, void *user) {
  return static_cast<Core *>(user)->bus_.read(kPpbBase + std::uint32_t(off), size);
}
void Core::ppb_write(uc_struct *, std::uint64_t off, unsigned size, std::uint64_t v, void *user) {
  static_cast<Core *>(user)->bus_.write(kPpbBase + std::uint32_t(off), size, std::uint32_t(v));
}
// The access size is ignored, since an alias word stands for a single bit. The bus is given the
// peripheral base, not the alias base, and works out the bit from the offset.
std::uint64_t Core::bitband_read(uc_struct *, std::uint64_t off, unsigned, void *user) {
  return static_cast<Core *>(user)->bus_.bitband_read(kPeriphBase, std::uint32_t(off));
}
void Core::bitband_write(uc_struct *, std::uint64_t off, unsigned, std::uint64_t v, void *user) {
  static_cast<Core *>(user)->bus_.bitband_write(kPeriphBase, std::uint32_t(off), std::uint32_t(v));
}

// ---------------------------------------------------------------- time
const BlockCost &Core::block_cost(std::uint32_t addr, std::uint32_t size) {
  const std::uint64_t key = (std::uint64_t(addr) << 16) | (size & 0xFFFF);
  auto it = costs_.find(key);
  if (it != costs_.end()) return it->second;
  std::vector<std::uint8_t> code(size);
  BlockCost c;
  if (size && uc_mem_read(uc_, addr, code.data(), size) == UC_ERR_OK) {
    c = decode_block(code.data(), size, addr);
  } else {
    // A block that cannot be read still counts as one instruction, so virtual time keeps moving.
    c.instructions = c.core_cycles = 1;
  }
  return costs_.emplace(key, std::move(c)).first->second;
}

void Core::hook_block(uc_struct *, std::uint64_t addr, std::uint32_t size, void *user) {
  static_cast<Core *>(user)->block(std::uint32_t(addr), size);
}

// Called before the block executes. A stop here leaves the block undone, and stop_pc_ lets the
// next start begin with it. No cycles are charged on those paths, so the block is counted once,
// when it really runs.
void Core::block(std::uint32_t addr, std::uint32_t size) {
  // Once a stop is pending, a further callback must not replace its reason or charge time.
  if (pending_ != Pending::None) return;
  block_addr_ = addr;
  block_size_ = size;
  // After a breakpoint stop the next run() starts at that same address and would stop again at
  // once, so the first block is let through. The flag is used up by that block, whatever its
  // address.
  if (skip_breakpoint_once_) {
    skip_breakpoint_once_ = false;
  } else if (!breakpoints_.empty() &&
             std::find(breakpoints_.begin(), breakpoints_.end(), addr) != breakpoints_.end()) {
    stop_pc_ = addr;
    request_stop(StopReason::Breakpoint, addr, "breakpoint at " + hex(addr));
    return;
  }
  if (clock_.now() >= limit_ps_) {
    stop_pc_ = addr;
    request_stop(StopReason::RunLimit, addr, "run limit reached");
    return;
  }
  if (opt_.stop_request && *opt_.stop_request) {
    stop_pc_ = addr;
    request_stop(StopReason::Interrupted, addr,
                 "stopped by signal " + std::to_string(int(*opt_.stop_request)));
    return;
  }
  if (opt_.wall_limit_s > 0 && ++wall_check_ >= kWallCheckBlocks) {
    wall_check_ = 0;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count() >=
        opt_.wall_limit_s) {
      stop_pc_ = addr;
      std::ostringstream d;
      d << "wall-clock limit of " << opt_.wall_limit_s << " s reached";
      request_stop(StopReason::WallLimit, addr, d.str());
      return;
    }
  }
  // Due events come before the next two checks because they can stop the system clock or make
  // SysTick pending.
  clock_.run_due();
  if (rcc_.stopped()) {
    stop_pc_ = addr;
    request_stop(StopReason::ClockStopped, addr,
                 "the system clock stopped (HSE failed, clock security system off)");
    return;
  }
  // SysTick is taken only between blocks, from thread mode and with PRIMASK clear. Otherwise it
  // stays pending and is looked at again on the next block. stop_pc_ becomes the return address in
  // the stacked frame.
  if (scb_.systick_pending() && !in_tick_handler_ && ipsr() == 0 && (reg(UC_ARM_REG_PRIMASK) & 1) == 0) {
    stop_pc_ = addr;
    pending_ = Pending::Tick;
    uc_emu_stop(uc_);
    return;
  }
  // This may jump the clock or ask for an idle stop, hence the second look at pending_ before the
  // block is charged.
  check_polling(addr);
  if (pending_ != Pending::None) {
    stop_pc_ = addr;
    return;
  }
  const BlockCost &c = block_cost(addr, size);
  std::uint32_t n = c.instructions;
  if (!opt_.one_cycle_per_instruction) {
    // Both addresses of the flash count as flash, as wait states and prefetch apply to either.
    const bool in_flash = (addr >= kFlashBase && addr < kFlashBase + kFlashSize) || addr < kFlashSize;
    n = fetch_.cycles(addr, size, c, in_flash, flash_.wait_states(), flash_.prefetch());
  }
  instr_ += c.instructions;
  cycles_ += n;
  // The whole block is charged in advance, so a peripheral access inside it sees the time of the
  // block's end. Ten cycles at 72 MHz move the clock by about 139 ns.
  clock_.advance(std::uint64_t(n) * rcc_.sysclk_ps());
}

void Core::hook_intr(uc_struct *, std::uint32_t intno, void *user) {
  static_cast<Core *>(user)->on_interrupt(intno);
}

void Core::on_interrupt(std::uint32_t intno) {
  // The handler has branched to its EXC_RETURN value. The engine is halted so that run() can
  // unwind the frame with leave_exception().
  if (intno == kIntExceptionExit) {
    pending_ = Pending::ExceptionReturn;
    uc_emu_stop(uc_);
    return;
  }
  // Unicorn reports the start of the block; an SVC, BKPT or UDF ends its
  // block, so the faulting instruction is the block's last.
  std::uint32_t pc = reg(UC_ARM_REG_PC);
  if (intno == 1 || intno == 2 || intno == 7) pc = last_instruction(block_addr_);
  request_stop(StopReason::Fault, pc, exception_name(intno) + " at " + hex(pc));
}

// Only notes the access. Returning false makes uc_emu_start() fail, and run() builds the fault
// report from this text and address.
bool Core::hook_bad_access(uc_struct *, int type, std::uint64_t addr, int size, std::int64_t, void *user) {
  auto *self = static_cast<Core *>(user);
  const char *what = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT   ? "write"
                     : type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
                                                                                  : "read";
  self->bad_access_ =
      std::string(what) + " of " + std::to_string(size) + " bytes at " + hex(std::uint32_t(addr));
  self->bad_access_address_ = std::uint32_t(addr);
  return false;
}

// The last instruction of the block now running, when pc lies in it: an
// instruction that raises an exception ends its block.
std::uint32_t Core::last_instruction(std::uint32_t pc) const {
  if (block_size_ < 2 || pc < block_addr_ || pc >= block_addr_ + block_size_) return pc;
  std::vector<std::uint8_t> code(block_size_);
  if (uc_mem_read(uc_, block_addr_, code.data(), block_size_) != UC_ERR_OK) return pc;
  std::uint32_t at = 0, last = 0;
  while (at + 1 < block_size_) {
    last = at;
    // A halfword whose top five bits are 11101, 11110 or 11111 begins a 32-bit instruction: 0xFBB0
    // gives 0x1F and 4 bytes, while 0x4770 gives 0x08 and 2 bytes.
    const std::uint16_t top = std::uint16_t(code[at] | code[at + 1] << 8) >> 11;
    at += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
  }
  return block_addr_ + last;
}

void Core::hook_divide(uc_struct *, std::uint64_t addr, std::uint32_t, void *user) {
  static_cast<Core *>(user)->on_divide(std::uint32_t(addr));
}

void Core::on_divide(std::uint32_t addr) {
  // With the trap off the divide simply executes, and the engine's result for a zero divisor
  // stands.
  if (pending_ != Pending::None || !scb_.div0_trap()) return;
  std::uint8_t code[4];
  int rm = 0;
  if (uc_mem_read(uc_, addr, code, 4) != UC_ERR_OK) return;
  if (!is_divide(std::uint16_t(code[0] | code[1] << 8), std::uint16_t(code[2] | code[3] << 8), &rm)) return;
  // The register number is added to UC_ARM_REG_R0, which works only for r0 to r12, as their
  // identifiers are consecutive.
  if (rm >= 13 || reg(UC_ARM_REG_R0 + rm) != 0) return;
  // Without USGFAULTENA the UsageFault escalates to HardFault (B1.5.1).
  const std::string kind = scb_.usage_fault_enabled() ? "UsageFault" : "HardFault";
  stop_pc_ = addr;
  request_stop(StopReason::Fault, addr, kind + " (divide by zero, CCR.DIV_0_TRP set) at " + hex(addr));
}

void Core::request_stop(StopReason reason, std::uint32_t pc, const std::string &detail) {
  pending_ = Pending::Stop;
  stop_result_.reason = reason;
  stop_result_.pc = pc;
  stop_result_.detail = detail;
  // IPSR is read now, while the core is still in the state that led to the stop.
  stop_result_.in_handler = ipsr() != 0;
  uc_emu_stop(uc_);
}

// ---------------------------------------------------------------- polling
Core::Snapshot Core::snapshot() const {
  Snapshot s{};
  for (std::size_t i = 0; i < kSnapshotRegs.size(); ++i) s[i] = reg(kSnapshotRegs[i]);
  return s;
}

// A loop that comes back to the same block with every register unchanged
// and nothing written to a peripheral in between only waits for something
// outside the core: time moves straight to the next thing due.
void Core::check_polling(std::uint32_t pc) {
  Seen *prev = nullptr;
  // Searches from the newest entry back, so prev is the latest visit to this block, and a loop of
  // several blocks is found if it fits in the ring. Adding the ring size before subtracting k
  // keeps the unsigned index from going below zero.
  for (std::size_t k = 1; k <= ring_.size(); ++k) {
    Seen &s = ring_[(ring_next_ + ring_.size() - k) % ring_.size()];
    if (s.pc == pc) {
      prev = &s;
      break;
    }
  }
  Seen &cur = ring_[ring_next_];
  ring_next_ = (ring_next_ + 1) % ring_.size();
  // Something that fell due (and ran) since the last visit may have changed
  // what the loop reads, as a peripheral write by the core would.
  const std::uint64_t writes = bus_.writes() + clock_.fired();
  // A first visit stores no registers, which saves reading them for code that does not loop. The
  // second visit takes the snapshot, so the third is the earliest that can count as looping.
  if (!prev) {
    cur = Seen{pc, false, {}, writes, epoch_};
    return;
  }
  const Snapshot snap = snapshot();
  // This has to be worked out before cur is assigned, because prev may be the very slot being
  // reused when the match is the oldest entry. The epoch changes on exception entry and return, so
  // visits on either side of a handler do not compare as equal.
  const bool looping =
      prev->has_snap && prev->snap == snap && prev->writes == writes && prev->epoch == epoch_;
  cur = Seen{pc, true, snap, writes, epoch_};
  if (!looping) return;

  const bool handler = (snap[kXpsrIndex] & 0x1FF) != 0;
  // The idle window runs on across events while the loop returns to the same address with the same
  // registers, so a timer the firmware does not react to cannot keep it alive forever. A different
  // address or snapshot starts a new window. With idle_stop_ms at 100 the window is
  // 100,000,000,000 ps.
  if (idle_valid_ && idle_pc_ == pc && idle_snap_ == snap) {
    if (clock_.now() - idle_since_ps_ >= std::uint64_t(opt_.idle_stop_ms) * 1'000'000'000ull) {
      request_stop(StopReason::Idle, pc, "spinning unchanged at " + hex(pc));
      return;
    }
  } else {
    idle_valid_ = true;
    idle_pc_ = pc;
    idle_snap_ = snap;
    idle_since_ps_ = clock_.now();
  }
  std::uint64_t t = clock_.next_due(handler);
  // Nothing is due any more, so nothing on the clock can end the loop.
  if (t == UINT64_MAX) {
    request_stop(StopReason::Idle, pc, std::string("stuck at ") + hex(pc) + (handler ? " in a handler" : ""));
    return;
  }
  // Capped at the limit, so that the next block stops with RunLimit there and not at an event
  // beyond it.
  clock_.jump_to(std::min(t, limit_ps_));
}

// ---------------------------------------------------------------- exceptions
// Exception entry, ARMv7-M B1.5.6: R0-R3, R12, LR, the return address and
// xPSR pushed on the main stack. With CCR.STKALIGN the frame is 8-byte
// aligned and bit 9 of the stacked xPSR tells the padding; the r1p1 reset
// value 0 keeps it 4-byte aligned. LR = EXC_RETURN, IPSR = 15.
std::uint32_t Core::enter_systick(std::uint32_t return_pc) {
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  // Bit 24 is the Thumb bit, which has to be set in the stacked xPSR.
  std::uint32_t xpsr = reg(UC_ARM_REG_XPSR) | (1u << 24);
  std::uint32_t frame = sp - 32;
  // For example, SP 0x20004FFC gives a frame at 0x20004FDC, which has bit 2 set, so it moves down
  // to 0x20004FD8 and bit 9 records the extra word.
  if (scb_.stack_align8() && (frame & 4)) {
    frame -= 4;
    xpsr |= 1u << 9;
  } else {
    xpsr &= ~(1u << 9);
  }
  const std::uint32_t words[8] = {
      reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
      reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), return_pc & ~1u,    xpsr};
  for (int i = 0; i < 8; ++i) write_mem32(frame + 4u * i, words[i]);
  // Registers change only after the whole frame has been written, so a failed push throws with the
  // interrupted state still in place.
  set_reg(UC_ARM_REG_SP, frame);
  set_reg(UC_ARM_REG_LR, kExcReturnThreadMsp);
  set_reg(UC_ARM_REG_IPSR, Scb::kSysTickException);
  // Clears the pending state, or the same tick would be taken again as soon as the handler
  // returned.
  scb_.clear_systick();
  in_tick_handler_ = true;
  ++epoch_;
  ++ticks_delivered_;
  // Entry takes 12 cycles on a Cortex-M3 (TRM, exception handling).
  cycles_ += 12;
  clock_.advance(12 * rcc_.sysclk_ps());
  // The handler address comes from the vector table through the engine: with VTOR at 0 and
  // exception 15 it is the word at 0x3C, in the flash alias.
  return read_mem32(scb_.vtor() + 4 * Scb::kSysTickException);
}

// Exception return, B1.5.8: pop the frame, restore xPSR, undo the padding.
std::uint32_t Core::leave_exception() {
  std::uint32_t sp = reg(UC_ARM_REG_SP);
  std::uint32_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = read_mem32(sp + 4u * i);
  set_reg(UC_ARM_REG_R0, w[0]);
  set_reg(UC_ARM_REG_R1, w[1]);
  set_reg(UC_ARM_REG_R2, w[2]);
  set_reg(UC_ARM_REG_R3, w[3]);
  set_reg(UC_ARM_REG_R12, w[4]);
  set_reg(UC_ARM_REG_LR, w[5]);
  // Undoes the padding of enter_systick(): a frame at 0x20004FD8 with bit 9 set gives 0x20004FD8 +
  // 36 = 0x20004FFC, the SP before entry.
  sp += 32 + ((w[7] & (1u << 9)) ? 4 : 0);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_XPSR, w[7] & ~(1u << 9));
  set_reg(UC_ARM_REG_IPSR, w[7] & 0x1FF);
  in_tick_handler_ = false;
  ++epoch_;
  cycles_ += 10;
  clock_.advance(10 * rcc_.sysclk_ps());
  return w[6];
}

// ---------------------------------------------------------------- run
RunResult Core::run() {
  // The wall-clock limit is counted anew for each run(), and so for each call().
  wall_start_ = std::chrono::steady_clock::now();
  wall_check_ = 0;
  for (;;) {
    pending_ = Pending::None;
    // No timeout and no instruction count are given, so the engine goes on until a hook stops it
    // or an error occurs.
    const uc_err e = uc_emu_start(uc_, resume_pc_ | 1u, 0, 0, 0);
    if (e != UC_ERR_OK) {
      RunResult r;
      r.reason = StopReason::Fault;
      r.pc = reg(UC_ARM_REG_PC);
      r.in_handler = ipsr() != 0;
      if (e == UC_ERR_INSN_INVALID) {
        r.pc = last_instruction(r.pc);
        r.detail = "UsageFault (undefined instruction) at " + hex(r.pc);
      } else if (!bad_access_.empty()) {
        // Unicorn tells the block of a data access, not the instruction:
        // it is known when the block has only one load or store.
        const bool fetch = bad_access_.rfind("instruction fetch", 0) == 0;
        const auto &accesses = block_cost(block_addr_, block_size_).accesses;
        const bool known = fetch || accesses.size() == 1;
        r.pc = fetch ? bad_access_address_ : known ? accesses.front() : block_addr_;
        r.detail = "HardFault (bus fault: " + bad_access_ + ") " +
                   (known ? "at " + hex(r.pc) : "in the block at " + hex(r.pc));
      } else {
        r.detail = std::string("engine stopped: ") + uc_strerror(e) + " at " + hex(r.pc);
      }
      // Cleared so that a later engine error is not blamed on this access.
      bad_access_.clear();
      resume_pc_ = r.pc;
      return finish_run(r);
    }
    // SysTick entry and exception return set a new resume_pc_ and go round the loop again; the
    // other two cases end the run.
    switch (pending_) {
      case Pending::Tick:
        try {
          resume_pc_ = enter_systick(stop_pc_);
        } catch (const std::exception &ex) {
          return finish_run(fault(std::string("SysTick entry failed: ") + ex.what()));
        }
        break;
      case Pending::ExceptionReturn:
        try {
          resume_pc_ = leave_exception();
        } catch (const std::exception &ex) {
          return finish_run(fault(std::string("exception return failed: ") + ex.what()));
        }
        break;
      case Pending::Stop:
        resume_pc_ = stop_pc_ ? stop_pc_ : stop_result_.pc;
        if (stop_result_.reason == StopReason::Breakpoint) skip_breakpoint_once_ = true;
        return finish_run(stop_result_);
      case Pending::None:
        return finish_run(fault("engine stopped without a reason"));
    }
  }
}

RunResult Core::fault(const std::string &detail) {
  RunResult r;
  r.reason = StopReason::Fault;
  r.pc = reg(UC_ARM_REG_PC);
  r.detail = detail;
  return r;
}

// Common end of a run. Events due by now are run so that the caller sees the board as of the stop
// time. The ring is emptied because the caller may change the state before resuming, and an old
// snapshot must not then pass for an unchanged loop.
RunResult Core::finish_run(RunResult r) {
  clock_.run_due();
  for (auto &s : ring_) s = Seen{};
  stop_pc_ = 0;
  return r;
}

Machine::CallResult Core::call(std::uint32_t addr, std::initializer_list<std::uint32_t> args) {
  static const int kSaved[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
  std::uint32_t saved[std::size(kSaved)];
  for (std::size_t i = 0; i < std::size(kSaved); ++i) saved[i] = reg(kSaved[i]);
  // The function returns to the address where the core stands, and a breakpoint there catches it.
  // A breakpoint already set at that address is reused and is left in place afterwards.
  const std::uint32_t back = resume_pc_ & ~1u;
  const bool had_bp = std::find(breakpoints_.begin(), breakpoints_.end(), back) != breakpoints_.end();
  if (!had_bp) breakpoints_.push_back(back);

  const int arg_regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  int i = 0;
  for (std::uint32_t a : args) {
    // Arguments after the fourth are ignored; none are passed on the stack.
    if (i < 4) set_reg(arg_regs[i], a);
    ++i;
  }
  set_reg(UC_ARM_REG_LR, back | 1u);
  resume_pc_ = addr | 1u;
  // A flag left from the previous stop would otherwise let the function's first block slip past a
  // breakpoint set on it.
  skip_breakpoint_once_ = false;
  Machine::CallResult r;
  const std::uint64_t t0 = clock_.now();
  r.stop = run();
  r.elapsed_ps = clock_.now() - t0;
  // The result has to be taken before r0 is restored below.
  r.r0 = reg(UC_ARM_REG_R0);
  if (!had_bp) breakpoints_.erase(std::find(breakpoints_.begin(), breakpoints_.end(), back));
  // Registers are restored only when the function came back. After a fault, a limit or another
  // breakpoint they stay as they are, so the caller can inspect the stop or continue with run().
  if (r.stop.reason == StopReason::Breakpoint && r.stop.pc == back) {
    for (std::size_t k = 0; k < std::size(kSaved); ++k) set_reg(kSaved[k], saved[k]);
    resume_pc_ = back | 1u;
    skip_breakpoint_once_ = true;
  }
  return r;
}

}  // namespace inkpanel::vboard
