// The quiet console profile's line sink is the driver's own: a quiet driver
// built without the canvas layer links, hands its lines to the sink a program
// sets and prints nothing itself. And the two calls the session paces its
// waits with are one wire event each: one BUSY sample, one delay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EPD_drive.h"
#include "tests/recboard/recboard.h"

namespace {

using inkpanel::recboard::board;
using inkpanel::recboard::BusyMode;
using inkpanel::recboard::reset;
using inkpanel::recboard::tokens;

std::vector<std::string> g_lines;

void collect(const char *line, void *context) {
  EXPECT_EQ(context, &g_lines);
  g_lines.emplace_back(line);
}

TEST(QuietSink, ADriverWithoutTheCanvasHandsItsLinesToTheSink) {
  reset();
  g_lines.clear();
  EPD_SetLineSink(collect, &g_lines);
  EPD_init_Full();
  EPD_SetLineSink(nullptr, nullptr);
  EPD_init_Full();  // dropped: no sink
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0], "***********set register Start**********");
  EXPECT_EQ(g_lines[1], "***********set register  end**********");
  EXPECT_EQ(g_lines[2], "Busy is Low ");  // the wait before power-on
  EXPECT_EQ(board().console, "");
  EXPECT_TRUE(board().console_calls.empty());
}

TEST(QuietSink, BusyLevelIsOneSampleAndDelayMsOneDelay) {
  struct Case {
    BusyMode mode;
    unsigned char level;
    const char *token;
  };
  for (const Case &c : {Case{BusyMode::Ready, 0, "B0"}, Case{BusyMode::StuckHigh, 1, "B1"}}) {
    reset(c.mode);
    EXPECT_EQ(EPD_BusyLevel(), c.level);
    EPD_DelayMs(7);
    EXPECT_EQ(tokens(board().events), (std::vector<std::string>{c.token, "W7"}));
    EXPECT_EQ(board().now_us, 7000u);
  }
}

}  // namespace
