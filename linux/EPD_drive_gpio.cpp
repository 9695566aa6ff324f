/*
 * Board glue of the Linux program: the five operations of the board I/O
 * contract and the end-of-write hook, bound to the kernel I/O object, as the
 * default board of the driver (EPD_DefaultBoard). SPI_Write only collects
 * the byte; it leaves in one transfer with its neighbours at the same DC
 * level (see linux/include/inkpanel/kernel_io.h). The console prints the
 * bcm2835 program's line set, each line ending in CR LF.
 */
#include <stdio.h>

#include "EPD_board.h"
#include "EPD_drive_gpio.h"
#include "linux/board.h"

namespace inkpanel::linux_board {

kio::KernelIo &io() {
  static kio::KernelIo *instance = new kio::KernelIo();  // the atexit close uses it
  return *instance;
}

}  // namespace inkpanel::linux_board

using inkpanel::linux_board::io;

extern "C" void SPI_Write(unsigned char value) { io().spi_byte(value); }

extern "C" void driver_delay_xms(uint32_t xms) { io().delay_ms(xms); }

namespace {

void spi_write(void *, unsigned char value) { SPI_Write(value); }
void delay_ms(void *, uint32_t ms) { driver_delay_xms(ms); }
void rst_write(void *, int level) { io().rst(level); }
void dc_write(void *, int level) { io().dc(level); }
int busy_read(void *) { return io().busy(); }
void write_end(void *) { io().flush(); }
void line(void *, const char *text) { (void)printf("%s\r\n", text); }

const EPD_BoardApi kApi = {spi_write, delay_ms, rst_write, dc_write, busy_read, write_end, line};
const EPD_Board kBoard = {&kApi, nullptr, 1};

}  // namespace

extern "C" const EPD_Board *EPD_DefaultBoard(void) { return &kBoard; }
