/*
 * The demo's seven stages written once over a panel (Inc/EPD_panel.h): the
 * seed's demo_stage (Src/demo.cpp) runs them on the C API instance
 * (epd::CApiPanel), a Linux program on a panel of its own. Each stage is
 * announced by its console line first, through the caller's console.
 */
#ifndef DEMO_STAGES_H
#define DEMO_STAGES_H

#include "Display_Lib.h"
#include "demo.h"

/* Each stage's console line, without line end: number, text. */
#define DEMO_STAGE_LINES(X)                               \
  X(1, "------------Clear full screen-----------------")  \
  X(2, "------------Show full pic-----------------")      \
  X(3, "--------------Clear part screen------------")     \
  X(4, "--------------Show part pic-------------")        \
  X(5, "--------------Show Circle and Line-------------") \
  X(6, "--------------Show string-------------")          \
  X(7, "--------------Show Progress-------------")

namespace epd {

namespace demo_detail {

/* The tables have internal linkage (constexpr): each program has its own. */
/* 32 x 32 icons, 4 bytes per line, 1 = white. A thick black ring. */
constexpr unsigned char kCircle3232[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xE0, 0x3F, 0xFF, 0xFF, 0x80, 0x07, 0xFF, /* 0-3 */
    0xFE, 0x00, 0x03, 0xFF, 0xFC, 0x00, 0x01, 0xFF,
    0xF8, 0x00, 0x00, 0x7F, 0xF0, 0x0F, 0x80, 0x7F, /* 4-7 */
    0xE0, 0x3F, 0xE0, 0x3F, 0xE0, 0x7F, 0xF0, 0x1F,
    0xC0, 0xFF, 0xF8, 0x1F, 0xC1, 0xFF, 0xFC, 0x1F, /* 8-11 */
    0x81, 0xFF, 0xFC, 0x0F, 0x83, 0xFF, 0xFE, 0x0F,
    0x83, 0xFF, 0xFE, 0x0F, 0x83, 0xFF, 0xFE, 0x0F, /* 12-15 */
    0x83, 0xFF, 0xFE, 0x0F, 0x83, 0xFF, 0xFE, 0x0F,
    0x81, 0xFF, 0xFC, 0x0F, 0xC1, 0xFF, 0xFC, 0x1F, /* 16-19 */
    0xC0, 0xFF, 0xF8, 0x1F, 0xC0, 0x7F, 0xF8, 0x1F,
    0xE0, 0x3F, 0xE0, 0x3F, 0xF0, 0x0F, 0x80, 0x7F, /* 20-23 */
    0xF8, 0x00, 0x00, 0x7F, 0xF8, 0x00, 0x00, 0xFF,
    0xFE, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x07, 0xFF, /* 24-27 */
    0xFF, 0xE0, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, /* 28-31 */
};

/* A black bar 3 pixels wide (pixels 15 to 17 of every line). */
#define LINE_ROW 0xFF, 0xFE, 0x3F, 0xFF
#define LINE_ROWS4 LINE_ROW, LINE_ROW, LINE_ROW, LINE_ROW
constexpr unsigned char kLine3232[128] = {
    LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4,
};
#undef LINE_ROWS4
#undef LINE_ROW

}  // namespace demo_detail

/* Stage n (1 to DEMO_STAGES) on the panel; console(n) prints its line first
 * (for other values of n it has no line to print). Other values of n do
 * nothing more. */
template <class PanelT, class Console>
void demo_stage(const PanelT &panel, int n, const Console &console) {
  using namespace demo_detail;
  console(n);
  switch (n) {
    case 1:
      panel.Clear_full();
      break;
    case 2:
      panel.full_pic(vorlane);
      panel.DelayMs(DELAYTIME);
      break;
    case 3:
      panel.Clear_part();
      break;
    case 4:
      panel.part_pic(0, xDot - 1, 0, yDot - 1, vorlane);
      panel.DelayMs(DELAYTIME);
      break;
    case 5:
      panel.Drawing(27, 5, kCircle3232, 32, 32);
      panel.Drawing(27, 0, kLine3232, 32, 32);
      panel.DelayMs(DELAYTIME);
      break;
    case 6:
      panel.String(0, 10, "SHOW TIME :", 16);
      panel.String(0, 26, "I am an electronic paper display", 12);
      panel.DelayMs(DELAYTIME);
      break;
    case 7:
      panel.Progress(9);
      panel.DelayMs(DELAYTIME);
      break;
    default:
      break;
  }
}

/* The text of stage n's line; empty for other values. */
inline const char *demo_stage_line(int n) {
  switch (n) {
#define DEMO_STAGE_TEXT(number, text) \
  case number:                        \
    return text;
    DEMO_STAGE_LINES(DEMO_STAGE_TEXT)
#undef DEMO_STAGE_TEXT
    default:
      return "";
  }
}

}  // namespace epd

#endif
