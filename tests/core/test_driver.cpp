// Command layer, initialisation and refresh of the panel driver, checked as
// the exact events the driver puts on the recording board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "tests/core/expect_wire.h"
#include "tests/recboard/recboard.h"

namespace rb = inkpanel::recboard;
using inkpanel::test::same_bytes;
using inkpanel::test::same_tokens;

namespace {

// Each test starts from a reset recording board whose BUSY reads ready, calls the driver, then
// compares the log. In the token form C and D are the DC line going low and high, two-digit hex is
// a byte sent, B0 or B1 a BUSY sample, W a delay in ms and R the reset line.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override { rb::reset(rb::BusyMode::Ready); }
  const std::vector<inkpanel::wire::Event> &events() const { return rb::board().events; }
  std::vector<std::string> toks() const { return rb::tokens(events()); }
};

// The register set-up after the reset pulse, the same for both initialisations.
const char kRegisterSetup[] =
    "01 F9 00 00 | 0C D7 D6 9D | 2C A8 | 3A 1A | 3B 08 | 11 01 | 44 00 0F | 45 F9 00 00 00 | 4E 00 | 4F F9 "
    "00";

// The leading 32 goes out as the command and the rest as its data. This table is all that differs
// on the wire between the two initialisations.
const char kLutFull[] =
    "32 22 55 AA 55 AA 55 AA 11 00 00 00 00 00 00 00 00 1E 1E 1E 1E 1E 1E 1E 1E 01 00 00 00 00";
const char kLutPart[] =
    "32 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0F 01 00 00 00 00 00 00 00 00 00 00 00";

// The window's first line, 249 (F9 00), is sent again as the pointer, so writing starts at the
// window's own corner.
TEST_F(Driver, PartDisplaySendsWindowThenPointer) {
  part_display(0, 15, 249, 0, 0, 0);
  EXPECT_TRUE(same_tokens(rb::split("C 44 D 00 0F C 45 D F9 00 00 00 C 4E D 00 C 4F D F9 00"), toks()));
}

TEST_F(Driver, AddressesGoOutUnchanged) {
  // X bytes above 15 and lines above 249 are not clamped; a line is low byte, then bits 8..15.
  EPD_SetRamArea(16, 200, 300 & 0xFF, 300 >> 8, 250 & 0xFF, 250 >> 8);
  EPD_SetRamPointer(31, 0x2C, 0x01);
  EXPECT_TRUE(same_bytes("44 10 C8 | 45 2C 01 FA 00 | 4E 1F | 4F 2C 01", events()));
}

TEST_F(Driver, DisPartSendsLinesAbove249AndXBytesAbove15) {
  const unsigned char black = 0x00;
  EPD_Dis_Part(128, 135, 250, 300, &black, 0);
  const auto expected = inkpanel::test::parse_groups("44 10 10 | 45 2C 01 FA 00 | 4E 10 | 4F 2C 01");
  const auto bytes = rb::wire_bytes(events());
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_TRUE(same_tokens(inkpanel::test::byte_tokens(expected),
                          inkpanel::test::byte_tokens({bytes.begin(), bytes.begin() + expected.size()})));
}

// The length counts the command byte itself, so 1 already means no data. The 0x99 in the group
// would show up in the tokens if the driver sent one byte too many.
TEST_F(Driver, WriteWithDatalenZeroOrOneSendsTheCommandAloneAndLeavesDcHigh) {
  const unsigned char group[] = {0x20, 0x99};
  for (unsigned char len : {0, 1}) {
    rb::reset();
    EPD_Write(group, len);
    EXPECT_TRUE(same_tokens(rb::split("C 20 D"), toks())) << "datalen " << int(len);
  }
}

TEST_F(Driver, WriteCmdLeavesDcLowAndP1WaitsFirst) {
  EPD_WriteCMD(0x20);
  EPD_WriteCMD_p1(0x22, 0xC7);
  EXPECT_TRUE(same_tokens(rb::split("C 20 B0 C 22 D C7"), toks()));
}

TEST_F(Driver, BytesPerLineRoundUpTheWidth) {
  struct Case {
    unsigned char xsize;
    unsigned per_line;
  };
  // Widths round up to whole bytes: 9 pixels need 2, and 121 and 122 both need 16.
  const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {121, 16}, {122, 16}};
  std::vector<unsigned char> image(16 * 3);
  // Every byte differs from the others, so a skipped, repeated or swapped byte shows. The buffer
  // holds the widest case, 3 lines of 16 bytes.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i + 1);
  for (const auto &c : cases) {
    for (int mono = 0; mono < 2; ++mono) {
      rb::reset();
      if (mono) {
        EPD_WriteDispRamMono(c.xsize, 3, 0x5A);
      } else {
        EPD_WriteDispRam(c.xsize, 3, image.data());
      }
      std::string expected = "B0 C 24 D";
      char tok[8];
      for (unsigned i = 0; i < 3 * c.per_line; ++i) {
        std::snprintf(tok, sizeof tok, " %02X", mono ? 0x5A : image[i]);
        expected += tok;
      }
      EXPECT_TRUE(same_tokens(rb::split(expected), toks()))
          << "XSize " << int(c.xsize) << (mono ? " mono" : "");
    }
  }
}

// With no lines to send the picture is not read, which is why a null pointer will do here. The
// busy wait and the 0x24 command still go out.
TEST_F(Driver, RamWriteOfZeroLinesSendsTheCommandOnly) {
  EPD_WriteDispRam(122, 0, nullptr);
  EPD_WriteDispRamMono(122, 0, 0x00);
  EXPECT_TRUE(same_tokens(rb::split("B0 C 24 D B0 C 24 D"), toks()));
}

TEST_F(Driver, ReadBusyReadyAtOnce) {
  EXPECT_EQ(ReadBusy(), 1);
  EXPECT_TRUE(same_tokens(rb::split("B0"), toks()));
  EXPECT_EQ(rb::board().console, "Busy is Low \r\n");
  EXPECT_EQ(rb::board().now_us, 0u);
}

// A delay follows every poll, the last one included, so 400 polls of 10 ms take the full 4,000,000
// us. The result 0 is the only sign of giving up, as no console line is printed.
TEST_F(Driver, ReadBusyStuckHighGivesUpAfter400PollsSilently) {
  rb::reset(rb::BusyMode::StuckHigh);
  EXPECT_EQ(ReadBusy(), 0);
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    expected.push_back("B1");
    expected.push_back("W10");
  }
  EXPECT_TRUE(same_tokens(expected, toks()));
  EXPECT_EQ(rb::board().console, "");
  EXPECT_EQ(rb::board().now_us, 4'000'000u);
}

TEST_F(Driver, ReadBusyEndsAtTheFirstPollThatSeesReady) {
  // The polls at 0, 10 and 20 ms see BUSY high, and the one at 30 ms is the first after the 25 ms
  // have passed.
  rb::reset(rb::BusyMode::AfterRefresh, 25);
  EPD_WriteCMD(0x20);  // BUSY high for 25 ms from here
  ReadBusy();
  EXPECT_TRUE(same_tokens(rb::split("C 20 B1 W10 B1 W10 B1 W10 B0"), toks()));
}

TEST_F(Driver, StuckBusyStillSendsEverything) {
  rb::reset(rb::BusyMode::StuckHigh);
  const unsigned char dot = 0x00;
  // The waits come before the first 0x24, before 0x22 and before the second 0x24. The extra 500 ms
  // is the fixed pause after the refresh request.
  EPD_Dis_Part(0, 7, 10, 10, &dot, 0);
  // Three waits of 400 polls each, and every byte of the call still goes out.
  EXPECT_EQ(rb::total_delay_ms(events()), 3 * 4000u + 500u);
  EXPECT_TRUE(
      same_bytes("44 00 00 | 45 0A 00 0A 00 | 4E 00 | 4F 0A 00 | 24 00 | 22 04 | 20 | FF | "
                 "44 00 00 | 45 0A 00 0A 00 | 4E 00 | 4F 0A 00 | 24 00",
                 events()));
}

TEST_F(Driver, InitResetsThenSetsRegisters) {
  struct Case {
    const char *name;
    void (*init)();
    const char *lut;
  };
  const Case cases[] = {{"full", EPD_init_Full, kLutFull}, {"part", EPD_init_Part, kLutPart}};
  for (const auto &c : cases) {
    rb::reset();
    c.init();
    const auto t = toks();
    // Reset pulse first: RST low 100 ms, high, 100 ms to come up; no byte before it.
    ASSERT_GE(t.size(), 4u);
    EXPECT_TRUE(same_tokens(rb::split("R0 W100 R1 W100"), {t.begin(), t.begin() + 4})) << c.name;
    EXPECT_TRUE(same_bytes(std::string(kRegisterSetup) + " | " + c.lut + " | 22 C0 | 20", events()))
        << c.name;
    // The only busy wait comes before 0x22; the call returns right after 0x20.
    const auto busy_at = std::find(t.begin(), t.end(), "B0");
    ASSERT_NE(busy_at, t.end());
    // Comparing from the first BUSY sample to the end of the log also proves that nothing follows
    // 0x20, neither a wait nor a delay.
    EXPECT_TRUE(same_tokens(rb::split("B0 C 22 D C0 C 20"), {busy_at, t.end()})) << c.name;
    EXPECT_EQ(std::count(t.begin(), t.end(), "B0"), 1) << c.name;
  }
}

TEST_F(Driver, InitPrintsItsTwoLinesAroundTheRegisters) {
  EPD_Init();
  EXPECT_EQ(rb::board().console,
            "***********set register Start**********\r\n***********set register  end**********\r\n");
}

TEST_F(Driver, ClockFaceWindowWritesTwiceAroundThePartialRefresh) {
  std::vector<unsigned char> image(128);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(0x80 + i);
  // A last argument of 1 sends the picture byte by byte, where 0 repeats its first byte over the
  // whole window. The same data goes out again after the refresh, with window and pointer set
  // afresh.
  EPD_Dis_Part(11, 20, 93, 156, image.data(), 1);
  std::string data;
  char tok[8];
  for (unsigned char b : image) {
    std::snprintf(tok, sizeof tok, " %02X", b);
    data += tok;
  }
  const std::string window = "C 44 D 01 02 C 45 D 9C 00 5D 00 C 4E D 01 C 4F D 9C 00";
  const std::string expected =
      window + " B0 C 24 D" + data + " B0 C 22 D 04 C 20 C FF W500 " + window + " B0 C 24 D" + data;
  EXPECT_TRUE(same_tokens(rb::split(expected), toks()));
}

TEST_F(Driver, DisPartWindowShapes) {
  struct Case {
    const char *name;
    unsigned char xs, xe;
    uint32_t ys, ye;
    const char *window;  // 0x44 and 0x45 parameters
    std::size_t bytes_per_write;
  };
  // Bytes per line come from xEnd - xStart, without adding 1, while lines are yEnd - yStart + 1.
  // The whole panel gives 16 x 250 = 4000. The wrapped start stands for line -133, so 250 + 133 +
  // 1 = 384 lines of one byte, and its low 16 bits go out as 7B FF.
  const Case cases[] = {
      {"whole panel", 0, 121, 0, 249, "44 00 0F | 45 F9 00 00 00", 4000},
      {"xStart equals xEnd: no data", 40, 40, 10, 20, "44 05 05 | 45 14 00 0A 00", 0},
      {"two X bytes wide, one byte per line", 0, 8, 0, 9, "44 00 01 | 45 09 00 00 00", 10},
      {"one line", 0, 15, 7, 7, "44 00 01 | 45 07 00 07 00", 2},
      {"yEnd one below yStart: no lines", 0, 15, 8, 7, "44 00 01 | 45 07 00 08 00", 0},
      {"start line wrapped below 0", 27, 32, 0xFFFFFFFFu - 132, 250, "44 03 04 | 45 FA 00 7B FF", 384},
  };
  for (const auto &c : cases) {
    rb::reset();
    const unsigned char fill = 0x00;
    EPD_Dis_Part(c.xs, c.xe, c.ys, c.ye, &fill, 0);
    const auto bytes = rb::wire_bytes(events());
    const auto expected_window = inkpanel::test::parse_groups(c.window);
    // This must stop the test on a short log, because the slice below would otherwise run past the
    // end of the recorded bytes.
    ASSERT_GE(bytes.size(), expected_window.size()) << c.name;
    EXPECT_TRUE(
        same_tokens(inkpanel::test::byte_tokens(expected_window),
                    inkpanel::test::byte_tokens({bytes.begin(), bytes.begin() + expected_window.size()})))
        << c.name;
    // Two writes of the area, window + pointer (13 bytes) + 0x24 each, and the refresh request (4 bytes).
    EXPECT_EQ(bytes.size(), 2 * (13 + 1 + c.bytes_per_write) + 4) << c.name;
  }
}

TEST_F(Driver, DisPartSingleValueReadsTheFirstByteOnly) {
  // The array has a single element, so the driver may read nothing beyond index 0 although it
  // sends 4000 bytes in each pass.
  const unsigned char black[1] = {0x00};
  EPD_Dis_Part(0, 121, 0, 249, black, 0);
  const auto bytes = rb::wire_bytes(events());
  std::size_t zeros = 0;
  // Only bytes sent with DC high count. Each pass has one zero parameter after 0x44, three after
  // 0x45 and one each after 0x4E and 0x4F.
  for (const auto &b : bytes) zeros += (b.dc == 1 && b.value == 0x00);
  // 8000 black data bytes plus the six zero parameters of 0x44 to 0x4F in both passes.
  EXPECT_EQ(zeros, 8000u + 2 * 6u);
}

TEST_F(Driver, DisFullWhiteNeverReadsTheBuffer) {
  // Mode 0 fills with white and needs no picture. Unlike a partial refresh it sets only the
  // pointer, not the window, and writes the RAM once.
  EPD_Dis_Full(nullptr, 0);
  const auto bytes = rb::wire_bytes(events());
  // 4E 00 | 4F F9 00 | 24 + 4000 x FF | 22 C7 | 20 | FF
  ASSERT_EQ(bytes.size(), 5u + 1 + 4000 + 4);
  EXPECT_TRUE(same_tokens(inkpanel::test::byte_tokens(inkpanel::test::parse_groups("4E 00 | 4F F9 00 | 24")),
                          inkpanel::test::byte_tokens({bytes.begin(), bytes.begin() + 6})));
  // The five pointer bytes and 0x24 take indexes 0 to 5, so the data runs from 6 to 4005 and the
  // refresh request starts at 4006.
  for (std::size_t i = 6; i < 4006; ++i) ASSERT_EQ(bytes[i].value, 0xFF) << "byte " << i;
  EXPECT_TRUE(same_tokens(inkpanel::test::byte_tokens(inkpanel::test::parse_groups("22 C7 | 20 | FF")),
                          inkpanel::test::byte_tokens({bytes.begin() + 4006, bytes.end()})));
  // Two busy waits: before 0x24 and before 0x22.
  const auto t = toks();
  EXPECT_EQ(std::count(t.begin(), t.end(), "B0"), 2);
}

// What decides is the line count in 32-bit unsigned arithmetic, not whether the start is above the
// end. A start wrapped just below 0 still gives a small count and is drawn, as the 384-line window
// shape shows.
TEST_F(Driver, ReversedRangeIsRefusedButWrappedTextIsNot) {
  const unsigned char fill = 0xFF;
  EPD_Dis_Part(0, 7, 10, 5, &fill, 1);           // asks for 2^32 - 4 lines
  EPD_Dis_Part(0, 7, 0x80000000u, 0, &fill, 1);  // 2^31 + 1 lines
  // A refused call leaves no trace at all: no window, no busy poll and no console line.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(rb::board().console, "");
  EPD_Dis_Part(0, 7, 0, 65535, &fill, 0);  // the whole 16-bit line space is still a window
  EXPECT_FALSE(events().empty());
}

}  // namespace
