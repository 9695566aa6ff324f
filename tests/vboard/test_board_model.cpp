// The virtual board's peripheral and core models, each driven alone by a
// small probe image (probe/probe.s) whose routines the tests call on the
// board. Times are virtual.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <filesystem>
#include <set>
#include <string>

#include "board.h"

namespace {

using inkpanel::vboard::Board;
using inkpanel::vboard::BoardOptions;
using inkpanel::vboard::ElfImage;
using inkpanel::vboard::StopReason;
namespace fs = std::filesystem;

constexpr std::uint64_t kUs = 1'000'000;  // picoseconds
constexpr std::uint32_t kGpioA = 0x40010800, kGpioC = 0x40011000, kRccCr = 0x40021000, kRccCfgr = 0x40021004;
constexpr std::uint32_t kRccCir = 0x40021008, kFlashAcr = 0x40022000, kSpi1Cr1 = 0x40013000,
                        kSpi1Sr = 0x40013008;
constexpr std::uint32_t kSpi1Dr = 0x4001300C, kUsart2Sr = 0x40004400, kUsart2Dr = 0x40004404;
constexpr std::uint32_t kScbCcr = 0xE000ED14, kScbShcsr = 0xE000ED24;

bool has_warning(const Board &b, const std::string &part) {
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
    board_ = std::make_unique<Board>(image_, o);
    board_->set_breakpoint(addr("ready"));
    auto r = board_->run();
    ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.detail;
  }
  std::uint32_t addr(const std::string &name) {
    auto s = image_.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value : 0;
  }
  Board::CallResult call(const std::string &name, std::initializer_list<std::uint32_t> args = {}) {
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
  Board::CallResult call_any(const std::string &name, std::initializer_list<std::uint32_t> args = {}) {
    return board_->call(addr(name), args);
  }

  ElfImage image_;
  std::unique_ptr<Board> board_;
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

// A data access to nothing: Unicorn tells the address and the block, not
// the instruction.
TEST_F(Probe, BadDataAccessNamesTheAddressAndTheBlock) {
  start();
  const auto r = call_any("do_load", {0x60000000});
  EXPECT_EQ(r.stop.reason, StopReason::Fault);
  EXPECT_NE(r.stop.detail.find("read of 4 bytes at 0x60000000"), std::string::npos) << r.stop.detail;
  EXPECT_GE(r.stop.pc, addr("do_load") & ~1u);
  EXPECT_LE(r.stop.pc, addr("load_at") & ~1u);
}

}  // namespace
