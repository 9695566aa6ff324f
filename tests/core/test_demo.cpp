// The demo and the console of each build profile. This file is compiled into
// one test program per profile; EPD_PROFILE_* says which.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "demo.h"
#include "tests/recboard/expected_console.h"
#include "tests/recboard/recboard.h"

namespace rb = inkpanel::recboard;
using inkpanel::test::ConsoleBuild;
using inkpanel::test::ExpectedConsole;

namespace {

#if defined(EPD_PROFILE_BCM2835)
const ConsoleBuild kBuild = ConsoleBuild::Bcm2835;
#elif defined(EPD_PROFILE_WIRINGPI)
const ConsoleBuild kBuild = ConsoleBuild::WiringPi;
#else
const ConsoleBuild kBuild = ConsoleBuild::Mcu;
#endif
#if defined(EPD_PROFILE_MCU)
const bool kPrintf = true;
#else
const bool kPrintf = false;
#endif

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
  ExpectedConsole full(kBuild);
  full.clear_full();
  EXPECT_EQ(rb::board().console, full.text());
  expect_console_style();

  rb::reset();
  Dis_Clear_part();
  ExpectedConsole part(kBuild);
  part.clear_part();
  EXPECT_EQ(rb::board().console, part.text());
  expect_console_style();
}

TEST_F(Demo, WholeDemoConsole) {
  demo_stages();
  EXPECT_EQ(rb::board().console, ExpectedConsole(kBuild).demo_stages().text());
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
