// The demo and the console of each build profile. This file is compiled into
// one test program per profile; EPD_PROFILE_* says which.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "demo.h"
#include "recboard.h"

namespace rb = inkpanel::recboard;

namespace {

#if defined(EPD_PROFILE_BCM2835)
const bool kPi = true;
#else
const bool kPi = false;
#endif
#if defined(EPD_PROFILE_MCU)
const bool kPrintf = true;
#else
const bool kPrintf = false;
#endif

// The console as this build must print it, line by line.
struct Console {
  std::string text;
  void line(const char *t) { text += std::string(t) + "\r\n"; }
  void pi(const char *t) {
    if (kPi) line(t);
  }
  void not_pi(const char *t) {
    if (!kPi) line(t);
  }
  void busy() { line("Busy is Low "); }
  void init() {
    line("***********set register Start**********");
    line("***********set register  end**********");
    busy();  // power-on waits before 0x22
  }
  void dis_full() {
    pi(">>>>>>------start send display data!!---------<<<<<<<");
    busy();  // before the RAM write
    busy();  // before the refresh request
  }
  void dis_part() {
    pi(">>>>>>------start send display data!!---------<<<<<<<");
    busy();  // first write
    busy();  // refresh request
    busy();  // second write
  }
  void clear_full() {
    not_pi("1.init full screen");
    init();
    not_pi("2.Clear screen");
    pi("------------Clear full screen-----------------");
    dis_full();
  }
  void clear_part() {
    not_pi("1.init part screen");
    init();
    not_pi("2.Clear screen");
    dis_part();
  }
};

class Demo : public ::testing::Test {
 protected:
  void SetUp() override { rb::reset(rb::BusyMode::Ready); }
};

void expect_console_style() {
  // The firmware hands each whole line to printf with "\r\n"; the Linux
  // builds hand it to puts with "\r", and puts adds the line feed.
  for (const auto &call : rb::board().console_calls) {
    EXPECT_EQ(call.is_printf, kPrintf) << call.text;
    const std::string end = kPrintf ? "\r\n" : "\r";
    ASSERT_GE(call.text.size(), end.size());
    EXPECT_EQ(call.text.substr(call.text.size() - end.size()), end) << call.text;
    EXPECT_EQ(call.text.find('\n'), kPrintf ? call.text.size() - 1 : std::string::npos) << call.text;
  }
}

TEST_F(Demo, ClearsPrintThisBuildsLines) {
  Dis_Clear_full();
  Console full;
  full.clear_full();
  EXPECT_EQ(rb::board().console, full.text);
  expect_console_style();

  rb::reset();
  Dis_Clear_part();
  Console part;
  part.clear_part();
  EXPECT_EQ(rb::board().console, part.text);
  expect_console_style();
}

TEST_F(Demo, WholeDemoConsole) {
  demo_stages();
  Console c;
  c.line("------------Clear full screen-----------------");
  c.clear_full();
  c.line("------------Show full pic-----------------");
  c.dis_full();
  c.line("--------------Clear part screen------------");
  c.clear_part();
  c.line("--------------Show part pic-------------");
  c.dis_part();
  c.line("--------------Show Circle and Line-------------");
  c.dis_part();
  c.dis_part();
  c.line("--------------Show string-------------");
  c.dis_part();
  c.dis_part();
  c.line("--------------Show Progress-------------");
  for (int frame = 0; frame < 10; ++frame) c.dis_part();
  EXPECT_EQ(rb::board().console, c.text);
  expect_console_style();
}

TEST_F(Demo, WholeDemoTakesExactlyItsPausesWhenThePanelIsAlwaysReady) {
  demo_stages();
  const auto &events = rb::board().events;
  // Stage by stage: two resets of 2 x 100 ms, the clears' and stages' 4 s
  // pauses, and 500 ms inside each of the 16 partial refreshes.
  const std::uint64_t resets = 2 * 200;
  const std::uint64_t pauses = 4 * 4000 /* clears */ + 5 * 4000 /* stages 2, 4, 5, 6, 7 */;
  const std::uint64_t partial = 16 * 500;
  EXPECT_EQ(rb::total_delay_ms(events), resets + pauses + partial);
  EXPECT_EQ(rb::board().now_us, (resets + pauses + partial) * 1000);
  for (const auto &e : events) {
    ASSERT_FALSE(e.kind == inkpanel::wire::Kind::Delay && e.value == 10) << "a busy poll had to wait";
  }
}

TEST_F(Demo, PicturesOfTheDemoHaveNoInkPastPixel121) {
  for (int line = 0; line < 250; ++line) EXPECT_EQ(vorlane[16 * line + 15] & 0x3F, 0) << "line " << line;
}

// The wall clock the clock stage reads: this test program's own time().
time_t g_now = 0;

}  // namespace

extern "C" time_t time(time_t *out) {
  if (out) *out = g_now;
  return g_now;
}

namespace {

TEST_F(Demo, ClockRedrawsOnlyWhenTheSecondsUnitsDigitChanges) {
  setenv("TZ", "UTC", 1);
  tzset();
  g_now = 12 * 3600 + 34 * 60 + 56;  // 12:34:56 UTC
  int last = demo_clock_pass(11);    // the first pass always draws
  EXPECT_EQ(last, 6);
  const std::size_t after_first = rb::board().events.size();
  EXPECT_GT(after_first, 0u);
  EXPECT_EQ(demo_clock_pass(last), 6);  // same second: nothing sent
  EXPECT_EQ(rb::board().events.size(), after_first);
  g_now += 10;  // 12:35:06: same units digit, still nothing
  EXPECT_EQ(demo_clock_pass(last), 6);
  EXPECT_EQ(rb::board().events.size(), after_first);
  g_now += 1;  // 12:35:07
  EXPECT_EQ(demo_clock_pass(last), 7);
  EXPECT_GT(rb::board().events.size(), after_first);
}

}  // namespace
