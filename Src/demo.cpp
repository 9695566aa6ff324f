/*
 * The demo: seven stages, each announced on the console, that run every
 * drawing operation of the library once on the 2.13-inch panel. Stages 5 to 7
 * draw on top of the picture stage 4 left on the whole panel.
 */
#include "demo.h"

#include "Display_Lib.h"
#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "EPD_profile.h"

namespace {

/* 32 x 32 icons, 4 bytes per line, 1 = white. A thick black ring. */
const unsigned char Circle3232[128] = {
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
const unsigned char Line3232[128] = {
    LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4, LINE_ROWS4,
};
#undef LINE_ROWS4
#undef LINE_ROW

}  // namespace

extern "C" void demo_stage(int n) {
  switch (n) {
    case 1:
      EPD_LINE("------------Clear full screen-----------------");
      Dis_Clear_full();
      break;
    case 2:
      EPD_LINE("------------Show full pic-----------------");
      Dis_full_pic(vorlane);
      driver_delay_xms(DELAYTIME);
      break;
    case 3:
      EPD_LINE("--------------Clear part screen------------");
      Dis_Clear_part();
      break;
    case 4:
      EPD_LINE("--------------Show part pic-------------");
      Dis_part_pic(0, xDot - 1, 0, yDot - 1, vorlane);
      driver_delay_xms(DELAYTIME);
      break;
    case 5:
      EPD_LINE("--------------Show Circle and Line-------------");
      Dis_Drawing(27, 5, Circle3232, 32, 32);
      Dis_Drawing(27, 0, Line3232, 32, 32);
      driver_delay_xms(DELAYTIME);
      break;
    case 6:
      EPD_LINE("--------------Show string-------------");
      Dis_String(0, 10, "SHOW TIME :", 16);
      Dis_String(0, 26, "I am an electronic paper display", 12);
      driver_delay_xms(DELAYTIME);
      break;
    case 7:
      EPD_LINE("--------------Show Progress-------------");
      Dis_Progress(9);
      driver_delay_xms(DELAYTIME);
      break;
    default:
      break;
  }
}

extern "C" void demo_stages(void) {
  for (int n = 1; n <= DEMO_STAGES; ++n) demo_stage(n);
}
