#include "inkpanel/board.h"

#include "EPD_drive_gpio.h"

namespace inkpanel::app {

namespace {
Board *g_board = nullptr;
}

void set_board(Board *board) { g_board = board; }
Board *current_board() { return g_board; }

}  // namespace inkpanel::app

extern "C" {

void inkpanel_board_rst(int level) {
  if (inkpanel::app::current_board()) inkpanel::app::current_board()->rst(level);
}
void inkpanel_board_dc(int level) {
  if (inkpanel::app::current_board()) inkpanel::app::current_board()->dc(level);
}
unsigned char inkpanel_board_busy(void) {
  auto *b = inkpanel::app::current_board();
  return static_cast<unsigned char>(b && b->busy() ? 1 : 0);
}
void inkpanel_board_flush(void) {
  if (inkpanel::app::current_board()) inkpanel::app::current_board()->flush();
}
void SPI_Write(unsigned char value) {
  if (inkpanel::app::current_board()) inkpanel::app::current_board()->spi(value);
}
void driver_delay_xms(uint32_t xms) {
  if (inkpanel::app::current_board()) inkpanel::app::current_board()->delay_ms(xms);
}

}  // extern "C"
