#include "inkpanel/board.h"

#include "EPD_board.h"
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

namespace {

void spi_write(void *, unsigned char value) { SPI_Write(value); }
void delay_ms(void *, uint32_t ms) { driver_delay_xms(ms); }
void rst_write(void *, int level) {
  if (bound()) bound()->rst(level);
}
void dc_write(void *, int level) {
  if (bound()) bound()->dc(level);
}
int busy_read(void *) {
  auto *b = bound();
  return b && b->busy() ? 1 : 0;
}
void write_end(void *) {
  if (bound()) bound()->flush();
}

// The quiet console: the driver's lines reach the session's log (EPD_SetLineSink) or nowhere.
const EPD_BoardApi kApi = {spi_write, delay_ms, rst_write, dc_write, busy_read, write_end, nullptr};
const EPD_Board kBoard = {&kApi, nullptr, 0};

}  // namespace

extern "C" {

// The driver's default board: the board a BoardBinding has bound.
const EPD_Board *EPD_DefaultBoard(void) { return &kBoard; }

void SPI_Write(unsigned char value) {
  if (bound()) bound()->spi(value);
}
void driver_delay_xms(uint32_t xms) {
  if (bound()) bound()->delay_ms(xms);
}

}  // extern "C"
