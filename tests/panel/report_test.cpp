// What report.html is made of: the run's history kept by the model (each
// refresh's start, bytes and written areas; small pictures spread evenly and
// bounded), the console log, and text from the run that must not break the
// page. The page itself is tested in a browser (tests/report).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/panel/history.h"
#include "sim/panel/outputs.h"
#include "sim/panel/panel.h"
#include "sim/panel/report.h"
#include "sim/panel/live_panel.h"

namespace fs = std::filesystem;
namespace panel = inkpanel::panel;

namespace {

void group(panel::LivePanel &s, std::uint8_t command, const std::vector<std::uint8_t> &data) {
  s.dc(0);
  s.spi(command);
  s.dc(1);
  for (auto b : data) s.spi(b);
}

void load_partial(panel::LivePanel &s) {
  group(s, 0x11, {0x01});  // X+, Y-, X first: as the driver writes
  group(s, 0x32, std::vector<std::uint8_t>(panel::kWaveformPartial.begin(), panel::kWaveformPartial.end()));
}

// A window of X bytes x0..x1 from line top down to line bottom, filled with `fill`.
void write_window(panel::LivePanel &s, int x0, int x1, int top, int bottom, std::uint8_t fill) {
  group(s, 0x44, {std::uint8_t(x0), std::uint8_t(x1)});
  group(s, 0x45,
        {std::uint8_t(top & 0xFF), std::uint8_t(top >> 8), std::uint8_t(bottom & 0xFF),
         std::uint8_t(bottom >> 8)});
  group(s, 0x4E, {std::uint8_t(x0)});
  group(s, 0x4F, {std::uint8_t(top & 0xFF), std::uint8_t(top >> 8)});
  group(s, 0x24, std::vector<std::uint8_t>(std::size_t((x1 - x0 + 1) * (top - bottom + 1)), fill));
}

void partial_refresh(panel::LivePanel &s) {
  group(s, 0x22, {0x04});
  group(s, 0x20, {});
}

panel::LivePanelOptions options(const std::string &name) {
  panel::LivePanelOptions o;
  o.out_dir = (fs::path(INKPANEL_TEST_SCRATCH) / ("report-" + name)).string();
  fs::remove_all(o.out_dir);
  o.source = "test";
  return o;
}

TEST(ReportHistory, EachRefreshKeepsItsStartBytesAndWrittenAreas) {
  const panel::LivePanelOptions o = options("areas");
  panel::LivePanel s(o);
  s.rst(0);
  s.delay_ms(10);
  s.rst(1);
  load_partial(s);
  s.delay_ms(1);
  write_window(s, 1, 2, 100, 81, 0x00);   // 2 x 20 bytes: pixels 8..23, lines 81..100, all black
  write_window(s, 1, 2, 100, 81, 0x00);   // the same area again: listed once
  write_window(s, 3, 3, 250, 250, 0x00);  // line 250 is RAM, not panel: no area
  write_window(s, 15, 17, 10, 10, 0x00);  // X bytes 16, 17 are not shown: pixels 120..121 only
  const std::uint64_t t_request = s.now_us();
  partial_refresh(s);
  // The first refresh counts every byte since the start of the run.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < s.recording().events.size(); ++i)
    bytes += s.recording().events[i].kind == inkpanel::wire::Kind::Spi;
  s.delay_ms(400);
  s.console("one line\r\nand a ");
  s.delay_ms(5);
  s.console("second\n");

  const panel::History &h = s.panel().history();
  ASSERT_EQ(h.frames().size(), 1u);
  const panel::FrameRecord &f = h.frames()[0];
  EXPECT_EQ(f.number, 1u);
  EXPECT_EQ(f.start_us, t_request + 0);  // the 0x20 goes out at the time the refresh starts
  EXPECT_EQ(f.end_us, f.start_us + panel::Timing{}.partial_us);
  EXPECT_EQ(f.spi_bytes, bytes);
  ASSERT_EQ(f.written.size(), 2u);
  EXPECT_EQ((std::vector<int>{f.written[0].x0, f.written[0].x1, f.written[0].line0, f.written[0].line1}),
            (std::vector<int>{8, 23, 81, 100}));
  EXPECT_EQ((std::vector<int>{f.written[1].x0, f.written[1].x1, f.written[1].line0, f.written[1].line1}),
            (std::vector<int>{120, 121, 10, 10}));
  EXPECT_EQ(f.changed_pixels, 16 * 20 + 2);
  ASSERT_FALSE(h.bursts().empty());
  EXPECT_EQ(h.bursts().front().command, 0x11);

  // The page gets it, and so does the folder.
  s.finish();
  const std::string page = inkpanel::panel::report_html(s.recording(), s.panel(), nullptr);
  EXPECT_NE(page.find("[[8,23,81,100],[120,121,10,10]]"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(fs::path(o.out_dir) / "report.html"));
}

TEST(ReportHistory, SmallPicturesStaySpreadAndBoundedOverALongRun) {
  panel::Panel p(panel::Timing{0, 0, 1, 0});
  p.keep_frames(panel::kFramesKeptEachEnd, panel::kFramesKeptEachEnd);  // as the sessions do
  std::uint64_t t = 0;
  std::size_t ev = 0;
  auto feed = [&](inkpanel::wire::Kind k, std::uint32_t v) {
    p.feed({t++, k, v});
    ++ev;
  };
  auto send = [&](std::uint8_t c, const std::vector<std::uint8_t> &d) {
    feed(inkpanel::wire::Kind::Dc, 0);
    feed(inkpanel::wire::Kind::Spi, c);
    feed(inkpanel::wire::Kind::Dc, 1);
    for (auto b : d) feed(inkpanel::wire::Kind::Spi, b);
  };
  send(0x32, std::vector<std::uint8_t>(panel::kWaveformPartial.begin(), panel::kWaveformPartial.end()));
  const std::size_t refreshes = 3 * panel::kThumbnailsKept + 7;
  for (std::size_t i = 0; i < refreshes; ++i) {
    send(0x4E, {0});
    send(0x4F, {0, 0});
    send(0x24, {std::uint8_t(i)});
    send(0x22, {0x04});
    send(0x20, {});
    t += 10;
  }
  p.finish(t);
  const panel::History &h = p.history();
  ASSERT_EQ(p.frame_count(), refreshes);
  EXPECT_EQ(h.frames().size(), refreshes);
  const auto &thumbs = h.thumbnails();
  ASSERT_LE(thumbs.size(), panel::kThumbnailsKept);
  EXPECT_GE(thumbs.size(), panel::kThumbnailsKept / 2);
  EXPECT_EQ(h.thumbnail_step(), 4u);  // 1543 frames: every 4th of them fits in 512
  for (std::size_t i = 0; i < thumbs.size(); ++i) EXPECT_EQ(thumbs[i].number, 1 + i * h.thumbnail_step());
  // The page says what it left out.
  inkpanel::wire::Recording r;
  const std::string page = panel::report_html(r, p, nullptr);
  EXPECT_NE(page.find("small pictures of"), std::string::npos);
  EXPECT_NE(page.find("without a picture here"), std::string::npos);
}

TEST(ReportHistory, FullPicturesAreBoundedEvenWhenThePanelKeepsEveryFrame) {
  panel::Panel p(panel::Timing{0, 0, 1, 0});  // keeps every frame, as replay() does
  std::uint64_t t = 0;
  auto send = [&](std::uint8_t c, const std::vector<std::uint8_t> &d) {
    p.feed({t++, inkpanel::wire::Kind::Dc, 0});
    p.feed({t++, inkpanel::wire::Kind::Spi, c});
    p.feed({t++, inkpanel::wire::Kind::Dc, 1});
    for (auto b : d) p.feed({t++, inkpanel::wire::Kind::Spi, b});
  };
  const std::size_t refreshes = 3 * panel::kSheetMaxFrames;
  for (std::size_t i = 0; i < refreshes; ++i) {
    send(0x22, {0x04});
    send(0x20, {});
    t += 10;
  }
  p.finish(t);
  ASSERT_EQ(p.frames().size(), refreshes);
  const std::string page = panel::report_html(inkpanel::wire::Recording{}, p, nullptr);
  const std::size_t full = page.find("\"full\":["), thumbs = page.find("\"thumbs\":[");
  ASSERT_NE(full, std::string::npos);
  ASSERT_NE(thumbs, std::string::npos);
  std::size_t pictures = 0;
  for (std::size_t at = page.find("data:image/png", full); at < thumbs;
       at = page.find("data:image/png", at + 1))
    ++pictures;
  EXPECT_EQ(pictures, panel::kSheetMaxFrames);
  EXPECT_NE(page.find("full pictures of 64 of 192 frames"), std::string::npos);
}

TEST(ReportConsole, LinesCarryTheTimeOfTheirFirstCharacterAndAreBounded) {
  panel::ConsoleLog c;
  c.write(10, "first\r\nsec");
  c.write(20, "ond\n");
  c.write(30, "");
  c.write(40, "open at the end");
  ASSERT_EQ(c.lines().size(), 2u);
  EXPECT_EQ(c.lines()[0].t_us, 10u);
  EXPECT_EQ(c.lines()[0].text, "first");
  EXPECT_EQ(c.lines()[1].t_us, 10u);  // "sec" went out at 10
  EXPECT_EQ(c.lines()[1].text, "second");
  ASSERT_EQ(c.all_lines().size(), 3u);
  EXPECT_EQ(c.all_lines()[2].t_us, 40u);

  panel::ConsoleLog big;
  big.write(0, std::string(panel::kConsoleLineLength * 3, 'x') + "\n");
  for (std::size_t i = 0; i < panel::kConsoleLinesKept + 5; ++i) big.write(i, "l\n");
  EXPECT_EQ(big.lines().size(), panel::kConsoleLinesKept);
  EXPECT_EQ(big.not_kept(), 6u);
  EXPECT_EQ(big.lines()[0].text.size(), panel::kConsoleLineLength);
}

TEST(ReportConsole, TextFromTheRunCannotBreakThePage) {
  panel::Panel p;
  panel::ConsoleLog c;
  // A program may print anything: markup, a script end tag, bytes that are not UTF-8.
  c.write(5, "</script><script>alert(1)</script>&<b>\n");
  c.write(6, std::string("bad \xff\xfe utf-8 \xe2\x82 cut; good \xc3\xa9 \xe2\x82\xac\n"));
  c.write(7, std::string("nul \x01 esc \x1b\n"));
  inkpanel::wire::Recording r;
  r.header.source = "</script>";
  const std::string page = panel::report_html(r, p, &c);
  std::size_t ends = 0;
  for (std::size_t at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1))
    ++ends;
  EXPECT_EQ(ends, 2u) << "only the page's own two script elements end";
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
  EXPECT_NE(page.find("bad \\ufffd\\ufffd utf-8 \\ufffd\\ufffd cut; good \xc3\xa9 \xe2\x82\xac"),
            std::string::npos);
  EXPECT_NE(page.find("nul \\u0001 esc \\u001b"), std::string::npos);
  EXPECT_NE(page.find("\"warnings\":[]"), std::string::npos);
}

}  // namespace
