// The controller model: registers, waveform recognition, reset, the RAM write
// layout with narrow and wrapped windows, refresh timing, stuck BUSY and the
// checker's warnings.
#include <gtest/gtest.h>

#include <set>

#include "Display_Lib.h"
#include "EPD_drive.h"
#include "tests/recboard/recboard_io.h"
#include "sim/panel/panel.h"
#include "tests/panel/recpanel.h"
#include "tests/panel/stream.h"

namespace panel = inkpanel::panel;
namespace recboard = inkpanel::recboard;
namespace recpanel = inkpanel::recpanel;
namespace wire = inkpanel::wire;
using inkpanel::teststream::recording;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Repeats of one check collapse into a single entry. Tests that compare the whole set therefore
// fail on an unexpected check as well as on a missing one, but not on how often a check was
// raised.
std::set<panel::Check> checks_of(const panel::Panel &p) {
  std::set<panel::Check> s;
  for (const auto &w : p.warnings()) s.insert(w.check);
  return s;
}

// Gives one line per warning. Tests stream it into a failed expectation, so the message shows what
// the model objected to.
std::string warnings_text(const panel::Panel &p) {
  std::string s;
  for (const auto &w : p.warnings()) s += std::string(panel::check_name(w.check)) + ": " + w.text + "\n";
  return s;
}

// Time of the k-th (from 0) SPI byte with the given value sent with DC low.
std::uint64_t command_time(const std::vector<wire::Event> &events, std::uint8_t code, int k = 0) {
  // Starts as neither level, so SPI bytes sent before the first DC event never count as commands.
  int dc = -1;
  for (const auto &e : events) {
    if (e.kind == wire::Kind::Dc) dc = static_cast<int>(e.value);
    // The order of the conditions matters: k-- runs only once all the others hold, so k counts
    // matching command bytes alone. With k = 1 the first match lowers it to 0 and the second one
    // returns its time.
    if (e.kind == wire::Kind::Spi && dc == 0 && e.value == code && k-- == 0) return e.t_us;
  }
  // ADD_FAILURE does not stop the test. The caller goes on with time 0, so comparisons after this
  // message may fail too and mean nothing by themselves.
  ADD_FAILURE() << "command " << std::hex << int{code} << " not sent";
  return 0;
}

// ---- registers and waveform -------------------------------------------

struct InitCase {
  // Becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores and must differ between the cases.
  const char *name;
  void (*init)();
  panel::Waveform waveform;
};

class InitTest : public ::testing::TestWithParam<InitCase> {};

// Runs one driver init on the recording board and compares everything it left in the model. Both
// inits must leave the same registers, window and pointer; only the recognised waveform differs.
TEST_P(InitTest, StoresRegistersWindowPointerAndRecognisesTheWaveform) {
  recpanel::attach();
  GetParam().init();
  panel::Panel p = recpanel::finished();
  EXPECT_EQ(p.reg(0x01), Bytes({0xF9, 0x00, 0x00}));
  EXPECT_EQ(p.reg(0x0C), Bytes({0xD7, 0xD6, 0x9D}));
  EXPECT_EQ(p.reg(0x2C), Bytes({0xA8}));
  EXPECT_EQ(p.reg(0x3A), Bytes({0x1A}));
  EXPECT_EQ(p.reg(0x3B), Bytes({0x08}));
  EXPECT_EQ(p.reg(0x11), Bytes({0x01}));
  // The last value written to 0x22 is the power-on sequence C0. A refresh sequence here would mean
  // that the init had gone on to refresh the panel.
  EXPECT_EQ(p.reg(0x22), Bytes({0xC0}));
  EXPECT_EQ(p.entry_mode(), 0x01);
  EXPECT_EQ(p.waveform(), GetParam().waveform);
  EXPECT_EQ(p.window().x_start, 0);
  EXPECT_EQ(p.window().x_end, 15);
  EXPECT_EQ(p.window().y_start, 249);
  EXPECT_EQ(p.window().y_end, 0);
  EXPECT_EQ(p.pointer().x, 0);
  EXPECT_EQ(p.pointer().y, 249);
  EXPECT_TRUE(p.frames().empty()) << "power-on is no refresh";
  EXPECT_TRUE(p.warnings().empty()) << warnings_text(p);
}

INSTANTIATE_TEST_SUITE_P(Inits, InitTest,
                         ::testing::Values(InitCase{"full", EPD_init_Full, panel::Waveform::Full},
                                           InitCase{"part", EPD_init_Part, panel::Waveform::Partial}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// The expected recognition and the expected parameter count warning are separate. A table of the
// right length with one changed byte is Other without a warning, while a table that is a byte
// short or long is Other with one.
struct WaveformCase {
  const char *stream;
  panel::Waveform expected;
  bool count_warning;
};

TEST(Waveform, RecognisesTheTwoTablesAndNothingElse) {
  const WaveformCase cases[] = {
      {"C 32 D FULL29", panel::Waveform::Full, false},
      {"C 32 D PART29", panel::Waveform::Partial, false},
      // one byte changed, one byte missing, one too many
      {"C 32 D 23 55 AA 55 AA 55 AA 11 00 00 00 00 00 00 00 00 1E 1E 1E 1E 1E 1E 1E 1E 01 00 00 00 00",
       panel::Waveform::Other, false},
      {"C 32 D 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0F 01 00 00 00 00 00 00 00 00 00 00",
       panel::Waveform::Other, true},
      {"C 32 D FULL29 00", panel::Waveform::Other, true},
      {"C 32 D FULL29 R0", panel::Waveform::None, false},  // reset clears it
  };
  for (const auto &c : cases) {
    panel::Panel p = panel::replay(recording(c.stream));
    EXPECT_EQ(p.waveform(), c.expected) << c.stream;
    // checks_of returns a set, so count is 0 or 1 however many warnings were raised.
    EXPECT_EQ(checks_of(p).count(panel::Check::ParameterCount), c.count_warning ? 1u : 0u) << c.stream;
  }
}

TEST(Reset, ClearsControllerStateButKeepsRam) {
  recpanel::attach();
  EPD_init_Part();
  const unsigned char black = 0x00;
  EPD_Dis_Part(0, 121, 0, 249, &black, 0);
  // Must stay a reference: the reset below goes to the attached model, and the expectations after
  // it read that same model through p. A copy would still show the state before the reset.
  panel::Panel &p = recpanel::settle();
  // The index order differs between the two views of RAM: bytes takes [line][X byte], ram() takes
  // (X byte, line).
  ASSERT_EQ(p.visible_ram().bytes[100][3], 0x00);
  ASSERT_TRUE(p.reg(0x01).has_value());
  recboard_rst_write(0);
  // Only the falling edge is sent. The state must be gone while RST is still low, without waiting
  // for its release.
  EXPECT_FALSE(p.reg(0x01).has_value());
  EXPECT_FALSE(p.reg(0x11).has_value());
  // After a reset the mode is 03 with the window running upwards from 0 to 249, not the 01 and 249
  // to 0 that the driver's init sets.
  EXPECT_EQ(p.entry_mode(), 0x03);
  EXPECT_EQ(p.waveform(), panel::Waveform::None);
  EXPECT_EQ(p.window().x_start, 0);
  EXPECT_EQ(p.window().x_end, 15);
  EXPECT_EQ(p.window().y_start, 0);
  EXPECT_EQ(p.window().y_end, 249);
  EXPECT_EQ(p.pointer().x, 0);
  EXPECT_EQ(p.pointer().y, 0);
  for (int line : {0, 100, 249}) EXPECT_EQ(p.ram(7, line), 0x00) << "line " << line;
  EXPECT_EQ(p.shown().bytes[100][3], 0x00) << "the panel still shows the picture";
}

// ---- RAM write layout ----------------------------------------------------

// RAM byte expected at (line, xbyte).
struct Cell {
  int line;
  int xbyte;
  std::uint8_t value;
};

// Starts each test from the partial init and a RAM filled with a known byte, so a test can check
// both where its bytes landed and that nothing around them was written. The fill is a refresh of
// its own and counts in frames().
class RamLayout : public ::testing::Test {
 protected:
  static constexpr std::uint8_t kFill = 0xA5;
  void SetUp() override {
    recpanel::attach();
    EPD_init_Part();
    // A known background on every visible line, and line 250 too.
    const unsigned char fill = kFill;
    EPD_Dis_Part(0, 121, 0, 250, &fill, 0);
  }
  void expect_cells(const std::vector<Cell> &cells) {
    panel::Panel p = recpanel::finished();
    for (const auto &c : cells)
      EXPECT_EQ(p.ram(c.xbyte, c.line), c.value) << "line " << c.line << " X byte " << c.xbyte;
  }
  // Both ranges include their ends. ASSERT_EQ leaves only this helper at the first wrong byte,
  // which keeps a misplaced write from printing hundreds of failures; the calling test continues.
  void expect_untouched(int line_from, int line_to, int x_from, int x_to) {
    panel::Panel p = recpanel::finished();
    for (int line = line_from; line <= line_to; ++line)
      for (int x = x_from; x <= x_to; ++x)
        ASSERT_EQ(p.ram(x, line), kFill) << "line " << line << " X byte " << x << " was written";
  }
  void expect_no_warnings() {
    panel::Panel p = recpanel::finished();
    EXPECT_TRUE(p.warnings().empty()) << warnings_text(p);
  }
};

TEST_F(RamLayout, NarrowWindowXStart0XEnd8FillsTwoBytesPerLine) {
  // Window X bytes 0..1, but XSize 8 sends 1 byte per line: 5 bytes fill
  // lines 104, 103 and half of 102.
  const unsigned char img[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  // The first image byte goes to the highest line, 104, since the driver works in entry mode 01
  // and Y counts down.
  EPD_Dis_Part(0, 8, 100, 104, img, 1);
  expect_cells(
      {{104, 0, 0x11}, {104, 1, 0x22}, {103, 0, 0x33}, {103, 1, 0x44}, {102, 0, 0x55}, {102, 1, kFill}});
  expect_untouched(100, 101, 0, 15);
  expect_untouched(102, 104, 2, 15);
  expect_no_warnings();
}

TEST_F(RamLayout, DrawingWithXSize9FillsTheWindowLineAfterLine) {
  // Dis_Drawing(0, 0, icon, 9, 4): window X bytes 0..1, lines 249..246,
  // 1 byte per line sent: the 4 bytes fill lines 249 and 248.
  const unsigned char icon[4] = {0x01, 0x02, 0x03, 0x04};
  Dis_Drawing(0, 0, icon, 9, 4);
  expect_cells({{249, 0, 0x01}, {249, 1, 0x02}, {248, 0, 0x03}, {248, 1, 0x04}});
  expect_untouched(246, 247, 0, 15);
  expect_no_warnings();
}

TEST_F(RamLayout, Size16TextFillsOnlyTheHalfOfItsWindowNextToLine250) {
  Dis_String(0, 10, "SHOW TIME :", 16);
  // 176 bytes in X bytes 1 and 2, one glyph column per line, from line 250 down to 163.
  std::vector<Cell> cells;
  for (int k = 0; k < 176; ++k) cells.push_back({250 - k / 2, 1 + k % 2, buffer[k]});
  expect_cells(cells);
  panel::Panel p = recpanel::finished();
  EXPECT_EQ(p.window().y_start, 250);
  EXPECT_EQ(p.window().y_end, 75);
  expect_untouched(75, 162, 0, 15);
  expect_untouched(163, 250, 0, 0);
  expect_untouched(163, 250, 3, 15);
  expect_no_warnings();
}

TEST_F(RamLayout, LongSize12SentenceWithItsWrappedStartLine) {
  Dis_String(0, 26, "I am an electronic paper display", 12);
  panel::Panel p = recpanel::finished();
  // The window end goes out as 7B FF: line 2^32 - 133 cut to 16 bits.
  EXPECT_EQ(p.reg(0x45), Bytes({0xFA, 0x00, 0x7B, 0xFF}));
  EXPECT_EQ(p.window().y_start, 250);
  EXPECT_EQ(p.window().y_end, 0xFF7B);
  std::vector<Cell> cells;
  for (int k = 0; k < 384; ++k) cells.push_back({250 - k / 2, 3 + k % 2, buffer[k]});
  expect_cells(cells);
  expect_untouched(0, 58, 0, 15);
  expect_no_warnings();
}

TEST_F(RamLayout, FullWindowPictureIsTheVisibleRam) {
  std::vector<unsigned char> img(4000);
  // The step of 7 is odd, so any 256 bytes in a row are all different and a swapped or shifted
  // byte shows up. The 4000 bytes are 250 lines of 16.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 7 + 3);
  Dis_part_pic(0, 121, 0, 249, img.data());
  panel::Panel p = recpanel::finished();
  for (int line = 0; line < 250; ++line)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(p.visible_ram().bytes[line][x], img[(249 - line) * 16 + x]);
  ASSERT_EQ(p.frames().size(), 2u);  // the background fill and this picture
  EXPECT_EQ(p.frames().back().picture, p.visible_ram());
  EXPECT_EQ(p.shown(), p.visible_ram());
  EXPECT_EQ(p.ram(0, 250), kFill) << "line 250 is RAM, not panel";
}

struct EntryCase {
  const char *name;
  const char *stream;  // sets mode, window and pointer, then writes 01 02 03 04 05
  // Holds what is left after all bytes are written. Where the stream wraps onto its first cell,
  // the later byte is expected there.
  std::vector<Cell> cells;
};

TEST(EntryMode, StreamsFollowTheModeAndWrapAtTheWindowEnd) {
  const EntryCase cases[] = {
      {"mode 01 wraps from the last line to the start line",
       "C 11 D 01 C 44 D 02 02 C 45 D 0A 00 08 00 C 4E D 02 C 4F D 0A 00 C 24 D 01 02 03 04 05",
       {{10, 2, 0x04}, {9, 2, 0x05}, {8, 2, 0x03}}},
      {"mode 03: X and Y increment",
       "C 11 D 03 C 44 D 00 01 C 45 D 05 00 06 00 C 4E D 00 C 4F D 05 00 C 24 D 01 02 03 04 05",
       {{5, 0, 0x05}, {5, 1, 0x02}, {6, 0, 0x03}, {6, 1, 0x04}}},
      {"mode 07: Y first",
       "C 11 D 07 C 44 D 00 01 C 45 D 05 00 06 00 C 4E D 00 C 4F D 05 00 C 24 D 01 02 03 04 05",
       {{5, 0, 0x05}, {6, 0, 0x02}, {5, 1, 0x03}, {6, 1, 0x04}}},
      {"mode 00: X and Y decrement",
       "C 11 D 00 C 44 D 01 00 C 45 D 06 00 05 00 C 4E D 01 C 4F D 06 00 C 24 D 01 02 03 04 05",
       {{6, 1, 0x05}, {6, 0, 0x02}, {5, 1, 0x03}, {5, 0, 0x04}}},
      {"reset state: mode 03, pointer (0, 0)",
       "R0 R1 C 24 D 01 02 03",
       {{0, 0, 0x01}, {0, 1, 0x02}, {0, 2, 0x03}}},
  };
  for (const auto &c : cases) {
    panel::Panel p = panel::replay(recording(c.stream));
    for (const auto &cell : c.cells)
      EXPECT_EQ(p.ram(cell.xbyte, cell.line), cell.value)
          << c.name << ": line " << cell.line << " X byte " << cell.xbyte;
    EXPECT_TRUE(p.warnings().empty()) << c.name << "\n" << warnings_text(p);
  }
}

TEST(EntryMode, WritesPastTheVisiblePanelLandInRam) {
  // Line 250 and X bytes 16..31 exist in RAM but are not shown.
  panel::Panel p = panel::replay(
      recording("C 11 D 01 C 44 D 10 1F C 45 D 3F 01 00 00 C 4E D 1D C 4F D FA 00 C 24 D 5A 00 FF C4"));
  EXPECT_EQ(p.ram(29, 250), 0x5A);
  EXPECT_EQ(p.ram(30, 250), 0x00);
  EXPECT_EQ(p.ram(31, 250), 0xFF);
  EXPECT_EQ(p.ram(16, 249), 0xC4) << "after the window's last X byte: its first, one line down";
  EXPECT_EQ(p.visible_ram(), panel::Picture::all_white());
  EXPECT_TRUE(p.warnings().empty()) << warnings_text(p);
}

// ---- refreshes and BUSY --------------------------------------------------

struct RefreshCase {
  std::uint32_t partial_us;
  std::uint32_t power_on_us;
};

// The three refresh times lie below and above the driver's fixed 500 ms pause, so the second RAM
// write is held back once by the pause and once by BUSY.
TEST(Refresh, PartialRefreshHoldsBusyForItsTimeThenRecordsAFrame) {
  for (RefreshCase c :
       {RefreshCase{300'000, 80'000}, RefreshCase{450'000, 10'000}, RefreshCase{1'200'000, 80'000}}) {
    panel::Timing timing;
    timing.partial_us = c.partial_us;
    timing.power_on_us = c.power_on_us;
    recpanel::attach(timing);
    EPD_init_Part();
    const unsigned char img[4] = {0x00, 0x0F, 0xF0, 0x00};
    EPD_Dis_Part(16, 31, 10, 11, img, 1);
    panel::Panel p = recpanel::finished();
    const auto &ev = recboard::board().events;
    const std::uint64_t start = command_time(ev, 0x20, 1);  // 0: power-on, 1: the refresh
    ASSERT_EQ(p.frames().size(), 1u);
    const panel::Frame &f = p.frames()[0];
    EXPECT_EQ(f.t_us, start + c.partial_us);
    EXPECT_EQ(f.kind, panel::RefreshKind::Partial);
    EXPECT_EQ(f.waveform, panel::Waveform::Partial);
    EXPECT_EQ(f.picture.bytes[11][2], 0x00);
    EXPECT_EQ(f.picture.bytes[11][3], 0x0F);
    EXPECT_EQ(f.picture.bytes[10][2], 0xF0);
    EXPECT_EQ(p.busy(start), 1);
    // BUSY covers the start but not the end: it is high up to the last microsecond and already low
    // at the time stamped on the frame.
    EXPECT_EQ(p.busy(start + c.partial_us - 1), 1);
    EXPECT_EQ(p.busy(start + c.partial_us), 0);
    // The driver's second write waits for the end of the refresh (polls 10 ms apart).
    const std::uint64_t second = command_time(ev, 0x24, 1);
    EXPECT_GE(second, start + c.partial_us);
    // The driver goes on after the longer of its 500 ms pause and the refresh, plus at most one
    // poll. For 300'000 the limit is start + 510'000, for 1'200'000 it is start + 1'210'000.
    EXPECT_LT(second, start + std::max<std::uint64_t>(c.partial_us, 500'000) + 10'000);
    EXPECT_TRUE(p.warnings().empty()) << warnings_text(p);
  }
}

TEST(Refresh, FullClearRecordsAWhiteFullFrame) {
  recpanel::attach();
  EPD_init_Full();
  const unsigned char black = 0x00;
  EPD_Dis_Part(0, 121, 0, 249, &black, 0);  // partial refresh with the full waveform: allowed
  EPD_init_Full();
  EPD_Dis_Full(nullptr, 0);
  panel::Panel p = recpanel::finished();
  ASSERT_EQ(p.frames().size(), 2u);
  // Kind and waveform are recorded independently: this partial refresh ran with the table that
  // EPD_init_Full had loaded.
  EXPECT_EQ(p.frames()[0].kind, panel::RefreshKind::Partial);
  EXPECT_EQ(p.frames()[0].waveform, panel::Waveform::Full);
  EXPECT_EQ(p.frames()[1].kind, panel::RefreshKind::Full);
  EXPECT_EQ(p.frames()[1].picture, panel::Picture::all_white());
  // Counting 0x20 commands from 0: the first init's power-on, the partial refresh, the second
  // init's power-on, then the full refresh as number 3.
  EXPECT_EQ(p.frames()[1].t_us, command_time(recboard::board().events, 0x20, 3) + panel::Timing{}.full_us);
}

TEST(StuckBusy, RefreshStillEndsInVirtualTimeAndEveryByteGoesOut) {
  recpanel::attach();
  // Set before the init, so its wait for the power-on runs to the give-up as well. The next test
  // sets it after the init and so leaves that wait normal.
  recboard::board().busy_mode = recboard::BusyMode::StuckHigh;
  EPD_init_Part();  // one wait of 400 polls
  const unsigned char black = 0x00;
  EPD_Dis_Part(0, 121, 0, 249, &black, 0);  // three waits and the 500 ms pause
  panel::Panel p = recpanel::finished();
  // Four waits run out, one in the init and three in the draw, each 400 polls of 10 ms or 4000 ms.
  // With the 500 ms pause and 200 ms of other delays that is 16.7 s of virtual time.
  EXPECT_EQ(recboard::board().now_us, (200 + 4 * 4000 + 500) * 1000ull);
  ASSERT_EQ(p.frames().size(), 1u);
  EXPECT_EQ(p.frames()[0].picture.bytes[0][0], 0x00);
  // The controller had finished long before each give-up: nothing to warn.
  EXPECT_TRUE(p.warnings().empty()) << warnings_text(p);
}

TEST(StuckBusy, RefreshLongerThanTheWaitGetsRamWritesWhileBusy) {
  panel::Timing timing;
  // Ten seconds is longer than the driver's 4 s wait and its pause together, so its second RAM
  // write really meets a working controller. In the test above the refresh was over by then.
  timing.partial_us = 10'000'000;
  recpanel::attach(timing);
  EPD_init_Part();
  recboard::board().busy_mode = recboard::BusyMode::StuckHigh;
  const unsigned char img[2] = {0x12, 0x34};
  EPD_Dis_Part(0, 15, 5, 5, img, 1);
  panel::Panel p = recpanel::finished();
  EXPECT_EQ(checks_of(p), std::set<panel::Check>{panel::Check::RamWriteWhileBusy});
  ASSERT_EQ(p.frames().size(), 1u);
  EXPECT_EQ(p.ram(0, 5), 0x12);
  EXPECT_EQ(p.ram(1, 5), 0x34);
}

TEST(StuckBusy, ModelWithStuckLineReadsHighAndTheRecordingSaysSo) {
  panel::Panel p(panel::Timing{}, true);
  EXPECT_EQ(p.busy(0), 1);
  // The level of the line and the state of the controller are separate: a stuck line reads high
  // although nothing is running.
  EXPECT_FALSE(p.working(0));
  wire::Recording r = recording("C 22 D C0 C 20 B1 W200 B1");
  // Without this flag the last B1 would raise a mismatch, because the power-on is over by then.
  // The flag makes the model expect a high line throughout.
  r.header.busy_stuck = true;
  panel::Panel q = panel::replay(r);
  EXPECT_TRUE(q.busy_stuck());
  EXPECT_TRUE(q.warnings().empty()) << warnings_text(q);
}

// ---- the checker -----------------------------------------------------------

struct BadStream {
  const char *stream;
  panel::Check check;
};

TEST(Checker, EachBadStreamGivesItsWarning) {
  const BadStream cases[] = {
      {"D 00 01", panel::Check::DataWithoutCommand},
      {"C 44 D 00 0F R0 R1 D 01", panel::Check::DataWithoutCommand},
      {"C 99", panel::Check::UnknownCommand},
      {"C 44 D 00", panel::Check::ParameterCount},
      {"C 45 D F9 00 00 00 00", panel::Check::ParameterCount},
      {"C FF D 00", panel::Check::ParameterCount},
      {"C 22 D C7 C 20", panel::Check::NoWaveform},
      {"C 32 D FULL29 C 22 D C0 C 20 C 24 D 00", panel::Check::RamWriteWhileBusy},
      {"C 4E D 20 C 24 D 00", panel::Check::OutsideRam},
      {"C 4F D 40 01 C 24 D 00", panel::Check::OutsideRam},
      {"C 32 D FULL29 C 22 D C0 C 20 C 22 D 04", panel::Check::CommandWhileBusy},
      {"C 32 D FULL29 C 22 D C0 C 20 C 20", panel::Check::CommandWhileBusy},
      {"C 20", panel::Check::NoUpdateSequence},
      {"C 22 D 55 C 20", panel::Check::NoUpdateSequence},
      {"R0 C 01", panel::Check::ByteDuringReset},
      {"S1 C 2C D A8", panel::Check::ByteWithCsHigh},
      {"C 32 D FULL29 C 22 D C7 C 20 W10 R0", panel::Check::ResetDuringRefresh},
      {"B1", panel::Check::BusySampleMismatch},
      {"C 32 D FULL29 C 22 D C0 C 20 B0", panel::Check::BusySampleMismatch},
  };
  for (const auto &c : cases) {
    panel::Panel p = panel::replay(recording(c.stream));
    EXPECT_EQ(checks_of(p), std::set<panel::Check>{c.check})
        << "stream: " << c.stream << "\nexpected: " << panel::check_name(c.check) << "\ngot:\n"
        << warnings_text(p);
  }
}

// Guards against false alarms. In the first stream C FF follows the refresh command at once, so
// that command is accepted while the controller is busy, unlike the 22 and 20 in the bad streams.
TEST(Checker, GoodStreamsGiveNoWarning) {
  const char *good[] = {
      "C 32 D FULL29 C 22 D C0 C 20 W100 B0 C 22 D C7 C 20 C FF",
      "S0 C 2C D A8 S1 S0 C 3A D 1A S1",  // CS toggled around each group
      "C 11 D 01 C 24",                   // an empty RAM write
  };
  for (const char *s : good) {
    panel::Panel p = panel::replay(recording(s));
    EXPECT_TRUE(p.warnings().empty()) << s << "\n" << warnings_text(p);
  }
}

TEST(Checker, TimeRunningBackwardsIsWarnedAndTakenAsTheLaterTime) {
  panel::Panel p;
  p.feed({100, wire::Kind::Dc, 0});
  // This event is stamped 50 after one at 100. The model must warn but still process it, as if it
  // had come at 100, so the log never runs backwards.
  p.feed({50, wire::Kind::Spi, 0x2C});
  EXPECT_EQ(checks_of(p), std::set<panel::Check>{panel::Check::TimeBackwards});
  p.finish(100);
  ASSERT_FALSE(p.log().empty());
  EXPECT_EQ(p.log().back().t_us, 100u);
}

TEST(Checker, WarningNamesTheEventThatRaisedIt) {
  panel::Panel p = panel::replay(recording("C 2C D A8 C 99"));
  ASSERT_EQ(p.warnings().size(), 1u);
  // Each C or D group puts a DC event before its byte, so the stream gives DC, 2C, DC, A8, DC, 99
  // and the unknown command is event 5, counted from 0. The events are 1 us apart, which makes its
  // time 5 too.
  EXPECT_EQ(p.warnings()[0].event_index, 5u);
  EXPECT_EQ(p.warnings()[0].t_us, 5u);
  EXPECT_NE(p.warnings()[0].text.find("0x99"), std::string::npos);
}

}  // namespace
