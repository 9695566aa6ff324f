// The panel session: exact partial windows on the recording board, every
// kind of update on the virtual panel, sleep and wake, unknown panels, stuck
// BUSY, the log callback; and the virtual panel's power and deep sleep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "tests/core/expect_wire.h"
#include "sim/panel/history.h"
#include "tests/canvas/session_fixture.h"

namespace inkpanel::test {
namespace {

namespace rb = recboard;

std::vector<rb::WireByte> bytes_since(std::size_t first_event) {
  const auto &ev = rb::board().events;
  return rb::wire_bytes(
      std::vector<wire::Event>(ev.begin() + static_cast<std::ptrdiff_t>(first_event), ev.end()));
}

std::uint64_t delays_since(std::size_t first_event, std::uint32_t *longest = nullptr) {
  std::uint64_t sum = 0;
  const auto &ev = rb::board().events;
  for (std::size_t i = first_event; i < ev.size(); ++i)
    if (ev[i].kind == wire::Kind::Delay) {
      sum += ev[i].value;
      if (longest && ev[i].value > *longest) *longest = ev[i].value;
    }
  return sum;
}

// A picture that differs from step to step.
Canvas step_picture(int n) {
  Canvas c;
  char label[16];
  std::snprintf(label, sizeof label, "step %d", n);
  c.text(5 + 3 * n, 7 + 5 * n, label, Font::F1608);
  c.circle(180, 60, 10 + 4 * n);
  c.fill_rect(20 * n, 100, 12, 9);
  return c;
}

class Partial : public PanelSession {
 protected:
  // Full refresh of a white canvas, then a partial one with a pixel far from
  // everything the cases touch: the session is ready for partial updates.
  void SetUp() override {
    PanelSession::SetUp();
    base.set_pixel(200, 100);
    ASSERT_EQ(s.show(Canvas(), Update::Full), Error::Ok);
    ASSERT_EQ(s.show(base, Update::Partial), Error::Ok);
    mark = rb::board().events.size();
    frames_before = frames();
  }
  void TearDown() override {
    s.end();
    expect_asleep_at_end();
  }
  Session s;
  Canvas base;
  std::size_t mark = 0, frames_before = 0;
};

TEST_F(Partial, OnePixelSendsItsOneByteWindowTwiceAroundOneRefresh) {
  Canvas c = base;
  c.set_pixel(10, 20);  // line 239, panel X 20: X byte 2, bit 3
  const std::uint64_t t0 = rb::board().now_us;
  ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
  const char *window = "44 02 02 | 45 EF 00 EF 00 | 4E 02 | 4F EF 00 | 24 F7";
  EXPECT_TRUE(same_tokens(byte_tokens(parse_groups(std::string(window) + " | 22 04 | 20 | FF | " + window)),
                          byte_tokens(bytes_since(mark))));
  const auto &r = s.last_report();
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.done, Update::Partial);
  EXPECT_EQ(r.x_byte_first, 2);
  EXPECT_EQ(r.x_byte_last, 2);
  EXPECT_EQ(r.line_first, 239);
  EXPECT_EQ(r.line_last, 239);
  // No fixed pause: only 1 ms BUSY polls, and show returns once the refresh has ended.
  std::uint32_t longest = 0;
  const std::uint64_t waited = delays_since(mark, &longest);
  EXPECT_EQ(longest, 1u);
  const auto &f = panel().frames().back();
  EXPECT_EQ(f.kind, panel::RefreshKind::Partial);
  EXPECT_LE(f.t_us, rb::board().now_us);
  EXPECT_LE(rb::board().now_us - f.t_us, 1000u);
  EXPECT_EQ(waited * 1000, rb::board().now_us - t0);
  expect_shows(c, "one pixel");
}

TEST_F(Partial, TwoDistantCornersGiveOneBoundingWindow) {
  Canvas c = base;
  c.set_pixel(0, 0);
  c.set_pixel(249, 121);
  ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
  const auto got = bytes_since(mark);
  const auto head = parse_groups("44 00 0F | 45 F9 00 00 00 | 4E 00 | 4F F9 00 | 24");
  ASSERT_GT(got.size(), 2 * (head.size() + 4000));
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 at the start; pass 1 after the refresh request (22 04, 20, FF).
    const std::size_t at = pass == 0 ? 0 : head.size() + 4000 + 4;
    for (std::size_t i = 0; i < head.size(); ++i)
      ASSERT_EQ(got[at + i], head[i]) << "pass " << pass << " byte " << i;
    for (std::size_t i = 0; i < 4000; ++i)
      ASSERT_EQ(got[at + head.size() + i], (rb::WireByte{1, c.ram_image()[i]}))
          << "pass " << pass << " data " << i;
  }
  EXPECT_EQ(got.size(), 2 * (head.size() + 4000) + 4);
  EXPECT_EQ(s.last_report().line_first, 0);
  EXPECT_EQ(s.last_report().line_last, 249);
  expect_shows(c, "two corners");
}

TEST_F(Partial, NoChangeSendsNothingAndRefreshesNothing) {
  ASSERT_EQ(s.show(base, Update::Partial), Error::Ok);
  ASSERT_EQ(s.show(base, Update::Auto), Error::Ok);
  // Pixels that are not on the panel (bits past panel X 121) are no change either.
  Canvas c = base;
  c.ram_image()[15] = static_cast<std::uint8_t>(c.ram_image()[15] & 0xC0);
  ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
  EXPECT_FALSE(s.last_report().sent);
  EXPECT_EQ(rb::board().events.size(), mark);
  EXPECT_EQ(frames(), frames_before);
}

TEST_F(PanelSession, FullPartialAndAutoWithAFullRefreshAfterEveryThreePartialOnes) {
  SessionOptions o;
  o.full_every = 3;
  Session s(o);
  using K = panel::RefreshKind;
  struct Step {
    Update mode;
    K kind;
  };
  const Step steps[] = {
      {Update::Auto, K::Full},  // nothing known yet: full
      {Update::Auto, K::Partial},    {Update::Auto, K::Partial},    {Update::Auto, K::Partial},
      {Update::Auto, K::Full},       {Update::Auto, K::Partial},    {Update::Full, K::Full},
      {Update::Partial, K::Partial}, {Update::Partial, K::Partial}, {Update::Partial, K::Partial},
      {Update::Partial, K::Partial},  // Partial stays partial past N
      {Update::Auto, K::Full},
  };
  int n = 0;
  for (const auto &step : steps) {
    const Canvas c = step_picture(n);
    const std::size_t before = frames();
    ASSERT_EQ(s.show(c, step.mode), Error::Ok) << "step " << n;
    ASSERT_EQ(frames(), before + 1) << "step " << n;
    EXPECT_EQ(last_kind(), step.kind) << "step " << n;
    EXPECT_EQ(panel().frames().back().waveform,
              step.kind == K::Full ? panel::Waveform::Full : panel::Waveform::Partial);
    expect_shows(c, ("step " + std::to_string(n)).c_str());
    ++n;
  }
  s.end();
  expect_asleep_at_end();
}

// Every way into an update, as a clock uses the session (a full refresh
// among partial ones): a powered panel changes waveform by the table alone, no
// reset; ShowReport's bytes and virtual time are what the wire and the board's
// clock saw; the panel shows every picture and the checker stays silent.
TEST_F(PanelSession, WaveformSwitchesWithoutResetAndTheReportMatchesTheWire) {
  rb::board().spi_byte_us = 4;  // 8 bits at 2 MHz
  SessionOptions o;
  o.spi_hz = 2'000'000;
  o.full_every = 2;
  Session s(o);
  using K = panel::RefreshKind;
  struct Step {
    const char *what;
    Update mode;
    K kind;
    bool resets;      // RST pulses: a new initialisation
    const char *lut;  // waveform table sent first: "full", "part" or none
    bool powers_on;   // 0x22 0xC0 before the refresh
  };
  const Step steps[] = {
      {"cold", Update::Auto, K::Full, true, "full", true},
      {"full after full", Update::Full, K::Full, false, nullptr, false},
      {"partial after full", Update::Auto, K::Partial, false, "part", true},
      {"partial after partial", Update::Auto, K::Partial, false, nullptr, false},
      {"Auto: full after two partial", Update::Auto, K::Full, false, "full", false},
      {"partial right after the Auto full", Update::Partial, K::Partial, false, "part", true},
      {"full right after a partial", Update::Full, K::Full, false, "full", false},
  };
  int n = 0;
  for (const auto &step : steps) {
    const Canvas c = step_picture(n);
    const std::size_t mark = rb::board().events.size();
    const std::uint64_t t0 = rb::board().now_us;
    ASSERT_EQ(s.show(c, step.mode), Error::Ok) << step.what;
    EXPECT_EQ(last_kind(), step.kind) << step.what;
    expect_shows(c, step.what);

    const auto bytes = bytes_since(mark);
    const auto &ev = rb::board().events;
    int resets = 0;
    for (std::size_t i = mark; i < ev.size(); ++i)
      resets += ev[i].kind == wire::Kind::Rst && ev[i].value == 0;
    EXPECT_EQ(resets != 0, step.resets) << step.what;
    EXPECT_EQ(s.last_report().woke, step.resets) << step.what;
    int luts = 0, power_ons = 0;
    bool part_lut = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i].dc != 0) continue;
      if (bytes[i].value == 0x32) {
        ++luts;
        part_lut = i + 1 < bytes.size() && bytes[i + 1].value == EPD_LUT(1)[1];
      }
      power_ons += bytes[i].value == 0x22 && i + 1 < bytes.size() && bytes[i + 1].value == 0xC0;
    }
    EXPECT_EQ(luts, step.lut ? 1 : 0) << step.what;
    if (step.lut) {
      EXPECT_EQ(part_lut, std::string(step.lut) == "part") << step.what;
    }
    EXPECT_EQ(power_ons, step.powers_on ? 1 : 0) << step.what;

    EXPECT_EQ(s.last_report().bytes, bytes.size()) << step.what;
    EXPECT_EQ(s.last_report().virtual_us, rb::board().now_us - t0) << step.what;
    ++n;
  }
  // begin() with a picture handed in: the reset, the RAM rewrite, counted too.
  s.end();
  s.assume_shown(step_picture(n - 1));
  const std::size_t mark = rb::board().events.size();
  const std::uint64_t t0 = rb::board().now_us;
  ASSERT_EQ(s.begin(), Error::Ok);
  EXPECT_TRUE(s.last_report().restored);
  EXPECT_EQ(s.last_report().bytes, bytes_since(mark).size());
  EXPECT_EQ(s.last_report().virtual_us, rb::board().now_us - t0);
  s.end();
  expect_asleep_at_end();
}

TEST_F(PanelSession, SleepThenPartialWakesRestoresRamAndRefreshesPartially) {
  Session s;
  const Canvas a = step_picture(1), b = step_picture(2);
  ASSERT_EQ(s.show(a, Update::Full), Error::Ok);
  ASSERT_EQ(s.sleep(), Error::Ok);
  EXPECT_TRUE(s.asleep());
  EXPECT_TRUE(panel().asleep());
  EXPECT_FALSE(panel().powered());
  EXPECT_EQ(panel().stale_ram_bytes(), 16 * 250);
  // The sleep sequence: power off, wait, deep sleep.
  const auto tail = rb::wire_bytes(rb::board().events);
  const auto want = parse_groups("22 03 | 20 | 10 01");
  ASSERT_GE(tail.size(), want.size());
  EXPECT_TRUE(same_tokens(byte_tokens(want),
                          byte_tokens({tail.end() - static_cast<std::ptrdiff_t>(want.size()), tail.end()})));
  expect_shows(a, "asleep");

  ASSERT_EQ(s.show(b, Update::Partial), Error::Ok);
  EXPECT_TRUE(s.last_report().woke);
  EXPECT_TRUE(s.last_report().restored);
  EXPECT_EQ(last_kind(), panel::RefreshKind::Partial);
  EXPECT_EQ(panel().stale_ram_bytes(), 0);
  expect_shows(b, "after wake");
  // Asleep again at the end, and a show after it wakes the panel once more.
  s.end();
  EXPECT_TRUE(panel().asleep());
  ASSERT_EQ(s.show(a, Update::Auto), Error::Ok);
  EXPECT_EQ(last_kind(), panel::RefreshKind::Partial);
  expect_shows(a, "second wake");
  s.end();
  expect_asleep_at_end();
}

TEST_F(PanelSession, FreshSessionKnowsNothingAndRefreshesFullFirstUnlessHandedThePicture) {
  const Canvas a = step_picture(3), b = step_picture(4), c = step_picture(5);
  {
    Session s;
    ASSERT_EQ(s.show(a, Update::Full), Error::Ok);
  }  // the destructor leaves the panel asleep
  EXPECT_TRUE(panel().asleep());
  {
    Session s;
    EXPECT_FALSE(s.shown_known());
    ASSERT_EQ(s.show(b, Update::Partial), Error::Ok);
    EXPECT_EQ(last_kind(), panel::RefreshKind::Full);
    EXPECT_EQ(s.last_report().done, Update::Full);
    expect_shows(b, "unknown panel");
  }
  {
    Session s;
    s.assume_shown(b);  // the picture, from a cache
    ASSERT_EQ(s.begin(), Error::Ok);
    EXPECT_TRUE(s.last_report().restored);
    const std::size_t before = frames();
    ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
    EXPECT_EQ(frames(), before + 1);
    EXPECT_EQ(last_kind(), panel::RefreshKind::Partial);
    EXPECT_TRUE(s.shown().same_picture(c));
    expect_shows(c, "handed-in picture");
  }
  expect_asleep_at_end();
}

// A picture handed in while the panel is awake after a partial update: the
// RAM rewrite must go to the whole panel, not into the last partial window.
TEST_F(PanelSession, PictureHandedInAfterAPartialUpdateIsRestoredIntoTheWholeRam) {
  Session s;
  const Canvas a = step_picture(1), b = step_picture(2);
  ASSERT_EQ(s.show(Canvas(), Update::Full), Error::Ok);
  ASSERT_EQ(s.show(a, Update::Partial), Error::Ok);
  s.assume_shown(a);
  Canvas c = a;
  c.set_pixel(3, 3);
  ASSERT_EQ(s.show(c, Update::Partial), Error::Ok);
  EXPECT_TRUE(s.last_report().restored);
  EXPECT_FALSE(s.last_report().woke);
  expect_shows(c, "restored while awake");
  ASSERT_EQ(s.show(b, Update::Partial), Error::Ok);
  expect_shows(b, "next partial");
  s.end();
  expect_asleep_at_end();
}

TEST(SessionBusyStuck, ShowTimesOutWithinItsBoundAndSleepStillRuns) {
  SessionOptions o;
  struct Case {
    Update mode;
    bool ready_first;             // the session had finished a full and a partial update before BUSY stuck
    std::uint64_t bound_ms;       // longest the failing show may take
    bool other_waveform = false;  // the last update before was of the other kind
  };
  // From cold: reset (200 ms), the driver's own wait before power-on (400 x
  // 10 ms), then the session's power-on time-out. When ready: the refresh kind's
  // time-out, before the waveform table of a change is sent.
  const Case cases[] = {
      {Update::Full, false, 200 + 4000 + o.power_on_timeout_ms + 1},
      {Update::Partial, true, o.partial_timeout_ms + 1},
      {Update::Full, true, o.full_timeout_ms + 1},
      {Update::Partial, true, o.partial_timeout_ms + 1, true},
      {Update::Full, true, o.full_timeout_ms + 1, true},
  };
  for (const auto &c : cases) {
    bool stuck = !c.ready_first;
    rb::reset(rb::BusyMode::Source);
    rb::board().busy_source = [&stuck](std::uint64_t) { return stuck ? 1 : 0; };
    Session s(o);
    int last_shown = 0;
    if (c.ready_first) {
      // Full, partial, full, ... ending with the same kind of update as the
      // failing one, or with the other.
      const int updates = (c.mode == Update::Full ? 3 : 2) - (c.other_waveform ? 1 : 0);
      for (int n = 1; n <= updates; ++n) {
        ASSERT_EQ(s.show(step_picture(n), n % 2 ? Update::Full : Update::Partial), Error::Ok);
      }
      last_shown = updates;
      stuck = true;
    }
    const std::uint64_t t0 = rb::board().now_us;
    const std::size_t before = rb::board().events.size();
    EXPECT_EQ(s.show(step_picture(4), c.mode), Error::BusyTimeout);
    const std::uint64_t took_ms = (rb::board().now_us - t0) / 1000;
    EXPECT_LE(took_ms, c.bound_ms);
    EXPECT_GE(took_ms, c.ready_first ? c.bound_ms - 1 : o.power_on_timeout_ms);
    if (c.ready_first) {
      // Still busy from before: nothing is sent, the panel keeps the picture it shows.
      EXPECT_TRUE(bytes_since(before).empty());
      EXPECT_TRUE(s.shown_known());
      EXPECT_TRUE(s.shown().same_picture(step_picture(last_shown)));
    } else {
      EXPECT_FALSE(s.shown_known());
    }

    const std::size_t mark = rb::board().events.size();
    const std::uint64_t t1 = rb::board().now_us;
    EXPECT_EQ(s.sleep(), Error::BusyTimeout);
    EXPECT_LE((rb::board().now_us - t1) / 1000, o.power_off_timeout_ms + 1);
    const auto sent = bytes_since(mark);
    const auto want = parse_groups("22 03 | 20 | 10 01");
    ASSERT_GE(sent.size(), want.size());
    EXPECT_TRUE(same_tokens(
        byte_tokens(want), byte_tokens({sent.end() - static_cast<std::ptrdiff_t>(want.size()), sent.end()})));
    EXPECT_TRUE(s.asleep());
  }
}

TEST(SessionLog, DriverLinesReachTheCallbackAndNothingReachesTheConsole) {
  rb::reset(rb::BusyMode::Ready);
  std::vector<std::string> lines;
  SessionOptions o;
  o.log = [](const char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(line); };
  o.log_context = &lines;
  {
    Session s(o);
    ASSERT_EQ(s.show(step_picture(1), Update::Full), Error::Ok);
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "***********set register Start**********");
  EXPECT_EQ(lines[1], "***********set register  end**********");
  EXPECT_EQ(lines[2], "Busy is Low ");
  EXPECT_TRUE(rb::board().console_calls.empty());
  // Without a callback the lines are dropped.
  set_driver_log(nullptr, nullptr);
  const std::size_t n = lines.size();
  EPD_Init();
  EXPECT_EQ(lines.size(), n);
}

// The model's side of power: what a session avoids, the checker reports.
TEST(VirtualPanelPower, DeepSleepIgnoresBytesMarksRamStaleAndTheEndStateIsWarned) {
  recpanel::attach();
  EPD_init_Part();
  EPD_Dis_Part(0, 121, 0, 249, std::vector<unsigned char>(4000, 0xFF).data(), 1);
  const unsigned char off[] = {0x22, 0x03}, deep[] = {0x10, 0x01};
  EPD_Write(off, 2);
  EPD_WriteCMD(0x20);
  driver_delay_xms(50);
  EXPECT_FALSE(recpanel::settle().powered());
  EPD_Write(deep, 2);
  EXPECT_TRUE(recpanel::settle().asleep());
  EPD_WriteCMD(0x44);  // ignored
  EXPECT_EQ(recpanel::settle().stale_ram_bytes(), 4000);
  // Reset wakes; a partial refresh of RAM never rewritten shows stale RAM.
  EPD_init_Part();
  std::vector<unsigned char> black(2 * 16, 0x00);
  EPD_Dis_Part(0, 15, 0, 15, black.data(), 1);
  panel::Panel done = recpanel::finished();
  std::vector<panel::Check> checks;
  for (const auto &w : done.all_warnings()) checks.push_back(w.check);
  EXPECT_EQ(checks, (std::vector<panel::Check>{panel::Check::ByteWhileAsleep, panel::Check::StaleRam,
                                               panel::Check::LeftPowered}))
      << warnings_text(done);
  EXPECT_EQ(done.warnings().size(), 2u) << "left powered is an end warning, not a protocol one";
}

TEST(VirtualPanelPower, DeepSleepWhilePoweringOffIsWarnedAndSleepAfterPowerOffIsClean) {
  for (bool wait : {false, true}) {
    recpanel::attach();
    EPD_init_Full();
    driver_delay_xms(100);
    const unsigned char off[] = {0x22, 0x03}, deep[] = {0x10, 0x01};
    EPD_Write(off, 2);
    EPD_WriteCMD(0x20);
    if (wait) driver_delay_xms(20);  // the model's power off takes 20 ms
    EPD_Write(deep, 2);
    panel::Panel done = recpanel::finished();
    std::vector<panel::Check> checks;
    for (const auto &w : done.all_warnings()) checks.push_back(w.check);
    EXPECT_EQ(checks,
              wait ? std::vector<panel::Check>{} : std::vector<panel::Check>{panel::Check::CommandWhileBusy})
        << warnings_text(done);
    EXPECT_TRUE(done.asleep());
    EXPECT_FALSE(done.powered());
  }
}

// A full refresh (0xC7) ends with clock and analog off; a partial one (0x04)
// only displays. Changing to the partial waveform after a full refresh by the
// table alone leaves the booster off for the partial refresh: the checker says
// so. A power-on (0xC0) in between, or a new initialisation, is clean.
TEST(VirtualPanelPower, PartialRefreshAfterAFullOneNeedsAPowerOnFirst) {
  enum class Between { TableOnly, TableAndPowerOn, NewInitialisation, PowerOffThenTable };
  const struct {
    const char *name;
    Between between;
    bool warned;
  } cases[] = {{"table only", Between::TableOnly, true},
               {"table and power-on", Between::TableAndPowerOn, false},
               {"new initialisation", Between::NewInitialisation, false},
               {"power off, then the table", Between::PowerOffThenTable, true}};
  for (const auto &c : cases) {
    recpanel::attach();
    EPD_init_Full();
    driver_delay_xms(100);
    EPD_Dis_Full(nullptr, 0);
    driver_delay_xms(2100);  // the full refresh has ended
    const unsigned char off[] = {0x22, 0x03};
    switch (c.between) {
      case Between::TableOnly:
        EPD_WirteLUT(EPD_LUT(1), EPD_LUT_SIZE);
        break;
      case Between::TableAndPowerOn:
        EPD_WirteLUT(EPD_LUT(1), EPD_LUT_SIZE);
        EPD_POWERON();
        driver_delay_xms(100);
        break;
      case Between::NewInitialisation:
        EPD_init_Part();
        driver_delay_xms(100);
        break;
      case Between::PowerOffThenTable:
        EPD_Write(off, 2);
        EPD_WriteCMD(0x20);
        driver_delay_xms(50);
        EPD_WirteLUT(EPD_LUT(1), EPD_LUT_SIZE);
        break;
    }
    std::vector<unsigned char> black(2 * 16, 0x00);
    EPD_Dis_Part(0, 15, 0, 15, black.data(), 1);
    std::vector<panel::Check> checks;
    for (const auto &w : recpanel::settle().warnings()) checks.push_back(w.check);
    EXPECT_EQ(checks, c.warned ? std::vector<panel::Check>{panel::Check::PartialUnpowered}
                               : std::vector<panel::Check>{})
        << c.name << "\n"
        << warnings_text(recpanel::settle());
  }
}

TEST_F(PanelSession, KeptAwakeAtEndOnlyWhenAskedAndOnlyByTheDestructor) {
  const Canvas a = step_picture(6), b = step_picture(7);
  SessionOptions awake;
  awake.power_down_at_end = false;
  {
    Session s(awake);
    ASSERT_EQ(s.show(a, Update::Full), Error::Ok);
    ASSERT_EQ(s.show(b, Update::Partial), Error::Ok);  // powered: the partial waveform needs it
  }
  // Nothing went out after the last show: the panel is awake and powered as it was left.
  const std::size_t after = rb::board().events.size();
  EXPECT_FALSE(panel().asleep());
  EXPECT_TRUE(panel().powered());
  expect_shows(b, "kept awake");
  {
    // Told to sleep, or to end, a session powers down whatever the option says.
    Session s(awake);
    s.assume_shown(b);
    ASSERT_EQ(s.show(a, Update::Partial), Error::Ok);
    s.end();
    EXPECT_TRUE(panel().asleep());
    ASSERT_EQ(s.show(b, Update::Partial), Error::Ok);
    // The option set later counts too: the destructor then powers down.
    SessionOptions o = s.options();
    o.power_down_at_end = true;
    s.set_options(o);
  }
  EXPECT_GT(rb::board().events.size(), after);
  expect_asleep_at_end();
}

// The virtual panel's report (report.html) and the session's own
// (ShowReport, Python's last_report, the command's -v) give each update the
// same bytes: wake and RAM restore included, the 0xFF after the refresh
// request and the second write of a partial window counted with the refresh
// they follow, power-off and deep sleep with none; and each refresh lists the
// window it was sent with, not the one written again after the refresh before.
TEST_F(PanelSession, EveryOutputCountsAnUpdateAsTheSessionDoes) {
  Session s;
  struct Step {
    const char *what;
    Update mode;
    bool sleep_first;
  };
  const Step steps[] = {
      {"cold full", Update::Full, false},
      {"partial", Update::Partial, false},
      {"partial of another size", Update::Partial, false},
      {"partial after sleep", Update::Partial, true},
      {"full after partial", Update::Full, false},
      {"partial after full", Update::Partial, false},
      {"partial once more", Update::Partial, false},
  };
  std::vector<ShowReport> reports;
  std::uint64_t on_wire = 0;
  int n = 0;
  Canvas c;
  for (const Step &step : steps) {
    if (step.sleep_first) {
      ASSERT_EQ(s.sleep(), Error::Ok);
    }
    c = step_picture(n);
    ASSERT_EQ(s.show(c, step.mode), Error::Ok) << step.what;
    ASSERT_TRUE(s.last_report().sent) << step.what;
    reports.push_back(s.last_report());
    on_wire += s.last_report().bytes;
    ++n;
  }
  s.end();
  const panel::Panel done = recpanel::finished();
  const panel::History &h = done.history();
  ASSERT_EQ(h.frames().size(), reports.size());
  std::uint64_t framed = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const panel::FrameRecord &f = h.frames()[i];
    const ShowReport &r = reports[i];
    EXPECT_EQ(f.spi_bytes, r.bytes) << steps[i].what;
    framed += f.spi_bytes;
    // The window sent for it is the last area it lists (a restore before it lists the whole panel).
    ASSERT_FALSE(f.written.empty()) << steps[i].what;
    const panel::Area &a = f.written.back();
    EXPECT_EQ(a.x0, 8 * r.x_byte_first) << steps[i].what;
    EXPECT_EQ(a.x1, std::min(8 * r.x_byte_last + 7, Canvas::kPanelX - 1)) << steps[i].what;
    EXPECT_EQ(a.line0, r.line_first) << steps[i].what;
    EXPECT_EQ(a.line1, r.line_last) << steps[i].what;
    EXPECT_EQ(f.written.size(), r.restored ? 2u : 1u) << steps[i].what;
  }
  EXPECT_EQ(framed, on_wire);
  // Two power-downs (0x22 0x03, 0x20, 0x10 0x01): the sleep in the middle and the end.
  EXPECT_EQ(h.sleep_bytes(), 2u * 5u);
  EXPECT_EQ(h.open_bytes(), 0u);
  EXPECT_EQ(h.total_bytes(), framed + h.sleep_bytes());
  EXPECT_EQ(reports[0].x_byte_first, 0);  // a full update's window is the whole panel
  EXPECT_EQ(reports[0].x_byte_last, Canvas::kXBytes - 1);
  EXPECT_EQ(reports[0].line_first, 0);
  EXPECT_EQ(reports[0].line_last, Canvas::kLines - 1);
}

// canvas_box: the report's window in a canvas's x and y covers exactly the
// pixels of those X bytes and lines, in every rotation.
TEST(CanvasBox, CoversExactlyTheWindowsPixelsInEveryRotation) {
  struct Window {
    int xb0, xb1, line0, line1;
  };
  const Window windows[] = {{0, 15, 0, 249}, {2, 2, 239, 239}, {6, 7, 111, 147},
                            {15, 15, 0, 0},  {0, 0, 249, 249}, {3, 15, 10, 200}};
  for (const Window &w : windows)
    for (const RotationDegrees &turn : kRotationDegrees) {
      ShowReport r;
      r.sent = true;
      r.x_byte_first = static_cast<std::uint8_t>(w.xb0);
      r.x_byte_last = static_cast<std::uint8_t>(w.xb1);
      r.line_first = static_cast<std::uint16_t>(w.line0);
      r.line_last = static_cast<std::uint16_t>(w.line1);
      const CanvasBox b = canvas_box(r, turn.rotation);
      Canvas c(turn.rotation);
      ASSERT_GE(b.x, 0);
      ASSERT_GE(b.y, 0);
      ASSERT_LE(b.x + b.width, c.width());
      ASSERT_LE(b.y + b.height, c.height());
      c.fill_rect(b.x, b.y, b.width, b.height);
      c.set_rotation(Rotation::R0);
      int wrong = 0;
      for (int lx = 0; lx < Canvas::kLines; ++lx)
        for (int ly = 0; ly < Canvas::kPanelX; ++ly) {
          const int line = Canvas::kLines - 1 - lx, xbyte = ly / 8;
          const bool inside = line >= w.line0 && line <= w.line1 && xbyte >= w.xb0 && xbyte <= w.xb1;
          wrong += inside != (c.pixel(lx, ly) == Color::Black);
        }
      EXPECT_EQ(wrong, 0) << "X bytes " << w.xb0 << ".." << w.xb1 << ", lines " << w.line0 << ".." << w.line1
                          << ", rotation " << turn.degrees;
    }
  ShowReport nothing;
  const CanvasBox none = canvas_box(nothing, Rotation::R90);
  EXPECT_EQ(none.width * none.height, 0);
}

}  // namespace
}  // namespace inkpanel::test
