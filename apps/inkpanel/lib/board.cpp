#include "apps/inkpanel/lib/board_api.h"

#include "EPD_drive_gpio.h"

namespace inkpanel::app {

namespace {

Board &of(void *data) { return *static_cast<BoardLines *>(data)->board; }

void spi_write(void *data, unsigned char value) { of(data).spi(value); }
void delay_ms(void *data, uint32_t ms) { of(data).delay_ms(ms); }
void rst_write(void *data, int level) { of(data).rst(level); }
void dc_write(void *data, int level) { of(data).dc(level); }
int busy_read(void *data) { return of(data).busy() ? 1 : 0; }
void write_end(void *data) { of(data).flush(); }
void line(void *data, const char *text) {
  const auto *l = static_cast<const BoardLines *>(data);
  if (l->line) l->line(text, l->line_data);
}

const EPD_BoardApi kApi = {spi_write, delay_ms, rst_write, dc_write, busy_read, write_end, line};

// The seed's C API in these programs: no panel is wired to it. Each panel
// has a driver of its own (PanelAccess); the C functions, linked in with the
// driver, reach nothing and BUSY reads ready.
void no_spi(void *, unsigned char) {}
void no_delay(void *, uint32_t) {}
void no_level(void *, int) {}
int ready(void *) { return 0; }
const EPD_BoardApi kNoApi = {no_spi, no_delay, no_level, no_level, ready, nullptr, nullptr};
const EPD_Board kNoBoard = {&kNoApi, nullptr, 0};

}  // namespace

const EPD_BoardApi &board_api() { return kApi; }

}  // namespace inkpanel::app

extern "C" {

const EPD_Board *EPD_DefaultBoard(void) { return &inkpanel::app::kNoBoard; }

void SPI_Write(unsigned char) {}
void driver_delay_xms(uint32_t) {}

}  // extern "C"
