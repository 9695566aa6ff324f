// The panel's lasting state between runs: saved, read back and continued
// from, a later run's partial refresh builds on what the earlier one left.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "sim/panel/panel.h"
#include "tests/panel/recpanel.h"
#include "sim/panel/state.h"

namespace panel = inkpanel::panel;
namespace recpanel = inkpanel::recpanel;

namespace {

// A run that initialises for partial refreshes and draws a small block.
panel::Panel first_run() {
  // attach() has to come before the first driver call, as it installs the board and panel that
  // record what the driver sends.
  recpanel::attach();
  EPD_init_Part();
  const unsigned char img[4] = {0x00, 0x0F, 0xF0, 0x00};
  EPD_Dis_Part(16, 31, 10, 11, img, 1);
  return recpanel::finished();
}

TEST(LastingState, RoundTripsThroughTheFileFormat) {
  const panel::Panel p = first_run();
  const panel::LastingState s = p.lasting_state();
  std::stringstream text;
  panel::write_state(text, s);
  const panel::LastingState back = panel::read_state(text);
  EXPECT_EQ(back.ram, s.ram);
  EXPECT_EQ(back.shown, s.shown);
  EXPECT_EQ(back.regs, s.regs);
  // Compared with a literal instead of s, so the check also proves that EPD_init_Part left the
  // partial waveform loaded.
  EXPECT_EQ(back.waveform, panel::Waveform::Partial);
  EXPECT_EQ(back.window.x_start, s.window.x_start);
  EXPECT_EQ(back.window.y_end, s.window.y_end);
  EXPECT_EQ(back.pointer.x, s.pointer.x);
  EXPECT_EQ(back.pointer.y, s.pointer.y);
  EXPECT_EQ(back.rst, s.rst);
  EXPECT_EQ(back.dc, s.dc);
  EXPECT_EQ(back.cs, s.cs);
  // Pixel 24 starts byte 24 / 8 = 3. A fixed value here shows that the picture saved was the drawn
  // one, not two equal blanks.
  EXPECT_EQ(back.shown.bytes[11][3], 0x0F);
  EXPECT_EQ(back.powered, s.powered);
  EXPECT_EQ(back.asleep, s.asleep);
  EXPECT_EQ(back.stale, s.stale);
}

TEST(LastingState, DeepSleepAndStaleRamLastIntoTheNextRun) {
  first_run();
  // Power off, then deep sleep: RAM is no longer to be trusted.
  const unsigned char off[] = {0x22, 0x03};
  EPD_Write(off, sizeof off);
  EPD_WriteCMD(0x20);
  // The wait moves the board's clock on, so the power-off started by 0x20 has time to end before
  // the sleep command is sent.
  driver_delay_xms(100);
  const unsigned char sleep[] = {0x10, 0x01};
  EPD_Write(sleep, sizeof sleep);
  const panel::LastingState s = recpanel::finished().lasting_state();
  // These two are asserted, since the checks on the resumed panel mean nothing unless the saved
  // state is already asleep and unpowered.
  ASSERT_TRUE(s.asleep);
  ASSERT_FALSE(s.powered);
  std::stringstream text;
  panel::write_state(text, s);
  const panel::LastingState back = panel::read_state(text);
  panel::Panel p;
  p.resume(back);
  EXPECT_TRUE(p.asleep());
  EXPECT_FALSE(p.powered());
  // All 250 lines of 16 bytes, 4000 in total, count as stale after the resume.
  EXPECT_EQ(p.stale_ram_bytes(), 250 * 16);
}

TEST(LastingState, ASecondRunContinuesWithoutInitialisingAgain) {
  const panel::LastingState s = first_run().lasting_state();
  // Second run: a fresh model resumed from the first; only a partial write, no init.
  panel::Panel &p = recpanel::attach();
  // The state goes in before any driver call, so the partial write below meets the waveform and
  // picture of the first run.
  p.resume(s);
  EXPECT_EQ(p.waveform(), panel::Waveform::Partial);
  EXPECT_EQ(p.shown(), s.shown);
  const unsigned char img[2] = {0x00, 0x00};
  EPD_Dis_Part(40, 47, 100, 101, img, 1);
  const panel::Panel done = recpanel::finished();
  ASSERT_FALSE(done.frames().empty());
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(done.warnings().empty()) << done.warnings().front().text;
  EXPECT_EQ(done.shown().bytes[11][3], 0x0F);   // the first run's block
  EXPECT_EQ(done.shown().bytes[100][5], 0x00);  // and the second's
  EXPECT_EQ(done.shown().bytes[101][5], 0x00);
}

TEST(LastingState, MalformedFilesAreRefusedWithTheirLine) {
  std::stringstream good;
  panel::write_state(good, panel::LastingState::fresh());
  // A valid text to cut in half for the "truncated" case, which keeps that case in step with the
  // format.
  const std::string g = good.str();
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  };
  const Case cases[] = {
      {"empty", "", "line 0"},
      {"wrong magic", "inkpanel-panel-state 9\n", "line 1"},
      {"unknown record", "inkpanel-panel-state 1\nbogus 1\n", "unknown record"},
      {"bad waveform", "inkpanel-panel-state 1\nwaveform sideways\n", "unknown waveform"},
      {"bad register", "inkpanel-panel-state 1\nreg 0xZZ 00\n", "command code"},
      {"short ram line", "inkpanel-panel-state 1\nram\nFF\n", "hex digits"},
      {"truncated", g.substr(0, g.size() / 2), "line"},
      {"no picture", "inkpanel-panel-state 1\nlines 1 1 1\n", "missing"},
  };
  for (const Case &c : cases) {
    std::stringstream in(c.text);
    try {
      (void)panel::read_state(in);
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception of another type is not caught here and fails the whole test.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
