/*
 * The bcm2835 library's interface for the simulated library of sim/bcm2835:
 * the functions a GPIO and SPI0 program calls, with the same C types as
 * libbcm2835 1.52 and later, and their constants, so an ordinary bcm2835
 * program compiles against it unchanged. Behind it is the virtual panel
 * (RST on GPIO 17, DC on GPIO 25, BUSY on GPIO 24, SPI0 with CE0) instead of
 * the Pi's GPIO and SPI0 registers, and virtual time instead of sleeping.
 * Not here: I2C, PWM, the auxiliary SPI, the system timer and the
 * register-level calls (bcm2835_peri_*, bcm2835_regbase).
 */
#ifndef INKPANEL_SIM_BCM2835_H
#define INKPANEL_SIM_BCM2835_H

#include <stdint.h>

/* The interface of release 1.71. */
#define BCM2835_VERSION 10071

#define HIGH 0x1
#define LOW 0x0

/* GPIO function select codes (3 bits per pin in GPFSELn). */
typedef enum {
  BCM2835_GPIO_FSEL_INPT = 0x00,
  BCM2835_GPIO_FSEL_OUTP = 0x01,
  BCM2835_GPIO_FSEL_ALT0 = 0x04,
  BCM2835_GPIO_FSEL_ALT1 = 0x05,
  BCM2835_GPIO_FSEL_ALT2 = 0x06,
  BCM2835_GPIO_FSEL_ALT3 = 0x07,
  BCM2835_GPIO_FSEL_ALT4 = 0x03,
  BCM2835_GPIO_FSEL_ALT5 = 0x02,
  BCM2835_GPIO_FSEL_MASK = 0x07
} bcm2835FunctionSelect;

/* Pull resistor of an input. */
typedef enum {
  BCM2835_GPIO_PUD_OFF = 0x00,
  BCM2835_GPIO_PUD_DOWN = 0x01,
  BCM2835_GPIO_PUD_UP = 0x02
} bcm2835PUDControl;

/* Broadcom GPIO numbers of the 40-pin J8 header, by header pin. */
typedef enum {
  RPI_BPLUS_GPIO_J8_03 = 2,
  RPI_BPLUS_GPIO_J8_05 = 3,
  RPI_BPLUS_GPIO_J8_07 = 4,
  RPI_BPLUS_GPIO_J8_08 = 14,
  RPI_BPLUS_GPIO_J8_10 = 15,
  RPI_BPLUS_GPIO_J8_11 = 17,
  RPI_BPLUS_GPIO_J8_12 = 18,
  RPI_BPLUS_GPIO_J8_13 = 27,
  RPI_BPLUS_GPIO_J8_15 = 22,
  RPI_BPLUS_GPIO_J8_16 = 23,
  RPI_BPLUS_GPIO_J8_18 = 24,
  RPI_BPLUS_GPIO_J8_19 = 10,
  RPI_BPLUS_GPIO_J8_21 = 9,
  RPI_BPLUS_GPIO_J8_22 = 25,
  RPI_BPLUS_GPIO_J8_23 = 11,
  RPI_BPLUS_GPIO_J8_24 = 8,
  RPI_BPLUS_GPIO_J8_26 = 7,
  RPI_BPLUS_GPIO_J8_29 = 5,
  RPI_BPLUS_GPIO_J8_31 = 6,
  RPI_BPLUS_GPIO_J8_32 = 12,
  RPI_BPLUS_GPIO_J8_33 = 13,
  RPI_BPLUS_GPIO_J8_35 = 19,
  RPI_BPLUS_GPIO_J8_36 = 16,
  RPI_BPLUS_GPIO_J8_37 = 26,
  RPI_BPLUS_GPIO_J8_38 = 20,
  RPI_BPLUS_GPIO_J8_40 = 21
} RPiGPIOPin;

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
  BCM2835_SPI_CLOCK_DIVIDER_32768 = 32768,
  BCM2835_SPI_CLOCK_DIVIDER_16384 = 16384,
  BCM2835_SPI_CLOCK_DIVIDER_8192 = 8192,
  BCM2835_SPI_CLOCK_DIVIDER_4096 = 4096,
  BCM2835_SPI_CLOCK_DIVIDER_2048 = 2048,
  BCM2835_SPI_CLOCK_DIVIDER_1024 = 1024,
  BCM2835_SPI_CLOCK_DIVIDER_512 = 512,
  BCM2835_SPI_CLOCK_DIVIDER_256 = 256,
  BCM2835_SPI_CLOCK_DIVIDER_128 = 128,
  BCM2835_SPI_CLOCK_DIVIDER_64 = 64,
  BCM2835_SPI_CLOCK_DIVIDER_32 = 32,
  BCM2835_SPI_CLOCK_DIVIDER_16 = 16,
  BCM2835_SPI_CLOCK_DIVIDER_8 = 8,
  BCM2835_SPI_CLOCK_DIVIDER_4 = 4,
  BCM2835_SPI_CLOCK_DIVIDER_2 = 2,
  BCM2835_SPI_CLOCK_DIVIDER_1 = 1
} bcm2835SPIClockDivider;

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the library can be used, 0 when it cannot. */
int bcm2835_init(void);

/* Releases the peripherals; 1 on success. Pin and SPI calls after it reach
 * nothing until bcm2835_init runs again. */
int bcm2835_close(void);

/* The real library only prints register accesses in debug mode; here the
 * call is logged and has no other effect. */
void bcm2835_set_debug(uint8_t debug);

/* BCM2835_VERSION of the library. */
unsigned int bcm2835_version(void);

/* Selects a pin's function: BCM2835_GPIO_FSEL_INPT, _OUTP, ... */
void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode);

/* Drives an output pin low (0) or high (1). */
void bcm2835_gpio_write(uint8_t pin, uint8_t on);

/* Drive an output pin high or low. */
void bcm2835_gpio_set(uint8_t pin);
void bcm2835_gpio_clr(uint8_t pin);

/* The pin's present level, 0 or 1. */
uint8_t bcm2835_gpio_lev(uint8_t pin);

/* Pull resistor of a pin: BCM2835_GPIO_PUD_OFF, _DOWN or _UP. */
void bcm2835_gpio_set_pud(uint8_t pin, uint8_t pud);

/* Hands MOSI, MISO, SCLK, CE0 and CE1 to SPI0. 1 when ready, 0 when SPI0
 * cannot be reached. */
int bcm2835_spi_begin(void);

/* Returns GPIO 7 to 11 to inputs: SPI0 no longer drives them. */
void bcm2835_spi_end(void);

void bcm2835_spi_setBitOrder(uint8_t order);
void bcm2835_spi_setDataMode(uint8_t mode);
void bcm2835_spi_setClockDivider(uint16_t divider);
/* The divider for at most speed_hz from the 250 MHz core clock (even). */
void bcm2835_spi_set_speed_hz(uint32_t speed_hz);
void bcm2835_spi_chipSelect(uint8_t cs);
void bcm2835_spi_setChipSelectPolarity(uint8_t cs, uint8_t active);

/* One byte out (framed by the selected chip select), the byte read back. */
uint8_t bcm2835_spi_transfer(uint8_t value);

/* len bytes in one frame of the chip select: tbuf out, what came back into
 * rbuf (transfern: back into buf; writenb: dropped). */
void bcm2835_spi_transfernb(char *tbuf, char *rbuf, uint32_t len);
void bcm2835_spi_transfern(char *buf, uint32_t len);
void bcm2835_spi_writenb(const char *buf, uint32_t len);

/* Returns after millis milliseconds. */
void bcm2835_delay(unsigned int millis);

/* Returns after micros microseconds. */
void bcm2835_delayMicroseconds(uint64_t micros);

#ifdef __cplusplus
}
#endif

#endif
