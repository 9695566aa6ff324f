/*
 * Board glue of the panel driver on the STM32F103: one SPI1 frame per byte
 * and the millisecond delay on the HAL's 1 ms tick.
 */
#include "EPD_drive_gpio.h"

#include "spi.h"

/* Returns once the byte has left the shift register (the HAL waits for TXE
 * and then for BSY to clear), so DC may change right after. A time-out of
 * 500 ms, far beyond the 16 us a byte takes at 500 kHz, is not reported. */
extern "C" FW_ENTRY void SPI_Write(unsigned char value) { HAL_SPI_Transmit(&hspi1, &value, 1, 500); }

/* xms - 1 to xms ms: the first tick may come right after the call. */
extern "C" FW_ENTRY void driver_delay_xms(uint32_t xms) { HAL_Delay(xms); }
