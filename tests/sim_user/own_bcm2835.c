/*
 * A program of one's own for the panel over the bcm2835 library, as one
 * writes it for a Pi: it opens the library and SPI0, resets the panel, waits
 * for BUSY, sends two commands with their data, closes SPI0 and the library.
 * The test compiles it with the documented compile line against the
 * simulated library and checks what reached the panel's wires.
 */
#include <bcm2835.h>
#include <stdio.h>

#define PIN_RST RPI_BPLUS_GPIO_J8_11  /* GPIO 17 */
#define PIN_DC RPI_BPLUS_GPIO_J8_22   /* GPIO 25 */
#define PIN_BUSY RPI_BPLUS_GPIO_J8_18 /* GPIO 24 */

static void wait_ready(void) {
  while (bcm2835_gpio_lev(PIN_BUSY) == HIGH) bcm2835_delay(1);
}

int main(void) {
  if (!bcm2835_init()) return 1;
  bcm2835_set_debug(0);
  printf("bcm2835 %u\n", bcm2835_version());

  bcm2835_gpio_fsel(PIN_RST, BCM2835_GPIO_FSEL_OUTP);
  bcm2835_gpio_fsel(PIN_DC, BCM2835_GPIO_FSEL_OUTP);
  bcm2835_gpio_fsel(PIN_BUSY, BCM2835_GPIO_FSEL_INPT);
  bcm2835_gpio_set_pud(PIN_BUSY, BCM2835_GPIO_PUD_OFF);
  if (!bcm2835_spi_begin()) {
    bcm2835_close();
    return 2;
  }
  bcm2835_spi_setBitOrder(BCM2835_SPI_BIT_ORDER_MSBFIRST);
  bcm2835_spi_setDataMode(BCM2835_SPI_MODE0);
  bcm2835_spi_set_speed_hz(2000000);
  bcm2835_spi_chipSelect(BCM2835_SPI_CS0);
  bcm2835_spi_setChipSelectPolarity(BCM2835_SPI_CS0, LOW);

  bcm2835_gpio_clr(PIN_RST);
  bcm2835_delayMicroseconds(10000);
  bcm2835_gpio_set(PIN_RST);
  bcm2835_delay(10);
  wait_ready();

  /* Data entry mode: one byte with its command. */
  bcm2835_gpio_write(PIN_DC, LOW);
  bcm2835_spi_transfer(0x11);
  bcm2835_gpio_write(PIN_DC, HIGH);
  const char entry[] = {0x03};
  bcm2835_spi_writenb(entry, sizeof entry);

  /* RAM X range: two bytes in one frame, what came back replaces them. */
  bcm2835_gpio_write(PIN_DC, LOW);
  bcm2835_spi_transfer(0x44);
  bcm2835_gpio_write(PIN_DC, HIGH);
  char range[] = {0x00, 0x0F};
  bcm2835_spi_transfern(range, sizeof range);
  printf("read back %02x %02x\n", (unsigned)(unsigned char)range[0], (unsigned)(unsigned char)range[1]);

  bcm2835_spi_end();
  bcm2835_spi_transfer(0x20); /* SPI0 no longer owns its pins: reaches nothing */
  bcm2835_close();
  return 0;
}
