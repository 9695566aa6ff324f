/*
 * Example firmware of the e-paper panel board over the canvas layer: draws a
 * canvas (text in both fonts, a frame, a circle), shows it with a full
 * refresh, changes one word with a partial refresh, then powers the panel
 * down into deep sleep and idles. Built by the stm32 preset as
 * inkpanel_canvas_fw; runs on the virtual board like the main firmware.
 *
 * The driver is built with the quiet console profile: its lines go nowhere
 * (no log callback), and the example prints one line of its own per step.
 */
#include <stdio.h>

#include "gpio.h"
#include "inkpanel/session.h"
#include "main.h"
#include "spi.h"
#include "usart.h"

namespace {

/* Both pictures live in .bss: the canvas here and the shown copy inside the session. */
inkpanel::Canvas canvas;
inkpanel::Session session;

void draw(const char *word) {
  using inkpanel::Font;
  canvas.fill(inkpanel::Color::White);
  canvas.rect(0, 0, 250, 122);
  canvas.text(8, 6, "inkpanel canvas", Font::F1608, 1);
  canvas.text(8, 30, word, Font::F1608, 2);
  canvas.text(8, 100, "asleep when done", Font::F1206);
  canvas.circle(200, 70, 30);
  canvas.fill_circle(200, 70, 8);
}

void report(const char *step, inkpanel::Error e) { printf("%s: %s\r\n", step, inkpanel::error_name(e)); }

}  // namespace

FW_ENTRY int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_USART2_UART_Init();
  MX_SPI1_Init();

  draw("hello");
  report("full", session.show(canvas, inkpanel::Update::Full));
  draw("world");
  report("partial", session.show(canvas, inkpanel::Update::Partial));
  report("sleep", session.sleep());

  while (1) {
  }
}
