/*
 * The Raspberry Pi program: drives the 2.13-inch e-paper panel (122 x 250)
 * over the bcm2835 library, runs the seven demo stages and then shows the
 * local time for as long as the process runs.
 *
 * Start-up: library initialisation, then the pin modes and SPI0 in
 * SPI_GPIO_config. Exit status: never returns after a good start; 4 when the
 * library cannot be initialised or SPI0 cannot be opened: the inkpanel
 * command's status for a device that cannot be used (the failure table,
 * inkpanel/failure.h), so a status means one thing from every program. The
 * console (stdout) is line-buffered wherever it goes.
 */
#include <bcm2835.h>
#include <stdio.h>
#include <stdlib.h>

#include "EPD_pins.h"
#include "demo.h"
#include "inkpanel/failure.h"

namespace {

const int EXIT_INIT_FAILED = inkpanel::exit_status(inkpanel::FailureKind::NoDevice);
const int EXIT_SPI_FAILED = inkpanel::exit_status(inkpanel::FailureKind::NoDevice);

/* SPI0 for the panel: mode 0, MSB first, CE0 active low. Divider 128 gives
 * 1.95 MHz from the 250 MHz core clock (3.125 MHz on a 400 MHz core). */
const uint16_t SPI_CLOCK_DIVIDER = BCM2835_SPI_CLOCK_DIVIDER_128;

}  // namespace

/* Pin modes and SPI0 set-up, after a good bcm2835_init. bcm2835_spi_begin
 * fails when the library could map only the GPIO block (no root, or no
 * access to the SPI registers): then no SPI setting is made and the process
 * ends with EXIT_SPI_FAILED. */
extern "C" void SPI_GPIO_config(void) {
  bcm2835_gpio_fsel(EPD_RST_PIN, BCM2835_GPIO_FSEL_OUTP);
  bcm2835_gpio_fsel(EPD_DC_PIN, BCM2835_GPIO_FSEL_OUTP);
  bcm2835_gpio_fsel(EPD_BUSY_PIN, BCM2835_GPIO_FSEL_INPT);

  if (!bcm2835_spi_begin()) {
    puts(
        "bcm2835_spi_begin failed: SPI0 could not be opened, run as root (sudo) "
        "or enable the SPI interface  !!! \r");
    exit(EXIT_SPI_FAILED);
  }
  bcm2835_spi_setBitOrder(BCM2835_SPI_BIT_ORDER_MSBFIRST);
  bcm2835_spi_setDataMode(BCM2835_SPI_MODE0);
  bcm2835_spi_setClockDivider(SPI_CLOCK_DIVIDER);
  bcm2835_spi_chipSelect(BCM2835_SPI_CS0);
  bcm2835_spi_setChipSelectPolarity(BCM2835_SPI_CS0, LOW);
}

int main(void) {
  /* The program runs until it is stopped. Into a pipe, a file or a journal
   * stdout would be fully buffered, and a signal would lose the last few KiB
   * of console; line by line, every line is out once it is printed. */
  setvbuf(stdout, nullptr, _IOLBF, 0);

  if (!bcm2835_init()) {
    puts("bcm2835_init set failed  !!! \r");
    return EXIT_INIT_FAILED;
  }
  puts("bcm2835 init success  !!! \r");
  SPI_GPIO_config();

  demo_stages();
  demo_clock();
}
