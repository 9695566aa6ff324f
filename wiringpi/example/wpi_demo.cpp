/*
 * Example program for the wiringPi modules on a Raspberry Pi: it links
 * inkpanel_drive_wpi and inkpanel_gpio_wpi, sets wiringPi up for the panel,
 * then runs the demo stages and the live clock.
 *
 * Wiring, Broadcom GPIO number (P1 header pin):
 *   RST 17 (11), DC 25 (22), BUSY 24 (18),
 *   SPI0 MOSI 10 (19), SCLK 11 (23), CE0 8 (24) as the panel's chip select.
 *
 * A failed set-up is reported on standard error and ends the program before
 * the panel is touched, with status 4 whether wiringPi cannot reach the GPIO
 * block or the SPI channel cannot be opened: the inkpanel command's status
 * for a device that cannot be used (the failure table, inkpanel/failure.h).
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include "demo.h"
#include "inkpanel/failure.h"

namespace {

/* The driver's pin numbers (wiringpi/EPD_pins.h) under Broadcom numbering. */
const int PIN_RST = 17;
const int PIN_DC = 25;
const int PIN_BUSY = 24;

/* /dev/spidev0.0: SPI0 with CE0, the channel the glue module writes to. */
const int PANEL_SPI_CHANNEL = 0;

/* Mode 0: clock idles low, the panel takes data on the rising edge. spidev's
 * defaults give the rest of the frame: 8-bit words, most significant bit first. */
const int PANEL_SPI_MODE = 0;

/* 2 MHz, the rate of the bcm2835 program (core clock / 128 = 1.95 MHz at the
 * usual 250 MHz), so both Pi builds put the same timing on the wire; the SPI
 * block divides by even numbers only, which gives 250 / 126 = 1.98 MHz. A
 * faster clock would buy little: every byte is a transfer of its own, and the
 * system call around it takes longer than the 4 us its 8 bits need. */
const int PANEL_SPI_HZ = 2000000;

const int EXIT_GPIO_SETUP = inkpanel::exit_status(inkpanel::FailureKind::NoDevice);
const int EXIT_SPI_SETUP = inkpanel::exit_status(inkpanel::FailureKind::NoDevice);

void report_failure(const char *what) { fprintf(stderr, "inkpanel: %s: %s\n", what, strerror(errno)); }

}  // namespace

int main() {
  /* Runs until stopped: line by line into a pipe or a file too, so a signal
   * loses no console line already printed. */
  setvbuf(stdout, nullptr, _IOLBF, 0);

  /* wiringPi 2.25 ends the process itself, with its own message and status 1,
   * when it cannot map the GPIO block; later releases return -1 instead. */
  if (wiringPiSetupGpio() < 0) {
    report_failure("wiringPiSetupGpio failed, GPIO not reachable (run as root?)");
    return EXIT_GPIO_SETUP;
  }

  pinMode(PIN_RST, OUTPUT);
  pinMode(PIN_DC, OUTPUT);
  pinMode(PIN_BUSY, INPUT);

  if (wiringPiSPISetupMode(PANEL_SPI_CHANNEL, PANEL_SPI_HZ, PANEL_SPI_MODE) < 0) {
    report_failure("wiringPiSPISetupMode failed, cannot open /dev/spidev0.0 (SPI enabled?)");
    return EXIT_SPI_SETUP;
  }

  demo_stages();
  demo_clock();
}
