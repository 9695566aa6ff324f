#include "inkpanel/board.h"

#include "EPD_drive_gpio.h"

namespace inkpanel::app {

namespace {

// The board the driver's pin operations reach; set only by BoardBinding.
Board *g_board = nullptr;

}  // namespace

BoardBinding::BoardBinding(Board &board) : previous_(g_board) { g_board = &board; }
BoardBinding::~BoardBinding() { g_board = previous_; }

}  // namespace inkpanel::app

namespace {

inkpanel::app::Board *bound() { return inkpanel::app::g_board; }

}  // namespace

extern "C" {

void inkpanel_board_rst(int level) {
  if (bound()) bound()->rst(level);
}
void inkpanel_board_dc(int level) {
  if (bound()) bound()->dc(level);
}
unsigned char inkpanel_board_busy(void) {
  auto *b = bound();
  return static_cast<unsigned char>(b && b->busy() ? 1 : 0);
}
void inkpanel_board_flush(void) {
  if (bound()) bound()->flush();
}
void SPI_Write(unsigned char value) {
  if (bound()) bound()->spi(value);
}
void driver_delay_xms(uint32_t xms) {
  if (bound()) bound()->delay_ms(xms);
}

}  // extern "C"
