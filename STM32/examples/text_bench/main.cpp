/*
 * Text benchmark firmware for the virtual board (tests/canvas/text_bench.cpp):
 * the same panel full of text set two ways, each a function the host calls
 * from the stop at bench_ready and times in core cycles:
 *   bench_canvas_text   the canvas's text path (UTF-8, font lookup, layout,
 *                       pixel by pixel) in font1608 and in dejavu_sans_12
 *   bench_show          the session's full update of that canvas
 *   bench_dis_char      the library's Dis_Char glyph copies for the same lines
 *   bench_dis_string    Dis_String line by line (assembly and a partial refresh each)
 *   bench_font          every shipped font, for the size report (flash per font)
 * Built by the stm32 preset as inkpanel_text_bench_fw; not a product image.
 */
#include "EPD_drive.h"
#include "gpio.h"
#include "inkpanel/fonts.h"
#include "inkpanel/session.h"
#include "main.h"
#include "spi.h"
#include "usart.h"

using namespace inkpanel;

static Canvas canvas;
static Session session;

/* 31 characters of 8 pixels fill 248 of the 250 columns; 7 lines of 16 fill 112 of 122 rows. */
static const char *const kLine = "The quick brown fox jumps over ";
static const int kLines = 7;

#define BENCH extern "C" __attribute__((used, noinline))

BENCH void bench_ready(void) { __asm volatile("" ::: "memory"); }

BENCH void bench_canvas_text(void) {
  canvas.fill(Color::White);
  for (int i = 0; i < kLines; ++i) canvas.text(0, 16 * i, kLine, font_1608);
}

BENCH void bench_canvas_text_dejavu(void) {
  canvas.fill(Color::White);
  for (int i = 0; i < kLines; ++i) canvas.text(0, 16 * i, kLine, fonts::dejavu_sans_12);
}

BENCH void bench_show(void) { (void)session.show(canvas, Update::Full); }

BENCH void bench_dis_char(void) {
  for (int i = 0; i < kLines; ++i)
    for (unsigned char k = 0; kLine[k] != '\0'; ++k) Dis_Char(static_cast<unsigned char>(kLine[k]), 16, 0, k);
}

BENCH void bench_part_init(void) { EPD_init_Part(); }

/* Every shipped font by index: links them all, so the size report of this
 * image lists each font's flash cost as the linker placed it. */
BENCH const void *bench_font(int i) { return fonts::kNamedFonts[i].font; }

BENCH void bench_dis_string(void) {
  for (int i = 0; i < kLines; ++i) Dis_String(0, static_cast<unsigned char>(16 * i), kLine, 16);
}

FW_ENTRY int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_USART2_UART_Init();
  MX_SPI1_Init();
  bench_ready();
  while (1) {
  }
}
