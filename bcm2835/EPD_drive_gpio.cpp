/*
 * Board glue of the Raspberry Pi program: the panel's SPI byte and the
 * millisecond delay over the bcm2835 library. SPI0 frames every byte with
 * CE0 on its own; no multi-byte transfer is used.
 */
#include "EPD_drive_gpio.h"

#include <bcm2835.h>

extern "C" void SPI_Write(unsigned char value) {
  /* The panel sends nothing back: the byte clocked in is dropped. */
  (void)bcm2835_spi_transfer(value);
}

extern "C" void driver_delay_xms(uint32_t xms) {
  /* The library sleeps (nanosleep) rather than spins. */
  bcm2835_delay(xms);
}
