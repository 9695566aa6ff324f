/*
 * Board glue of the wiringPi modules (Raspberry Pi, SPI0 through spidev):
 * SPI_Write and driver_delay_xms of the board I/O contract over wiringPi.
 *
 * The panel's chip select is the channel's CE line, which spidev drives around
 * each transfer, so every byte the driver sends is a frame of its own.
 */
#include <stdio.h>

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include "EPD_drive_gpio.h"

namespace {

/* wiringPi SPI channel 0: /dev/spidev0.0, chip select CE0 (GPIO 8). */
const int PANEL_SPI_CHANNEL = 0;

}  // namespace

extern "C" void SPI_Write(unsigned char value) {
  /* The transfer is full duplex and overwrites its buffer with the byte
   * clocked in, so it gets a copy; the panel sends nothing worth keeping. */
  unsigned char byte = value;
  if (wiringPiSPIDataRW(PANEL_SPI_CHANNEL, &byte, 1) < 0) {
    /* The driver cannot be told: the byte is lost and the stream goes on. */
    perror("wiringPiSPIDataRW failed\r\n");
  }
}

extern "C" void driver_delay_xms(uint32_t xms) { delay(xms); }
