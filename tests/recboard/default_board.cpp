// The recording board as the default board of the driver's C API
// (EPD_DefaultBoard, Inc/EPD_board.h), compiled with each test driver: its
// console prints each line as the build's profile does (Src/EPD_profile.h),
// through the recording console (recboard_printf / recboard_puts).
#include <string>

#include "EPD_board.h"
#include "EPD_drive_gpio.h"
#include "tests/recboard/recboard_io.h"

namespace {

void spi_write(void *, unsigned char value) { SPI_Write(value); }
void delay_ms(void *, uint32_t ms) { driver_delay_xms(ms); }
void rst_write(void *, int level) { recboard_rst_write(level); }
void dc_write(void *, int level) { recboard_dc_write(level); }
int busy_read(void *) { return recboard_busy_read(); }

#if defined(EPD_PROFILE_MCU)
void line(void *, const char *text) { recboard_printf((std::string(text) + "\r\n").c_str()); }
#elif defined(EPD_PROFILE_QUIET)
// The quiet console prints nothing: lines reach a sink or are dropped.
constexpr void (*line)(void *, const char *) = nullptr;
#else
void line(void *, const char *text) { recboard_puts((std::string(text) + "\r").c_str()); }
#endif

#if defined(EPD_PROFILE_BCM2835)
constexpr unsigned char kPiLines = 1;
#else
constexpr unsigned char kPiLines = 0;
#endif

const EPD_BoardApi kApi = {spi_write, delay_ms, rst_write, dc_write, busy_read, nullptr, line};
const EPD_Board kBoard = {&kApi, nullptr, kPiLines};

}  // namespace

extern "C" const EPD_Board *EPD_DefaultBoard(void) { return &kBoard; }
