/*
 * Board glue of the Linux program: the five operations of the board I/O
 * contract and the end-of-write hook, bound to the kernel I/O object.
 * SPI_Write only collects the byte; it leaves in one transfer with its
 * neighbours at the same DC level (see linux/include/inkpanel/kernel_io.h).
 */
#include "EPD_drive_gpio.h"

#include "board.h"

namespace inkpanel::linux_board {

kio::KernelIo &io() {
  static kio::KernelIo *instance = new kio::KernelIo();  // the atexit close uses it
  return *instance;
}

}  // namespace inkpanel::linux_board

using inkpanel::linux_board::io;

extern "C" void SPI_Write(unsigned char value) { io().spi_byte(value); }

extern "C" void driver_delay_xms(uint32_t xms) { io().delay_ms(xms); }

extern "C" void epd_linux_rst_write(int level) { io().rst(level); }

extern "C" void epd_linux_dc_write(int level) { io().dc(level); }

extern "C" int epd_linux_busy_read(void) { return io().busy(); }

extern "C" void epd_linux_write_end(void) { io().flush(); }
