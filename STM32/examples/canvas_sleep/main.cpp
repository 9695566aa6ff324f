/*
 * Example firmware over the canvas layer: draws text (in the library's fonts
 * and in a generated one, UTF-8) and shapes on a canvas,
 * shows it with a full refresh, changes one word with a partial refresh,
 * puts the panel to sleep and idles. Built by the stm32 preset as
 * inkpanel_canvas_fw; runs unmodified on the virtual board.
 */
#include <stdio.h>

#include "gpio.h"
#include "inkpanel/fonts.h"
#include "inkpanel/session.h"
#include "main.h"
#include "spi.h"
#include "usart.h"

using namespace inkpanel;

static Canvas canvas;    // the picture being drawn (4000 bytes)
static Session session;  // holds the picture the panel shows (4000 bytes)

FW_ENTRY int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_USART2_UART_Init();
  MX_SPI1_Init();

  canvas.rect(0, 0, 250, 122);
  canvas.text(8, 6, "inkpanel canvas", Font::F1608);
  canvas.text(8, 30, "hello", Font::F1608, 2);  // twice the size
  canvas.text(8, 100, "asleep when done", Font::F1206);
  // UTF-8 in one of the generated fonts: degree, euro and an umlaut.
  canvas.text(8, 70, "21 °C  € 3,50  Grüße", fonts::dejavu_sans_12);
  canvas.circle(200, 70, 30);
  canvas.fill_circle(200, 70, 8);
  printf("full: %s\r\n", error_name(session.show(canvas, Update::Full)));

  canvas.fill_rect(8, 30, 80, 32, Color::White);  // a new word: only its window goes out
  canvas.text(8, 30, "world", Font::F1608, 2);
  printf("partial: %s\r\n", error_name(session.show(canvas, Update::Partial)));
  printf("sleep: %s\r\n", error_name(session.sleep()));
  while (1) {
  }
}
