/*
 * The bcm2835 library's interface as far as the inkpanel program uses it,
 * for the simulated library of sim/bcm2835: the same twelve functions with
 * the same C types as libbcm2835 1.52 and later, and the constants the
 * program passes. Behind it is the virtual panel instead of the Pi's GPIO and
 * SPI0 registers, and virtual time instead of sleeping.
 */
#ifndef INKPANEL_SIM_BCM2835_H
#define INKPANEL_SIM_BCM2835_H

#include <stdint.h>

#define HIGH 0x1
#define LOW 0x0

/* GPIO function select codes (3 bits per pin in GPFSELn). */
typedef enum {
  BCM2835_GPIO_FSEL_INPT = 0x00,
  BCM2835_GPIO_FSEL_OUTP = 0x01,
  BCM2835_GPIO_FSEL_ALT0 = 0x04,
  BCM2835_GPIO_FSEL_MASK = 0x07
} bcm2835FunctionSelect;

typedef enum { BCM2835_SPI_BIT_ORDER_LSBFIRST = 0, BCM2835_SPI_BIT_ORDER_MSBFIRST = 1 } bcm2835SPIBitOrder;

/* CPOL and CPHA as the mode number: 0 = clock idles low, data taken on the rising edge. */
typedef enum {
  BCM2835_SPI_MODE0 = 0,
  BCM2835_SPI_MODE1 = 1,
  BCM2835_SPI_MODE2 = 2,
  BCM2835_SPI_MODE3 = 3
} bcm2835SPIMode;

typedef enum {
  BCM2835_SPI_CS0 = 0,
  BCM2835_SPI_CS1 = 1,
  BCM2835_SPI_CS2 = 2,
  BCM2835_SPI_CS_NONE = 3
} bcm2835SPIChipSelect;

/* SPI clock = core clock / divider (a power of two; 0 means 65536). */
typedef enum {
  BCM2835_SPI_CLOCK_DIVIDER_65536 = 0,
  BCM2835_SPI_CLOCK_DIVIDER_256 = 256,
  BCM2835_SPI_CLOCK_DIVIDER_128 = 128,
  BCM2835_SPI_CLOCK_DIVIDER_64 = 64,
  BCM2835_SPI_CLOCK_DIVIDER_32 = 32
} bcm2835SPIClockDivider;

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the library can be used, 0 when it cannot. */
int bcm2835_init(void);

/* Selects a pin's function: BCM2835_GPIO_FSEL_INPT, _OUTP, ... */
void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode);

/* Drives an output pin low (0) or high (1). */
void bcm2835_gpio_write(uint8_t pin, uint8_t on);

/* The pin's present level, 0 or 1. */
uint8_t bcm2835_gpio_lev(uint8_t pin);

/* Hands MOSI, MISO, SCLK, CE0 and CE1 to SPI0. 1 when ready, 0 when SPI0
 * cannot be reached. */
int bcm2835_spi_begin(void);

void bcm2835_spi_setBitOrder(uint8_t order);
void bcm2835_spi_setDataMode(uint8_t mode);
void bcm2835_spi_setClockDivider(uint16_t divider);
void bcm2835_spi_chipSelect(uint8_t cs);
void bcm2835_spi_setChipSelectPolarity(uint8_t cs, uint8_t active);

/* One byte out (framed by the selected chip select), the byte read back. */
uint8_t bcm2835_spi_transfer(uint8_t value);

/* Returns after millis milliseconds. */
void bcm2835_delay(unsigned int millis);

#ifdef __cplusplus
}
#endif

#endif
