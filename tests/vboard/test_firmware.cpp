// The firmware image that would be flashed, run on the virtual board: its
// console, what the panel shows, the chip's state after start-up, and the
// fault cases (no crystal, a BUSY line stuck high, the delay contract).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "demo.h"
#include "tests/vboard/fw_run.h"
#include "tests/recboard/recboard.h"
#include "sim/panel/render.h"

namespace {

using inkpanel::vboard::BoardOptions;
using inkpanel::vboard::Machine;
using inkpanel::vboard::RunResult;
using inkpanel::vboard::StopReason;
using inkpanel::wire::Kind;
namespace fs = std::filesystem;
namespace vt = inkpanel::vboard::testing;

// Machine times are in picoseconds, while events, frames and console bytes carry microseconds. The
// slack of kMs / 50 used below is 20 us.
constexpr std::uint64_t kMs = 1'000'000'000;  // picoseconds

// Entry i is the line of stage i + 1, so kStageLines[stage] with a stage counted from 1 is the
// line that opens the next stage. The dashes are searched for literally and must match the demo's
// own text.
const char *const kStageLines[] = {
    "------------Clear full screen-----------------",  "------------Show full pic-----------------",
    "--------------Clear part screen------------",     "--------------Show part pic-------------",
    "--------------Show Circle and Line-------------", "--------------Show string-------------",
    "--------------Show Progress-------------",
};
// An array, not a pointer, so sizeof gives 15 with the terminating zero and sizeof - 1 gives the
// 14 characters erased in the stuck BUSY test.
const char kBusyLow[] = "Busy is Low \r\n";

// A macro because GTEST_SKIP returns from the function it is expanded in; inside a helper it would
// leave only the helper. It has to come before anything that dereferences firmware_image(), and
// that includes demo_run().
#define REQUIRE_FIRMWARE()                                                                          \
  do {                                                                                              \
    if (!vt::firmware_image())                                                                      \
      GTEST_SKIP() << "firmware image " << vt::firmware_path()                                      \
                   << " not built: run cmake --preset stm32 && cmake --build --preset stm32 first"; \
  } while (0)

// The index stops at the length of the shorter string, so substr stays in range. With "ab" against
// "abc" it reports byte 2, an empty excerpt and "c".
std::string first_difference(const std::string &expected, const std::string &actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  std::ostringstream s;
  s << "first difference at byte " << i << ": expected \"" << expected.substr(i, 40) << "\" got \""
    << actual.substr(i, 40) << "\"";
  return s.str();
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". kBusyLow cannot overlap itself, so its count is exact.
std::size_t count_of(const std::string &hay, const std::string &needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The same driver, library and demo with the firmware's console profile on
// the recording board: the console and wire bytes every MCU build produces
// with a panel that is ready at every wait.
struct Reference {
  std::string console;
  std::vector<inkpanel::recboard::WireByte> bytes;
};
// Built on the first call and kept. The recording board is global, so it is reset before the demo
// runs, and its console is copied out so that a later reset cannot change the reference.
const Reference &reference() {
  static const Reference ref = [] {
    inkpanel::recboard::reset(inkpanel::recboard::BusyMode::Ready);
    demo_stages();
    Reference r;
    r.console = inkpanel::recboard::board().console;
    r.bytes = inkpanel::recboard::wire_bytes(inkpanel::recboard::board().events);
    return r;
  }();
  return ref;
}

std::vector<inkpanel::recboard::WireByte> wire_bytes_of(const std::vector<inkpanel::wire::Event> &events) {
  return inkpanel::recboard::wire_bytes(events);
}

// An address that no symbol covers gives nullopt. Callers turn that into "?", so the test fails on
// the name instead of dereferencing nothing.
std::optional<std::string> function_at(const Machine &b, std::uint32_t pc) {
  auto s = b.image().symbol_at(pc);
  if (!s) return std::nullopt;
  return s->name;
}

// ---- One whole run of the demo, shared by the tests that only look at it.
struct DemoRun {
  std::unique_ptr<Machine> board;
  RunResult result;
};
// The run happens once, on the first call, and finish() comes before any test reads the board. The
// stop reason is kept rather than checked here, because only the run test asserts it; if the demo
// stops early, the other tests show it as missing output.
const DemoRun &demo_run() {
  static const DemoRun run = [] {
    DemoRun r;
    r.board = std::make_unique<Machine>(*vt::firmware_image(),
                                        vt::firmware_options(std::string(OUT_DIR) + "/demo"));
    r.result = r.board->run();
    r.board->finish();
    return r;
  }();
  return run;
}

TEST(FirmwareDemo, RunsToTheIdleLoopInMainWithoutWarnings) {
  REQUIRE_FIRMWARE();
  const auto &run = demo_run();
  EXPECT_EQ(run.result.reason, StopReason::Idle) << run.result.detail;
  // An idle stop alone is not enough: a fault handler that loops for ever could also look idle, so
  // the stop must be outside any handler and inside main.
  EXPECT_FALSE(run.result.in_handler);
  EXPECT_EQ(function_at(*run.board, run.result.pc).value_or("?"), "main");
  for (const auto &w : run.board->warnings()) ADD_FAILURE() << "board: " << w.text;
  for (const auto &w : run.board->session().panel().warnings()) ADD_FAILURE() << "panel: " << w.text;
}

TEST(FirmwareDemo, ConsoleIsStagesOneToSevenByteForByte) {
  REQUIRE_FIRMWARE();
  const std::string console = demo_run().board->console();
  EXPECT_EQ(console, reference().console) << first_difference(reference().console, console);
  // Independently of the reference: the stage lines in order, each at the
  // start of a line, CR LF everywhere, nothing of stage 8.
  std::size_t at = 0;
  for (const char *line : kStageLines) {
    const auto p = console.find(vt::crlf(line), at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line;
    EXPECT_TRUE(p == 0 || console.compare(p - 2, 2, "\r\n") == 0) << line;
    // Moving past the start of this hit makes the next search begin after it, which is what
    // enforces the order of the stages.
    at = p + 1;
  }
  EXPECT_EQ(console.find("show time"), std::string::npos);
  // Checking both directions pairs the characters one to one: each LF needs a CR before it and
  // each CR an LF after it. The index guards keep the first and last bytes from reading outside
  // the string.
  for (std::size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\n') {
      ASSERT_TRUE(i > 0 && console[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (console[i] == '\r') {
      ASSERT_TRUE(i + 1 < console.size() && console[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  EXPECT_TRUE(console.size() >= 2 && console.compare(console.size() - 2, 2, "\r\n") == 0);
}

TEST(FirmwareDemo, WireBytesEqualTheDriversOnTheRecordingBoard) {
  REQUIRE_FIRMWARE();
  const auto bytes = wire_bytes_of(demo_run().board->events());
  const auto &expected = reference().bytes;
  // The sizes are asserted first so that the loop cannot index past the shorter list. The loop
  // stops at the first mismatch, since one lost byte would shift all that follow.
  ASSERT_EQ(bytes.size(), expected.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], expected[i]) << "byte " << i << ": expected " << int(expected[i].value) << " DC "
                                     << expected[i].dc << ", got " << int(bytes[i].value) << " DC "
                                     << bytes[i].dc;
}

// What the panel shows when the next stage's line starts (for stage 7: at
// the end) is what stage k left.
TEST(FirmwareDemo, PicturesAfterEachStageEqualTheGoldens) {
  REQUIRE_FIRMWARE();
  const auto &run = demo_run();
  const std::string console = run.board->console();
  // An offset found in the console string is used as an index into this list, so the two must stay
  // one entry per character.
  const auto &bytes = run.board->console_bytes();
  const auto &frames = run.board->session().panel().frames();
  for (int stage = 1; stage <= 7; ++stage) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    // This is the final picture, which stands for stage 7; earlier stages replace it below.
    inkpanel::panel::Picture actual = run.board->session().panel().shown();
    if (stage < 7) {
      const auto p = console.find(vt::crlf(kStageLines[stage]));
      ASSERT_NE(p, std::string::npos);
      // The time of the first character of the next stage's line is the cut-off. The loop keeps
      // the last frame at or before it: with frames at 10, 20 and 30 us and t = 20, the second is
      // taken.
      const std::uint64_t t = bytes[p].t_us;
      const inkpanel::panel::Frame *last = nullptr;
      for (const auto &f : frames)
        if (f.t_us <= t) last = &f;
      ASSERT_NE(last, nullptr) << "no refresh before the line of stage " << stage + 1;
      actual = last->picture;
    }
    const std::string name = "demo-stage" + std::to_string(stage);
    const fs::path golden = fs::path(GOLDEN_DIR) / (name + ".png");
    ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden;
    const auto expected = inkpanel::panel::read_png(golden.string());
    // Only the visible area is compared. Each unequal pixel adds one, so any nonzero count fails.
    int differing = 0;
    for (int line = 0; line < inkpanel::panel::kVisibleLines; ++line)
      for (int x = 0; x < inkpanel::panel::kVisibleWidth; ++x)
        differing += expected.white(x, line) != actual.white(x, line);
    if (differing) {
      // Pictures are written only on a mismatch, and ADD_FAILURE lets the loop go on, so one run
      // reports every differing stage. A missing golden, by contrast, ends the test at once.
      const fs::path out = fs::path(OUT_DIR) / "golden-out";
      fs::create_directories(out);
      inkpanel::panel::write_png((out / (name + ".actual.png")).string(), actual);
      inkpanel::panel::write_diff_png((out / (name + ".diff.png")).string(), expected, actual, 2);
      ADD_FAILURE() << differing << " pixel(s) differ from " << golden << "; actual and diff in " << out;
    }
  }
}

// ---- State after start-up: stopped where the demo begins.
class AfterStartUp : public ::testing::Test {
 protected:
  // Seeded so that the remap test can tell a read-modify-write from a plain write: storing just 2
  // << 24 would lose these bits.
  static constexpr std::uint32_t kMaprAtReset = 0x00001004;  // USART1 and TIM4 remapped

  // Each test gets its own machine, run from reset to the entry of demo_stages, so the registers
  // show start-up alone. If this skips or an assertion fails, gtest does not run the test body.
  void SetUp() override {
    REQUIRE_FIRMWARE();
    BoardOptions o = vt::firmware_options(std::string(OUT_DIR) + "/startup");
    o.afio_mapr_at_reset = kMaprAtReset;
    board_ = std::make_unique<Machine>(*vt::firmware_image(), o);
    auto entry = board_->symbol("demo_stages");
    ASSERT_TRUE(entry) << "the image has no demo_stages symbol";
    board_->set_breakpoint(*entry);
    const auto r = board_->run();
    ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.detail;
  }
  std::uint32_t reg(std::uint32_t addr) const { return board_->peek(addr); }
  // 4-bit configuration of one pin: MODE[1:0], CNF[3:2] (RM0008 9.2.1, 9.2.2).
  std::uint32_t pin_cfg(std::uint32_t port, int pin) const {
    // Pins 0 to 7 are in the register at offset 0 and pins 8 to 15 in the one at offset 4, four
    // bits each. PA9 is therefore read at port + 4, shifted right by 4.
    return (reg(port + (pin < 8 ? 0 : 4)) >> ((pin & 7) * 4)) & 0xF;
  }
  // Priority byte of system exception n (SHPR1..3).
  std::uint32_t priority(int n) const { return (reg(0xE000ED18 + (n - 4) / 4 * 4) >> ((n % 4) * 8)) & 0xFF; }
  // Zero is also the reset value, so reading a priority cannot show that the firmware set it. This
  // looks for a logged write whose mask touches the exception's byte. For n = 15 that is the word
  // at 0xE000ED20, bits 24 to 31; n must be at least 4.
  bool priority_written(int n) const {
    const std::uint32_t word = 0xE000ED18 + std::uint32_t(n - 4) / 4 * 4;
    for (const auto &w : board_->ppb_writes())
      if (w.addr == word && (w.mask >> ((n % 4) * 8)) & 0xFF) return true;
    return false;
  }

  std::unique_ptr<Machine> board_;
};

TEST_F(AfterStartUp, ClockTreeRunsFromThePllAt32Mhz) {
  const std::uint32_t cr = reg(0x40021000), cfgr = reg(0x40021004);
  EXPECT_EQ(cr & 0x03030003u, 0x03030003u) << "HSI, HSE and PLL on and ready";
  EXPECT_EQ(cfgr & 0xFu, 0xAu) << "SW and SWS: PLL";
  EXPECT_EQ((cfgr >> 16) & 1u, 1u) << "PLL from HSE";
  EXPECT_EQ((cfgr >> 17) & 1u, 0u) << "HSE undivided into the PLL";
  // The field holds the multiplier minus two, so 2 means x4. With the crystal undivided, 32 MHz
  // then implies an 8 MHz crystal.
  EXPECT_EQ((cfgr >> 18) & 0xFu, 2u) << "PLL x4";
  EXPECT_EQ((cfgr >> 4) & 0xFu, 0u) << "AHB /1";
  EXPECT_EQ((cfgr >> 8) & 7u, 4u) << "APB1 /2";
  EXPECT_EQ((cfgr >> 11) & 7u, 0u) << "APB2 /1";
  const std::uint32_t acr = reg(0x40022000);
  EXPECT_EQ(acr & 7u, 1u) << "one flash wait state";
  EXPECT_EQ(acr & 0x30u, 0x30u) << "prefetch enabled and running";
  // The board's own clock figures cross-check the register fields: 32 MHz through AHB /1, then /2
  // gives 16 MHz on APB1 and /1 leaves 32 MHz on APB2.
  const auto c = board_->clocks();
  EXPECT_EQ(c.sysclk_hz, 32'000'000u);
  EXPECT_EQ(c.hclk_hz, 32'000'000u);
  EXPECT_EQ(c.pclk1_hz, 16'000'000u);
  EXPECT_EQ(c.pclk2_hz, 32'000'000u);
}

TEST_F(AfterStartUp, SysTickIsOneMillisecondFromHclkAtPriorityZero) {
  // The counter runs from LOAD down through zero, a period of LOAD + 1 cycles: 32,000,000 / 1000 =
  // 32,000, less one.
  EXPECT_EQ(reg(0xE000E014), 31'999u) << "LOAD = HCLK / 1000 - 1";
  EXPECT_EQ(reg(0xE000E010) & 7u, 7u) << "enabled, interrupt on, clocked by HCLK";
  EXPECT_EQ(priority(15), 0u);
  EXPECT_TRUE(priority_written(15));
}

TEST_F(AfterStartUp, SystemExceptionPrioritiesAreZeroWithGroupingThree) {
  EXPECT_EQ((reg(0xE000ED0C) >> 8) & 7u, 3u) << "PRIGROUP 3: four bits of pre-emption priority";
  // The numbers left out between 4 and 15 are reserved, apart from which every exception with a
  // settable priority is listed.
  for (int n : {4, 5, 6, 11, 12, 14, 15}) {
    SCOPED_TRACE("exception " + std::to_string(n));
    EXPECT_TRUE(priority_written(n));
    EXPECT_EQ(priority(n), 0u);
  }
}

TEST_F(AfterStartUp, JtagOffSerialWireOnOtherRemapsKept) {
  const std::uint32_t mapr = reg(0x40010004);
  EXPECT_EQ((mapr >> 24) & 7u, 2u) << "SWJ_CFG: JTAG-DP off, SW-DP on";
  EXPECT_EQ(mapr & ~(7u << 24), kMaprAtReset);
}

// cfg is the nibble pin_cfg returns. 0x2 is CNF 00, MODE 10; 0xB is CNF 10, MODE 11; 0x4 is CNF
// 01, MODE 00, which is also the reset value, so a floating input and an untouched pin read the
// same.
struct PinCase {
  const char *name;
  std::uint32_t port;
  int pin;
  std::uint32_t cfg;  // CNF:MODE
  int odr;            // -1: not checked
};

TEST_F(AfterStartUp, PinsFollowTheWiringTable) {
  const PinCase pins[] = {
      {"DC PC7 push-pull 2 MHz", 0x40011000, 7, 0x2, 0},
      {"BUSY PA8 floating input", 0x40010800, 8, 0x4, -1},
      {"RST PA9 push-pull 2 MHz", 0x40010800, 9, 0x2, 0},
      {"CS PB6 push-pull 2 MHz", 0x40010C00, 6, 0x2, 0},
      {"SCK PA5 AF push-pull 50 MHz", 0x40010800, 5, 0xB, -1},
      {"MOSI PA7 AF push-pull 50 MHz", 0x40010800, 7, 0xB, -1},
      {"TX PA2 AF push-pull 50 MHz", 0x40010800, 2, 0xB, -1},
      {"RX PA3 floating input", 0x40010800, 3, 0x4, -1},
      {"MISO PA6 left at reset", 0x40010800, 6, 0x4, -1},
      {"NSS PA4 left at reset", 0x40010800, 4, 0x4, -1},
  };
  for (const auto &p : pins) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(pin_cfg(p.port, p.pin), p.cfg);
    if (p.odr >= 0) {
      // Offset 0x0C is the output data register, so this checks the level the firmware drives, not
      // the level sensed on the pin.
      EXPECT_EQ(int((reg(p.port + 0x0C) >> p.pin) & 1u), p.odr);
    }
  }
  EXPECT_EQ(reg(0x40021018) & 0x103Du, 0x103Du) << "AFIO, ports A to D and SPI1 clocked";
  EXPECT_EQ(reg(0x4002101C) & (1u << 17), 1u << 17) << "USART2 clocked";
}

TEST_F(AfterStartUp, PanelLinesCameUpLowWithoutAPulse) {
  std::vector<std::pair<Kind, std::uint32_t>> seen;
  for (const auto &e : board_->events()) seen.emplace_back(e.kind, e.value);
  // The whole event list must match, so a pulse on a line would show up as extra entries, and so
  // would any wire traffic before the demo starts.
  const std::vector<std::pair<Kind, std::uint32_t>> expected = {{Kind::Dc, 0}, {Kind::Rst, 0}, {Kind::Cs, 0}};
  EXPECT_EQ(seen, expected);
}

TEST_F(AfterStartUp, Spi1IsMasterModeZeroAtDiv64WithSoftwareNss) {
  const std::uint32_t cr1 = reg(0x40013000);
  // Comparing the whole register also catches stray bits. BR is bits 3 to 5, here 101, which is
  // /64: 32 MHz on APB2 gives a 500 kHz clock.
  EXPECT_EQ(cr1, 0x032Cu)
      << "MSTR, BR /64, SSI, SSM; CPOL 0, CPHA 0, MSB first, 8-bit, no CRC; SPE still off";
  EXPECT_EQ(reg(0x40013004), 0u) << "CR2: no interrupts, no DMA, SSOE off";
  EXPECT_EQ(reg(0x40013010), 10u) << "CRC polynomial";
}

TEST_F(AfterStartUp, Usart2Is115200EightNoneOne) {
  // USART2 hangs on APB1, hence 16 MHz. 0x8B is 139 sixteenths, and 16,000,000 / 139 is about
  // 115,108 baud, within 0.1 % of the nominal rate.
  EXPECT_EQ(reg(0x40004408), 0x8Bu) << "BRR: 16 MHz / 115200 = 8 + 11/16";
  const std::uint32_t cr1 = reg(0x4000440C);
  EXPECT_EQ(cr1 & 0x200Cu, 0x200Cu) << "UE, TE, RE";
  EXPECT_EQ(cr1 & 0x1600u, 0u) << "8 data bits, no parity";
  EXPECT_EQ(cr1 & 0x01F0u, 0u) << "no interrupts";
  EXPECT_EQ((reg(0x40004410) >> 12) & 3u, 0u) << "1 stop bit";
  EXPECT_EQ(reg(0x40004414) & 0x300u, 0u) << "no hardware flow control";
}

// driver_delay_xms waits on the 1 ms tick: 0 returns at once, n takes n - 1
// to n ms, whatever the phase of the tick at the call.
TEST_F(AfterStartUp, DriverDelayTakesItsArgumentInMilliseconds) {
  const auto fn = board_->symbol("driver_delay_xms");
  ASSERT_TRUE(fn);
  const auto zero = board_->call(*fn, {0});
  ASSERT_EQ(zero.stop.reason, StopReason::Breakpoint) << zero.stop.detail;
  EXPECT_LT(zero.elapsed_ps, kMs / 50) << "driver_delay_xms(0) waited";
  // Right after start-up the tick is at some phase; a delay that follows
  // another starts right after a tick.
  for (int i = 0; i < 2; ++i) {
    const auto r = board_->call(*fn, {100});
    ASSERT_EQ(r.stop.reason, StopReason::Breakpoint) << r.stop.detail;
    SCOPED_TRACE("call " + std::to_string(i) + ": " + std::to_string(double(r.elapsed_ps) / 1e9) + " ms");
    // The first partial tick may be almost nothing, so 100 ticks can take just over 99 ms. The
    // upper bound adds 20 us for the call itself.
    EXPECT_GE(r.elapsed_ps, 99 * kMs);
    EXPECT_LE(r.elapsed_ps, 100 * kMs + kMs / 50);
  }
}

// ---- Faults.
TEST(FirmwareFaults, NoCrystalMeansAnEmptyConsoleAndAStop) {
  REQUIRE_FIRMWARE();
  BoardOptions o = vt::firmware_options(std::string(OUT_DIR) + "/no-hse");
  o.hse_never_ready = true;
  Machine board(*vt::firmware_image(), o);
  const auto r = board.run();
  EXPECT_EQ(r.reason, StopReason::Idle) << r.detail;
  EXPECT_FALSE(r.in_handler);
  const auto where = function_at(board, r.pc).value_or("?");
  // Both names are accepted because an Error_Handler inlined into its caller would have its
  // addresses under the caller's symbol.
  EXPECT_TRUE(where == "SystemClock_Config" || where == "Error_Handler") << "stopped in " << where;
  EXPECT_EQ(board.console(), "");
  EXPECT_EQ(wire_bytes_of(board.events()).size(), 0u);
  EXPECT_LT(board.now_ps(), 2000 * kMs) << "the HAL's HSE time-out is not a long one";
}

TEST(FirmwareFaults, StuckBusyCostsEachWait400PollsAndTheDemoEnds) {
  REQUIRE_FIRMWARE();
  BoardOptions o = vt::firmware_options(std::string(OUT_DIR) + "/busy-stuck");
  o.panel.busy_stuck = true;
  Machine board(*vt::firmware_image(), o);
  const auto r = board.run();
  EXPECT_EQ(r.reason, StopReason::Idle) << r.detail;
  EXPECT_EQ(function_at(board, r.pc).value_or("?"), "main");

  // Waits are runs of BUSY samples with nothing else on the wire between.
  std::vector<std::size_t> waits;
  std::vector<std::uint64_t> wait_us;
  bool in_wait = false;
  std::uint64_t first = 0;
  // The first BUSY sample after any other event opens a new wait; later ones extend it. Busy,
  // Busy, Dc, Busy gives counts of 2 and 1. The time runs from first to last sample, so 400 polls
  // span 399 gaps.
  for (const auto &e : board.events()) {
    if (e.kind == Kind::Busy) {
      if (!in_wait) {
        waits.push_back(0);
        first = e.t_us;
        wait_us.push_back(0);
      }
      in_wait = true;
      ++waits.back();
      wait_us.back() = e.t_us - first;
    } else {
      in_wait = false;
    }
  }
  // With a ready panel the reference prints this message once per wait, so its count is the number
  // of waits to expect. The check against zero keeps an empty reference from matching an empty
  // run.
  const std::size_t expected_waits = count_of(reference().console, kBusyLow);
  ASSERT_GT(expected_waits, 0u);
  EXPECT_EQ(waits.size(), expected_waits);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(waits[i], 400u) << "wait " << i;
    // 399 gaps of driver_delay_xms(10), each 9 to 10 ms, plus the polls.
    EXPECT_GE(wait_us[i], 399u * 9'000u) << "wait " << i;
    // The bounds come to 3,591,000 and 4,030,000 us; the extra 40,000 us allows 100 us for each of
    // the 400 polls.
    EXPECT_LE(wait_us[i], 399u * 10'000u + 40'000u) << "wait " << i;
  }
  const std::string console = board.console();
  EXPECT_EQ(console.find(kBusyLow), std::string::npos);
  // The message must not appear while BUSY is stuck, so it is removed from a copy of the
  // reference. Everything else on the console has to stay the same, which shows that the demo
  // carries on after each timed-out wait.
  std::string without_busy = reference().console;
  for (auto p = without_busy.find(kBusyLow); p != std::string::npos; p = without_busy.find(kBusyLow))
    without_busy.erase(p, sizeof kBusyLow - 1);
  EXPECT_EQ(console, without_busy) << first_difference(without_busy, console);
}

}  // namespace
