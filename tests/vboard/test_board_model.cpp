// The virtual board's peripheral and core models, each driven alone by a
// small probe image (probe/probe.s) whose routines the tests call on the
// board. Times are virtual.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sim/vboard/board.h"

namespace {

using inkpanel::vboard::BoardOptions;
using inkpanel::vboard::ElfImage;
using inkpanel::vboard::Machine;
using inkpanel::vboard::StopReason;
namespace fs = std::filesystem;

constexpr std::uint64_t kUs = 1'000'000;  // picoseconds
constexpr std::uint32_t kGpioA = 0x40010800, kGpioC = 0x40011000, kRccCr = 0x40021000, kRccCfgr = 0x40021004;
constexpr std::uint32_t kRccCir = 0x40021008, kFlashAcr = 0x40022000, kSpi1Cr1 = 0x40013000,
                        kSpi1Sr = 0x40013008;
constexpr std::uint32_t kSpi1Dr = 0x4001300C, kUsart2Sr = 0x40004400, kUsart2Dr = 0x40004404;
constexpr std::uint32_t kScbCcr = 0xE000ED14, kScbShcsr = 0xE000ED24;

bool has_warning(const Machine &b, const std::string &part) {
  for (const auto &w : b.warnings())
    if (w.text.find(part) != std::string::npos) return true;
  return false;
}

class Probe : public ::testing::Test {
 protected:
  void start(BoardOptions o = {}) {
    if (std::string(PROBE_ELF).empty() || !fs::exists(PROBE_ELF))
      GTEST_SKIP() << "probe image not built (needs arm-none-eabi-gcc)";
    image_ = inkpanel::vboard::read_elf(PROBE_ELF);
    o.panel.out_dir = std::string(OUT_DIR) + "/probe-out";
    o.panel.source = "vboard";
    board_ = std::make_unique<Machine>(image_, o);
    board_->set_breakpoint(addr("ready"));
    auto r = board_->run();
    ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.detail;
  }
  std::uint32_t addr(const std::string &name) {
    auto s = image_.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value : 0;
  }
  Machine::CallResult call(const std::string &name, std::initializer_list<std::uint32_t> args = {}) {
    auto r = board_->call(addr(name), args);
    EXPECT_EQ(r.stop.reason, StopReason::Breakpoint) << name << ": " << r.stop.detail;
    return r;
  }
  void fast_clock() {
    call("clocks_on");
    ASSERT_EQ(call("clock_32mhz").r0, 1u);
  }

  void poke(std::uint32_t a, std::uint32_t v) { call("poke_word", {a, v}); }
  std::uint32_t read(std::uint32_t a) { return call("peek_word", {a}).r0; }
  void rmw(std::uint32_t a, std::uint32_t clear, std::uint32_t set) { call("rmw_word", {a, clear, set}); }
  // A call that may end in something other than its return.
  Machine::CallResult call_any(const std::string &name, std::initializer_list<std::uint32_t> args = {}) {
    return board_->call(addr(name), args);
  }

  ElfImage image_;
  std::unique_ptr<Machine> board_;
};

// ---- USART2: a character holds the caller for 10 bit times of BRR PCLK1
// cycles, and reaches the console only at the terminal's 115200 8N1.
struct UartCase {
  const char *name;
  bool fast_clock;  // 32 MHz with APB1 / 2, else the reset clock (HSI 8 MHz)
  std::uint32_t brr;
  double char_us;
  char seen;  // what the 115200 8N1 terminal receives
};

class UartTiming : public Probe, public ::testing::WithParamInterface<UartCase> {};

TEST_P(UartTiming, CharacterTimeAndConsole) {
  const UartCase &c = GetParam();
  start();
  if (c.fast_clock) {
    fast_clock();
  } else {
    call("clocks_on");
  }
  call("uart_setup", {c.brr});
  // Setting TE sends an idle frame first: the first character waits for it.
  const auto first = call("uart_put", {'A'});
  EXPECT_GE(first.elapsed_ps, std::uint64_t(2 * c.char_us * kUs));
  EXPECT_LE(first.elapsed_ps, std::uint64_t((2 * c.char_us + 6) * kUs));
  const auto r = call("uart_put", {'A'});
  EXPECT_GE(r.elapsed_ps, std::uint64_t(c.char_us * kUs));
  EXPECT_LE(r.elapsed_ps, std::uint64_t((c.char_us + 6) * kUs)) << "a few instructions beyond the frame";
  ASSERT_EQ(board_->console().size(), 2u);
  EXPECT_EQ(board_->console(), std::string(2, c.seen));
}

INSTANTIATE_TEST_SUITE_P(Usart2, UartTiming,
                         ::testing::Values(UartCase{"Hsi8MhzBrr69", false, 69, 86.25, 'A'},
                                           UartCase{"Pclk1At16MhzBrr139", true, 139, 86.875, 'A'},
                                           UartCase{"WrongBaudIsGarbled", false, 35, 43.75, '?'}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// ---- SPI1: BSY covers 8 SCK periods of PCLK2 / 2^(BR+1); the byte goes to
// the panel with the DC level the port holds.
struct SpiCase {
  std::uint32_t br;
  double byte_us;  // at PCLK2 = 32 MHz
};

class SpiTiming : public Probe, public ::testing::WithParamInterface<SpiCase> {};

TEST_P(SpiTiming, ByteTimeFollowsPrescaler) {
  const SpiCase &c = GetParam();
  start();
  fast_clock();
  call("spi_setup", {0x304u | (c.br << 3)});  // MSTR, SSI, SSM, baud rate
  const auto r = call("spi_put", {0xA5});
  EXPECT_GE(r.elapsed_ps, std::uint64_t(c.byte_us * kUs));
  EXPECT_LE(r.elapsed_ps, std::uint64_t((c.byte_us + 1.5) * kUs));
  ASSERT_FALSE(board_->events().empty());
  EXPECT_EQ(board_->events().back().kind, inkpanel::wire::Kind::Spi);
  EXPECT_EQ(board_->events().back().value, 0xA5u);
  EXPECT_TRUE(board_->warnings().empty()) << board_->warnings().front().text;
}

INSTANTIATE_TEST_SUITE_P(Spi1, SpiTiming,
                         ::testing::Values(SpiCase{0, 0.5}, SpiCase{3, 4}, SpiCase{5, 16}, SpiCase{7, 64}),
                         [](const auto &tc) { return "Br" + std::to_string(tc.param.br); });

TEST_F(Probe, SpiBytesCarryTheDcLevelOfTheirMoment) {
  start();
  fast_clock();
  call("pins_setup");
  call("spi_setup", {0x304u | (5u << 3)});
  call("spi_put", {0x44});
  call("pin_bsrr", {kGpioC, 1u << 7});  // DC high
  call("spi_put", {0x01});
  using K = inkpanel::wire::Kind;
  std::vector<std::pair<K, std::uint32_t>> seen;
  for (const auto &e : board_->events()) seen.emplace_back(e.kind, e.value);
  const std::vector<std::pair<K, std::uint32_t>> expected = {{K::Dc, 0},     {K::Rst, 0}, {K::Cs, 0},
                                                             {K::Spi, 0x44}, {K::Dc, 1},  {K::Spi, 0x01}};
  EXPECT_EQ(seen, expected);
}

// RM0008 25.3.5: TXE sets as soon as a frame moves into the shift register;
// BSY stays set until its last bit is out. Firmware that streams bytes on TXE
// must wait for BSY before it changes DC, or the controller, which takes DC
// with a byte's last bit, reads that byte with the level meant for the next.
// The board flags a DC change in that window, and only there.
TEST_F(Probe, DcChangeAfterTxeButBeforeBsyClearsIsFlaggedAsARace) {
  start();
  fast_clock();
  call("pins_setup");
  call("spi_setup", {0x304u | (7u << 3)});  // 64 us a byte: the calls below fit inside one
  poke(kSpi1Dr, 0x44);
  call("wait_bits", {kSpi1Sr, 0x82u, 0x82u});  // TXE set, BSY still set
  EXPECT_FALSE(has_warning(*board_, "while a byte was on the SPI wire"));
  call("pin_bsrr", {kGpioC, 1u << 7});  // DC high: a race
  EXPECT_TRUE(has_warning(*board_, "DC changed while a byte was on the SPI wire"));
  const std::size_t after_race = board_->warnings().size();

  poke(kSpi1Dr, 0x01);
  call("wait_bits", {kSpi1Sr, 0x82u, 0x02u});  // TXE set and BSY clear: the byte is out
  call("pin_bsrr", {kGpioC, 1u << 23});        // DC low: safe
  EXPECT_EQ(board_->warnings().size(), after_race) << board_->warnings().back().text;
}

// A wait loop whose second block moves time past the end of the byte: the
// end falls due at the loop head, which must not count as a loop that
// nothing changes (the skip would go to the next SysTick).
TEST_F(Probe, ByteEndAtTheHeadOfATwoBlockWaitIsNotSkipped) {
  start();
  fast_clock();
  call("tick_setup", {31999});  // 1 ms at 32 MHz
  call("spi_setup", {0x304u | (7u << 3)});
  for (int i = 0; i < 40; ++i) {
    const auto r = call("spi_put_two_block_wait", {std::uint32_t(i)});
    ASSERT_LE(r.elapsed_ps, 70 * kUs) << "byte " << i << " took " << r.elapsed_ps / kUs << " us";
  }
}

// RM0008 9.2.5: with both BSx and BRx written, BSx has priority.
TEST_F(Probe, BsrrSetWinsOverReset) {
  start();
  call("clocks_on");
  call("pins_setup");
  call("pin_bsrr", {kGpioC, (1u << 7) | (1u << 23)});
  EXPECT_EQ(board_->peek(kGpioC + 0x0C) & (1u << 7), 1u << 7);
  call("pin_bsrr", {kGpioC, 1u << 23});
  EXPECT_EQ(board_->peek(kGpioC + 0x0C) & (1u << 7), 0u);
}

TEST_F(Probe, SpiWithoutSlaveSelectHighIsAModeFault) {
  start();
  fast_clock();
  call("spi_setup", {0x204u | (5u << 3)});  // SSM without SSI: NSS reads low
  EXPECT_TRUE(has_warning(*board_, "mode fault"));
  EXPECT_EQ(board_->peek(0x40013000) & 0x44u, 0u) << "MSTR and SPE cleared";
}

// ---- SysTick delivered by the board: the interrupted registers survive,
// whatever the stack alignment, and the count matches the period.
TEST_F(Probe, SysTickPreservesTheInterruptedContext) {
  start();
  call("tick_setup", {7999});  // 1 ms at 8 MHz
  for (std::uint32_t shift : {0u, 1u}) {
    SCOPED_TRACE(shift ? "stack moved by 4" : "stack as called");
    const auto ticks0 = board_->systicks();
    const auto r = call("wait_ticks", {20, shift});
    EXPECT_EQ(r.r0, 1u) << "r1-r3 or r12 changed across an exception";
    EXPECT_EQ(board_->systicks() - ticks0, 20u);
    EXPECT_GE(r.elapsed_ps, 19'000 * kUs);
    EXPECT_LE(r.elapsed_ps, 20'010 * kUs);
  }
  EXPECT_EQ(board_->core_reg(UC_ARM_REG_SP), 0x20005000u);
}

TEST_F(Probe, LongPollingWaitsAreSkippedAhead) {
  start();
  call("tick_setup", {7999});
  const auto instr0 = board_->instructions();
  const auto r = call("wait_ticks", {10'000, 0});  // 10 s at 8 MHz: 80 million cycles
  EXPECT_EQ(r.r0, 1u);
  EXPECT_GE(r.elapsed_ps, 9'999'000 * kUs);
  EXPECT_LT(board_->instructions() - instr0, 2'000'000u) << "the wait loop was not fast-forwarded";
}

TEST_F(Probe, SpinningWithNothingToWaitForStopsAsIdle) {
  start();
  call("tick_setup", {7999});
  board_->clear_breakpoints();
  auto r = board_->run();  // resumes at `ready: b ready`
  EXPECT_EQ(r.reason, StopReason::Idle) << r.detail;
  EXPECT_EQ(r.pc, addr("ready") & ~1u);
  EXPECT_FALSE(r.in_handler);
}

// ---- RCC: ready flags follow their enables, SWS follows SW.
TEST_F(Probe, ClockTreeReaches32MhzFromHse) {
  start();
  fast_clock();
  const auto c = board_->clocks();
  EXPECT_EQ(c.sysclk_hz, 32'000'000u);
  EXPECT_EQ(c.hclk_hz, 32'000'000u);
  EXPECT_EQ(c.pclk1_hz, 16'000'000u);
  EXPECT_EQ(c.pclk2_hz, 32'000'000u);
  EXPECT_EQ(board_->peek(kRccCfgr) & 0xFu, 0xAu) << "SW and SWS both PLL";
  EXPECT_EQ(board_->peek(kRccCr) & 0x03030000u, 0x03030000u) << "HSE and PLL on and ready";
  EXPECT_TRUE(board_->warnings().empty()) << board_->warnings().front().text;
}

TEST_F(Probe, HseThatNeverStartsLeavesTheClockOnHsi) {
  BoardOptions o;
  o.hse_never_ready = true;
  start(o);
  call("clocks_on");
  EXPECT_EQ(call("clock_32mhz").r0, 0u);
  EXPECT_EQ(board_->peek(kRccCr) & 0x30000u, 0x10000u) << "HSEON set, HSERDY clear";
  EXPECT_EQ(board_->clocks().sysclk_hz, 8'000'000u);
}

// ---- What the model does not know is reported, not guessed.
TEST_F(Probe, UnmodelledAndUnclockedAccessesWarnAndReadZero) {
  start();
  EXPECT_EQ(call("peek_word", {0x40003000}).r0, 0u);  // IWDG: not modelled
  EXPECT_TRUE(has_warning(*board_, "unmodelled peripheral read at 0x40003000"));
  call("uart_setup", {69});  // port A and USART2 clocks still off
  EXPECT_TRUE(has_warning(*board_, "GPIOA accessed"));
  EXPECT_TRUE(has_warning(*board_, "USART2 accessed"));
  EXPECT_EQ(board_->peek(0x40004408), 0u) << "BRR write had no effect";
}

// ---- Core: exception frames and the faults Unicorn does not raise or name
// as an M3 would.
// CCR resets to 0 on the F103's r1p1 core: the frame is only 4-byte aligned
// unless the firmware sets STKALIGN.
struct FrameCase {
  const char *name;
  std::uint32_t ccr;
  bool aligned8;  // every frame on an 8-byte boundary
};

class ExceptionFrame : public Probe, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExceptionFrame, AlignmentFollowsCcrStkalign) {
  const FrameCase &c = GetParam();
  start();
  EXPECT_EQ(read(kScbCcr), 0u) << "CCR reset value of a Cortex-M3 r1p1";
  if (c.ccr) poke(kScbCcr, c.ccr);
  EXPECT_EQ(read(kScbCcr), c.ccr) << "CCR reads back";
  call("tick_setup", {7999});
  const std::uint32_t tick_sp = addr("tick_sp");
  std::set<std::uint32_t> alignments;
  for (std::uint32_t shift : {0u, 1u}) {
    SCOPED_TRACE(shift ? "stack moved by 4" : "stack as called");
    const std::uint32_t sp_before = board_->core_reg(UC_ARM_REG_SP);
    const auto r = call("wait_ticks", {3, shift});
    EXPECT_EQ(r.r0, 1u) << "registers changed across an exception";
    EXPECT_EQ(board_->core_reg(UC_ARM_REG_SP), sp_before) << "the frame was not unstacked in full";
    alignments.insert(board_->peek(tick_sp) % 8);
  }
  if (c.aligned8) {
    EXPECT_EQ(alignments, std::set<std::uint32_t>{0});
  } else {
    EXPECT_EQ(alignments, (std::set<std::uint32_t>{0, 4})) << "frames right below the interrupted SP";
  }
}

INSTANTIATE_TEST_SUITE_P(Scb, ExceptionFrame,
                         ::testing::Values(FrameCase{"ResetValueFourByteFrames", 0, false},
                                           FrameCase{"StkalignEightByteFrames", 0x200, true}),
                         [](const auto &tc) { return std::string(tc.param.name); });

struct DivideCase {
  const char *name;
  std::uint32_t ccr, shcsr, dividend, divisor;
  const char *fault;  // nullptr: returns the quotient (0 for a division by zero)
};

class DivideByZero : public Probe, public ::testing::WithParamInterface<DivideCase> {};

TEST_P(DivideByZero, TrapsOnlyWithDiv0Trp) {
  const DivideCase &c = GetParam();
  start();
  if (c.ccr) poke(kScbCcr, c.ccr);
  if (c.shcsr) poke(kScbShcsr, c.shcsr);
  const auto r = call_any("divide", {c.dividend, c.divisor});
  if (!c.fault) {
    ASSERT_EQ(r.stop.reason, StopReason::Breakpoint) << r.stop.detail;
    EXPECT_EQ(r.r0, c.divisor ? c.dividend / c.divisor : 0u);
    return;
  }
  EXPECT_EQ(r.stop.reason, StopReason::Fault);
  EXPECT_EQ(r.stop.pc, addr("udiv_at") & ~1u) << "at the UDIV itself";
  EXPECT_NE(r.stop.detail.find(c.fault), std::string::npos) << r.stop.detail;
  EXPECT_NE(r.stop.detail.find("divide by zero"), std::string::npos) << r.stop.detail;
}

INSTANTIATE_TEST_SUITE_P(Scb, DivideByZero,
                         ::testing::Values(DivideCase{"NoTrapGivesZero", 0, 0, 7, 0, nullptr},
                                           DivideCase{"TrapOnNonZeroDivisor", 0x10, 0, 7, 2, nullptr},
                                           DivideCase{"TrapEscalatesToHardFault", 0x10, 0, 7, 0, "HardFault"},
                                           DivideCase{"TrapWithUsageFaultEnabled", 0x10, 1u << 18, 7, 0,
                                                      "UsageFault"}),
                         [](const auto &tc) { return std::string(tc.param.name); });

struct FaultCase {
  const char *routine, *at, *name;
  std::uint32_t arg;
};

class CoreFault : public Probe, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CoreFault, NamedAtTheFaultingInstruction) {
  const FaultCase &c = GetParam();
  start();
  const auto r = call_any(c.routine, {c.arg});
  EXPECT_EQ(r.stop.reason, StopReason::Fault) << r.stop.detail;
  if (c.at) {
    EXPECT_EQ(r.stop.pc, addr(c.at) & ~1u) << r.stop.detail;
  } else {
    EXPECT_EQ(r.stop.pc, c.arg & ~1u) << r.stop.detail;
  }
  EXPECT_NE(r.stop.detail.find(c.name), std::string::npos) << "detail: " << r.stop.detail;
}

INSTANTIATE_TEST_SUITE_P(Core, CoreFault,
                         ::testing::Values(FaultCase{"do_svc", "svc_at", "SVCall", 0},
                                           FaultCase{"do_bkpt", "bkpt_at", "BKPT", 0},
                                           FaultCase{"do_udf", "udf_at", "undefined instruction", 0},
                                           FaultCase{"do_jump", nullptr, "instruction fetch", 0x60000001}),
                         [](const auto &tc) { return std::string(tc.param.routine); });

// A data access to nothing: named with its address, at the load when it is
// the only access of its block (Unicorn tells the block, not the
// instruction), else at the block.
TEST_F(Probe, BadDataAccessNamesTheAddressAndTheLoad) {
  start();
  const auto r = call_any("do_load", {0x60000000});
  EXPECT_EQ(r.stop.reason, StopReason::Fault);
  EXPECT_NE(r.stop.detail.find("read of 4 bytes at 0x60000000"), std::string::npos) << r.stop.detail;
  EXPECT_EQ(r.stop.pc, addr("load_at") & ~1u) << r.stop.detail;
}

TEST_F(Probe, BadDataAccessAmongSeveralNamesTheBlock) {
  start();
  const auto r = call_any("do_two_loads", {0x60000000});
  EXPECT_EQ(r.stop.reason, StopReason::Fault);
  EXPECT_NE(r.stop.detail.find("write of 4 bytes at 0x60000000"), std::string::npos) << r.stop.detail;
  EXPECT_NE(r.stop.detail.find("in the block at"), std::string::npos) << r.stop.detail;
  EXPECT_EQ(r.stop.pc, addr("do_two_loads") & ~1u);
}

// ---- RCC as the chip: start-up and lock times, writes the chip ignores,
// and what an HSE failure does.
constexpr std::uint32_t kHseOn = 1u << 16, kHseRdy = 1u << 17, kHseByp = 1u << 18, kCssOn = 1u << 19;
constexpr std::uint32_t kPllOn = 1u << 24, kPllRdy = 1u << 25;

struct StartCase {
  const char *name;
  std::uint32_t cr_set;  // written on top of the reset value
  std::uint32_t wait_for;
  double min_us, max_us;
};

class OscillatorStart : public Probe, public ::testing::WithParamInterface<StartCase> {};

TEST_P(OscillatorStart, ReadyFlagAfterItsStartUpTime) {
  const StartCase &c = GetParam();
  start();
  call("clocks_on");
  if (c.wait_for == kPllRdy) {
    rmw(kRccCr, 0, kHseOn);
    call("wait_bits", {kRccCr, kHseRdy, kHseRdy});
    poke(kRccCfgr, 0x00090400);  // PLL = HSE x 4
  }
  const std::uint64_t t0 = board_->now_ps();
  rmw(kRccCr, 0, c.cr_set);
  EXPECT_EQ(board_->peek(kRccCr) & c.wait_for, 0u) << "ready at once";
  call("wait_bits", {kRccCr, c.wait_for, c.wait_for});
  const double us = double(board_->now_ps() - t0) / double(kUs);
  EXPECT_GE(us, c.min_us);
  EXPECT_LE(us, c.max_us);
}

INSTANTIATE_TEST_SUITE_P(Rcc, OscillatorStart,
                         ::testing::Values(StartCase{"HseCrystal", kHseOn, kHseRdy, 2000, 2010},
                                           StartCase{"HseBypass", kHseOn | kHseByp, kHseRdy, 1, 10},
                                           StartCase{"PllLock", kPllOn, kPllRdy, 200, 210}),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(Probe, WritesTheChipIgnoresAreIgnoredAndReported) {
  start();
  fast_clock();  // PLL x4 from HSE, running the system
  const std::uint32_t cfgr = board_->peek(kRccCfgr);
  rmw(kRccCfgr, 0xFu << 18, 7u << 18);  // PLL x9 while it runs
  EXPECT_EQ(board_->peek(kRccCfgr), cfgr) << "PLLMUL changed with the PLL on";
  EXPECT_TRUE(has_warning(*board_, "PLL source or multiplier written while the PLL is on"));
  rmw(kRccCr, 0, kHseByp);  // HSEBYP while HSE runs
  EXPECT_EQ(board_->peek(kRccCr) & kHseByp, 0u);
  EXPECT_TRUE(has_warning(*board_, "HSEBYP written while HSE is on"));
  rmw(kRccCr, kPllOn | kHseOn, 0);  // both clock the system
  EXPECT_EQ(board_->peek(kRccCr) & (kPllOn | kHseOn), kPllOn | kHseOn);
  EXPECT_EQ(board_->clocks().sysclk_hz, 32'000'000u);
}

TEST_F(Probe, SeventyTwoMegahertzWithPclk1At36IsWithinLimits) {
  start();
  call("clocks_on");
  ASSERT_EQ(call("clock_pll", {0x001D0400, 0x12}).r0, 1u);  // HSE x 9, APB1 / 2; 2 wait states, prefetch
  const auto c = board_->clocks();
  EXPECT_EQ(c.sysclk_hz, 72'000'000u);
  EXPECT_EQ(c.pclk1_hz, 36'000'000u);
  EXPECT_EQ(c.pclk2_hz, 72'000'000u);
  EXPECT_TRUE(board_->warnings().empty()) << board_->warnings().front().text;
}

struct FailCase {
  const char *name;
  bool css;
  StopReason stop;
  std::uint32_t sysclk_after;
};

class HseFailure : public Probe, public ::testing::WithParamInterface<FailCase> {};

TEST_P(HseFailure, StopsWithoutCssFallsBackWithIt) {
  const FailCase &c = GetParam();
  BoardOptions o;
  o.hse_fail_ms = 10;
  start(o);
  fast_clock();
  if (c.css) rmw(kRccCr, 0, kCssOn);
  call("tick_setup", {31999});  // 1 ms at 32 MHz
  const auto r = call_any("wait_ticks", {20, 0});
  EXPECT_EQ(r.stop.reason, c.stop) << r.stop.detail;
  EXPECT_EQ(board_->clocks().sysclk_hz, c.sysclk_after);
  if (c.css) {
    EXPECT_EQ(board_->peek(kRccCir) & 0x80u, 0x80u) << "CSSF";
    EXPECT_EQ(board_->peek(kRccCr) & (kHseOn | kPllOn), 0u) << "HSE and the PLL on it switched off";
    poke(kRccCir, 1u << 23);  // CSSC
    EXPECT_EQ(board_->peek(kRccCir) & 0x80u, 0u) << "CSSF cleared by CSSC";
  } else {
    EXPECT_GE(board_->now_ps(), 10'000 * kUs);
    EXPECT_LT(board_->now_ps(), 10'010 * kUs) << "ran on after the clock stopped";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rcc, HseFailure,
    ::testing::Values(FailCase{"WithoutCssTheClockStops", false, StopReason::ClockStopped, 32'000'000},
                      FailCase{"WithCssBackOnHsi", true, StopReason::Breakpoint, 8'000'000}),
    [](const auto &tc) { return std::string(tc.param.name); });

// ---- SPI1 status as the chip: OVR clears only by DR then SR, and the mode
// fault is watched while the port runs.
struct OvrCase {
  const char *name;
  std::vector<std::uint32_t> reads;  // addresses read in order after the overrun
  std::uint32_t sr_write;            // 0xFFFFFFFF: none
  bool ovr_after;
};

class SpiOverrun : public Probe, public ::testing::WithParamInterface<OvrCase> {};

TEST_P(SpiOverrun, ClearsByDataThenStatusRead) {
  const OvrCase &c = GetParam();
  start();
  fast_clock();
  call("spi_setup", {0x304u});
  for (std::uint32_t b : {1u, 2u, 3u}) call("spi_put", {b});  // nothing reads DR
  ASSERT_EQ(board_->peek(kSpi1Sr) & 0x41u, 0x41u) << "OVR and RXNE";
  if (c.sr_write != 0xFFFFFFFFu) poke(kSpi1Sr, c.sr_write);
  for (std::uint32_t a : c.reads) read(a);
  EXPECT_EQ((board_->peek(kSpi1Sr) & 0x40u) != 0, c.ovr_after);
}

INSTANTIATE_TEST_SUITE_P(Spi1, SpiOverrun,
                         ::testing::Values(OvrCase{"DrThenSr", {kSpi1Dr, kSpi1Sr}, 0xFFFFFFFFu, false},
                                           OvrCase{"SrThenDr", {kSpi1Sr, kSpi1Dr}, 0xFFFFFFFFu, true},
                                           OvrCase{"SrWrittenZero", {}, 0, true},
                                           OvrCase{
                                               "SrWrittenZeroThenDrThenSr", {kSpi1Dr, kSpi1Sr}, 0, false}),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(Probe, ModeFaultFromTheNssPinWithoutAnSpiWrite) {
  start();
  fast_clock();
  rmw(kGpioA, 0xFu << 16, 0x8u << 16);      // PA4 input with pull ...
  poke(kGpioA + 0x10, 1u << 4);             // ... up
  call("spi_setup", {0x004u | (5u << 3)});  // master, hardware NSS, SSOE off
  ASSERT_EQ(board_->peek(kSpi1Cr1) & 0x44u, 0x44u) << "NSS high: no fault";
  poke(kGpioA + 0x14, 1u << 4);  // PA4 pulled down
  EXPECT_EQ(board_->peek(kSpi1Sr) & 0x20u, 0x20u) << "MODF";
  EXPECT_EQ(board_->peek(kSpi1Cr1) & 0x44u, 0u) << "MSTR and SPE cleared";
  poke(kGpioA + 0x10, 1u << 4);  // NSS high again
  poke(kSpi1Cr1, 0x044u | (5u << 3));
  EXPECT_EQ(board_->peek(kSpi1Cr1) & 0x44u, 0u) << "SPE and MSTR set while MODF stands";
  read(kSpi1Sr);  // SR access, then CR1 write: MODF clears
  poke(kSpi1Cr1, 0x044u | (5u << 3));
  EXPECT_EQ(board_->peek(kSpi1Sr) & 0x20u, 0u);
  EXPECT_EQ(board_->peek(kSpi1Cr1) & 0x44u, 0x44u);
}

// ---- USART2: TC clears by an SR read followed by a DR write.
TEST_F(Probe, UsartTcNeedsAStatusReadBeforeTheDataWrite) {
  start();
  call("clocks_on");
  call("uart_setup", {69});
  call("uart_put", {'A'});  // returns once TC is set, its last SR read seen
  read(kUsart2Sr);
  poke(kUsart2Dr, 'B');
  EXPECT_EQ(board_->peek(kUsart2Sr) & 0x40u, 0u) << "SR read, DR write: TC cleared";
  call("spin", {1000});  // the frame leaves
  ASSERT_EQ(board_->peek(kUsart2Sr) & 0x40u, 0x40u);
  poke(kUsart2Dr, 'C');  // no SR read since the last write
  EXPECT_EQ(board_->peek(kUsart2Sr) & 0x40u, 0x40u) << "TC cleared by a DR write alone";
  EXPECT_EQ(board_->console(), "ABC");
}

// ---- Cycles: flash wait states and the prefetch buffer (cycles.h). A
// two-instruction loop in one 64-bit flash line, and the same with a
// literal-pool load, at HSI 8 MHz.
struct CycleCase {
  const char *name;
  const char *routine;
  std::uint32_t acr;
  bool one_cycle;
  double cycles_per_pass;
};

class FlashCycles : public Probe, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(FlashCycles, LoopCostFollowsWaitStatesAndPrefetch) {
  const CycleCase &c = GetParam();
  BoardOptions o;
  o.one_cycle_per_instruction = c.one_cycle;
  start(o);
  poke(kFlashAcr, c.acr);
  constexpr std::uint32_t kPasses = 10'000;
  const auto r = call(c.routine, {kPasses});
  const double cycles = double(r.elapsed_ps) / 125'000.0 / kPasses;  // 8 MHz
  EXPECT_GE(cycles, c.cycles_per_pass);
  EXPECT_LE(cycles, c.cycles_per_pass + 0.01) << "call overhead only";
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashCycles,
                         ::testing::Values(
                             // SUBS 1, BNE taken 1 + 2 refill.
                             CycleCase{"ZeroWait", "spin", 0x10, false, 4},
                             // The branch target is in the prefetch buffer: no flash access.
                             CycleCase{"OneWaitPrefetch", "spin", 0x11, false, 4},
                             // Without prefetch the line is read again after every branch.
                             CycleCase{"OneWaitNoPrefetch", "spin", 0x01, false, 5},
                             CycleCase{"TwoWaitNoPrefetch", "spin", 0x02, false, 6},
                             // LDR literal 2 + LATENCY for its flash read.
                             CycleCase{"LiteralZeroWait", "spin_literal", 0x10, false, 6},
                             CycleCase{"LiteralTwoWait", "spin_literal", 0x12, false, 8},
                             // The old model: one cycle an instruction, whatever ACR says.
                             CycleCase{"OneCyclePerInstruction", "spin", 0x12, true, 2}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// ---- Run control: limits that stop on time, a wall-clock limit, a stop
// request from a signal handler, a limit too large for the clock.
TEST_F(Probe, RunLimitStopsWithinABlock) {
  BoardOptions o;
  o.run_limit_ms = 5;
  start(o);
  const auto r = call_any("churn");
  EXPECT_EQ(r.stop.reason, StopReason::RunLimit) << r.stop.detail;
  EXPECT_GE(board_->now_ps(), 5'000 * kUs);
  EXPECT_LT(board_->now_ps(), 5'001 * kUs);
}

TEST_F(Probe, WallClockLimitStopsALoopThatIsNeverIdle) {
  BoardOptions o;
  o.wall_limit_s = 0.05;
  start(o);
  const auto r = call_any("churn");
  EXPECT_EQ(r.stop.reason, StopReason::WallLimit) << r.stop.detail;
  EXPECT_GT(board_->now_ps(), 0u);
}

TEST_F(Probe, StopRequestEndsTheRun) {
  static volatile std::sig_atomic_t flag = 0;
  BoardOptions o;
  o.stop_request = &flag;
  start(o);
  flag = SIGTERM;
  const auto r = call_any("churn");
  flag = 0;
  EXPECT_EQ(r.stop.reason, StopReason::Interrupted) << r.stop.detail;
  EXPECT_NE(r.stop.detail.find(std::to_string(SIGTERM)), std::string::npos);
}

TEST(BoardOptionsCheck, RunLimitBeyondTheClockIsRefused) {
  if (std::string(PROBE_ELF).empty() || !fs::exists(PROBE_ELF)) GTEST_SKIP() << "probe image not built";
  const auto image = inkpanel::vboard::read_elf(PROBE_ELF);
  BoardOptions o;
  o.panel.out_dir = std::string(OUT_DIR) + "/probe-out";
  o.run_limit_ms = inkpanel::vboard::kMaxRunLimitMs;
  EXPECT_NO_THROW(Machine(image, o));
  o.run_limit_ms = 18'446'744'073'710ull;  // wraps to 0.45 ms in picoseconds
  EXPECT_THROW(Machine(image, o), std::runtime_error);
}

}  // namespace
