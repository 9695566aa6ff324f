// Two panels driven from one process: two run-time boards (EPD_Board), each
// with its own virtual panel, wire log and console, and a driver over each
// (epd::RuntimePanel) with its own staging buffer. The calls of the two are
// interleaved; each panel must see exactly the wire, the console and the
// picture that the seed's C API (the default panel, over the recording
// board) gives for its calls alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EPD_board.h"
#include "EPD_drive.h"
#include "EPD_panel.h"
#include "demo.h"
#include "sim/panel/panel.h"
#include "tests/recboard/recboard.h"
#include "tests/panel/recpanel.h"

namespace {

namespace wire = inkpanel::wire;
namespace panel = inkpanel::panel;
namespace rb = inkpanel::recboard;
namespace rp = inkpanel::recpanel;

// A board of its own: the recording board's events and clock, a virtual
// panel fed by them, and the firmware's console (printf with CR LF).
struct VirtualBoard {
  std::vector<wire::Event> events;
  std::uint64_t now_us = 0;
  panel::Panel model;
  std::string console;

  void record(wire::Kind kind, std::uint32_t value) {
    const wire::Event e{now_us, kind, value};
    events.push_back(e);
    model.feed(e);
  }
  panel::Picture shown() const {
    panel::Panel p = model;
    p.finish(now_us);
    return p.shown();
  }
};

VirtualBoard &of(void *data) { return *static_cast<VirtualBoard *>(data); }

const EPD_BoardApi kVirtualApi = {
    [](void *d, unsigned char v) { of(d).record(wire::Kind::Spi, v); },
    [](void *d, uint32_t ms) {
      of(d).record(wire::Kind::Delay, ms);
      of(d).now_us += std::uint64_t{ms} * 1000;
    },
    [](void *d, int level) { of(d).record(wire::Kind::Rst, level ? 1 : 0); },
    [](void *d, int level) { of(d).record(wire::Kind::Dc, level ? 1 : 0); },
    [](void *d) {
      const int level = of(d).model.busy(of(d).now_us) ? 1 : 0;
      of(d).record(wire::Kind::Busy, static_cast<std::uint32_t>(level));
      return level;
    },
    nullptr,
    [](void *d, const char *text) {
      of(d).console += text;
      of(d).console += "\r\n";
    },
};

// One panel's job: the same steps through a run-time panel and through the C API.
struct Job {
  const char *name;
  std::vector<std::function<void(const epd::RuntimePanel &)>> steps;
  std::vector<std::function<void()>> c_steps;
};

// Draws glyphs into the staging buffer, then shows that buffer: a second panel
// that wrote its own text in between must not show up here.
void glyphs_then_show(const epd::RuntimePanel &p) {
  for (unsigned char i = 0; i < 4; ++i) p.Char(static_cast<unsigned char>('A' + i), 16, 0, i);
  p.part_pic(1, 8, 100, 131, p.staging());
}
void c_glyphs_then_show() {
  for (unsigned char i = 0; i < 4; ++i) Dis_Char(static_cast<unsigned char>('A' + i), 16, 0, i);
  Dis_part_pic(1, 8, 100, 131, buffer);
}

std::vector<Job> jobs() {
  return {
      {"picture",
       {[](const epd::RuntimePanel &p) { p.Clear_full(); },
        [](const epd::RuntimePanel &p) { p.full_pic(vorlane); },
        [](const epd::RuntimePanel &p) { p.init_Part(); }, glyphs_then_show,
        [](const epd::RuntimePanel &p) { p.showtime(12, 34, 56); }},
       {[] { Dis_Clear_full(); }, [] { Dis_full_pic(vorlane); }, [] { EPD_init_Part(); }, c_glyphs_then_show,
        [] { Dis_showtime(12, 34, 56); }}},
      {"text",
       {[](const epd::RuntimePanel &p) { p.Clear_part(); },
        [](const epd::RuntimePanel &p) { p.String(0, 26, "I am an electronic paper display", 12); },
        [](const epd::RuntimePanel &p) { p.Progress(9); },
        [](const epd::RuntimePanel &p) { p.String(0, 10, "SHOW TIME :", 16); },
        [](const epd::RuntimePanel &p) { p.Drawing(27, 5, vorlane, 32, 32); }},
       {[] { Dis_Clear_part(); }, [] { Dis_String(0, 26, "I am an electronic paper display", 12); },
        [] { Dis_Progress(9); }, [] { Dis_String(0, 10, "SHOW TIME :", 16); },
        [] { Dis_Drawing(27, 5, vorlane, 32, 32); }}},
  };
}

// What the C API alone puts out for a job on the recording board.
struct Alone {
  std::vector<wire::Event> events;
  panel::Picture shown;
  std::string console;
};

Alone alone(const Job &job) {
  rp::attach();
  std::memset(buffer, 0, sizeof buffer);
  for (const auto &step : job.c_steps) step();
  return {rb::board().events, rp::finished().shown(), rb::board().console};
}

// "event k: expected ... got ..." at the first difference.
std::string first_difference(const std::vector<wire::Event> &want, const std::vector<wire::Event> &got) {
  const std::size_t n = want.size() < got.size() ? want.size() : got.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (want[k] == got[k]) continue;
    return "event " + std::to_string(k) + ": expected " + wire::kind_name(want[k].kind) + " " +
           std::to_string(want[k].value) + " got " + wire::kind_name(got[k].kind) + " " +
           std::to_string(got[k].value);
  }
  if (want.size() != got.size())
    return "length: expected " + std::to_string(want.size()) + " got " + std::to_string(got.size());
  return "";
}

TEST(TwoPanels, EachSeesWhatTheDefaultPanelGivesForItsCallsAlone) {
  const std::vector<Job> js = jobs();
  VirtualBoard boards[2];
  const EPD_Board b[2] = {{&kVirtualApi, &boards[0], 0}, {&kVirtualApi, &boards[1], 0}};
  static unsigned char staging[2][EPD_BUFFER_SIZE];
  const epd::RuntimePanel panels[2] = {epd::RuntimePanel(epd::BoardRef(&b[0]), staging[0]),
                                       epd::RuntimePanel(epd::BoardRef(&b[1]), staging[1])};

  // Step by step, one panel then the other.
  for (std::size_t s = 0; s < js[0].steps.size() || s < js[1].steps.size(); ++s)
    for (int i = 0; i < 2; ++i)
      if (s < js[i].steps.size()) js[i].steps[s](panels[i]);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(js[i].name);
    const Alone want = alone(js[i]);
    EXPECT_EQ(first_difference(want.events, boards[i].events), "");
    EXPECT_EQ(boards[i].console, want.console);
    EXPECT_EQ(count_differences(boards[i].shown(), want.shown), 0);
    // Not a white panel: the job drew something.
    EXPECT_GT(count_differences(want.shown, panel::Picture::all_white()), 1000);
  }
  EXPECT_NE(boards[0].shown(), boards[1].shown());
}

TEST(TwoPanels, TheBcm2835LineSetIsTheBoardsChoice) {
  VirtualBoard pi, firmware;
  const EPD_Board b[2] = {{&kVirtualApi, &pi, 1}, {&kVirtualApi, &firmware, 0}};
  static unsigned char staging[2][EPD_BUFFER_SIZE];
  const epd::RuntimePanel on_pi{epd::BoardRef{&b[0]}, staging[0]};
  const epd::RuntimePanel on_fw{epd::BoardRef{&b[1]}, staging[1]};
  on_pi.Clear_full();
  on_fw.Clear_full();
  EXPECT_NE(pi.console.find("------------Clear full screen-----------------\r\n"), std::string::npos);
  EXPECT_EQ(pi.console.find("1.init full screen"), std::string::npos);
  EXPECT_EQ(firmware.console.rfind("1.init full screen\r\n", 0), 0u);
  EXPECT_NE(firmware.console.find("\r\n2.Clear screen\r\n"), std::string::npos);
  EXPECT_EQ(firmware.console.find("Clear full screen"), std::string::npos);
  EXPECT_EQ(pi.events, firmware.events);  // the same bytes either way
}

}  // namespace
