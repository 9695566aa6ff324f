/*
 * Board glue of the panel driver on the STM32F103: one SPI1 frame per byte
 * and the millisecond delay on the HAL's 1 ms tick.
 */
#include "EPD_drive_gpio.h"

#include "spi.h"

/* A byte goes into SPI1's transmit buffer as soon as it is empty and shifts
 * out while the driver prepares the next one: the bytes of a RAM write
 * follow each other with no gap, 16 us a byte at 500 kHz. The controller
 * takes DC with the last bit of a byte, so RST, DC and BUSY (EPD_pins.h) and
 * the delay wait first until the last byte has left the shift register.
 * Time-outs of 500 ms, far beyond a byte's time, are not reported. */
extern "C" FW_ENTRY void SPI_Write(unsigned char value) { HAL_SPI_TransmitNext(&hspi1, value, 500); }

extern "C" FW_ENTRY void EPD_SPI_Idle(void) { HAL_SPI_WaitIdle(&hspi1, 500); }

/* xms - 1 to xms ms after the last byte: the first tick may come right after the call. */
extern "C" FW_ENTRY void driver_delay_xms(uint32_t xms) {
  EPD_SPI_Idle();
  HAL_Delay(xms);
}
