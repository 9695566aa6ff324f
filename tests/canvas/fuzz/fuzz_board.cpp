// The default board of the fuzz targets' driver (EPD_DefaultBoard): each
// target defines SPI_Write, driver_delay_xms and the three pin functions;
// console lines reach the session's sink or are dropped.
#include "EPD_board.h"
#include "EPD_drive_gpio.h"

extern "C" {
void fuzz_rst_write(int level);
void fuzz_dc_write(int level);
int fuzz_busy_read(void);
}

namespace {

const EPD_BoardApi kApi = {
    [](void *, unsigned char value) { SPI_Write(value); },
    [](void *, uint32_t ms) { driver_delay_xms(ms); },
    [](void *, int level) { fuzz_rst_write(level); },
    [](void *, int level) { fuzz_dc_write(level); },
    [](void *) { return fuzz_busy_read(); },
    nullptr,
    nullptr,
};
const EPD_Board kBoard = {&kApi, nullptr, 0};

}  // namespace

extern "C" const EPD_Board *EPD_DefaultBoard(void) { return &kBoard; }
