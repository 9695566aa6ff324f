/*
 * Pin bindings of the Raspberry Pi program over the bcm2835 library. The
 * driver calls the library's pin functions directly on fixed Broadcom GPIOs
 * (P1 header pins in brackets):
 *   RST  GPIO 17 (pin 11), output
 *   DC   GPIO 25 (pin 22), output
 *   BUSY GPIO 24 (pin 18), input, no pull resistor
 * SPI0 owns MOSI GPIO 10 (pin 19), SCLK GPIO 11 (pin 23) and CE0 GPIO 8
 * (pin 24) once bcm2835_spi_begin has run.
 */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#include <bcm2835.h>

#define EPD_RST_PIN 17
#define EPD_DC_PIN 25
#define EPD_BUSY_PIN 24

#define EPD_RST_Write(level) bcm2835_gpio_write(EPD_RST_PIN, (uint8_t)(level))
#define EPD_DC_Write(level) bcm2835_gpio_write(EPD_DC_PIN, (uint8_t)(level))
#define EPD_BUSY_Read() bcm2835_gpio_lev(EPD_BUSY_PIN)

#endif
