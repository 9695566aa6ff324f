/*
 * The Linux program: drives the 2.13-inch e-paper panel (122 x 250) over the
 * kernel's spidev node and GPIO character device, runs the seven demo stages
 * and then shows the local time for as long as the process runs. No root:
 * the user needs the groups of /dev/spidev* (spi) and /dev/gpiochip* (gpio).
 *
 * Settings: INKPANEL_SPIDEV, INKPANEL_GPIOCHIP, INKPANEL_PINS, INKPANEL_SPI_HZ
 * (linux/README.md). Exit status: never returns after a good start; on a
 * failure one line on stderr and the inkpanel command's status of its kind
 * (the failure table, inkpanel/failure.h: 2 a bad setting, 4 the SPI node,
 * the GPIO chip or lines, a transfer); 130 on SIGINT, 143 on SIGTERM.
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "linux/board.h"
#include "demo.h"

namespace {

using inkpanel::kio::Error;

const char *const kProgram = "inkpanel_demo_linux";

// The line says what to do in this program's terms: its settings are the
// INKPANEL_* variables (linux/README.md).
[[noreturn]] void fail(const Error &e) {
  (void)fflush(stdout);  // only so the console lines come before the message
  const std::string line = inkpanel::kio::words(e, inkpanel::kVariableNames);
  fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
  exit(e.exit_status());
}

}  // namespace

int main(void) {
  if (!inkpanel::kio::keep_standard_streams()) return 1;
  // Console lines reach a pipe or a file as they are printed (if line
  // buffering cannot be had, they still arrive, only later).
  (void)setvbuf(stdout, nullptr, _IOLBF, 0);

  inkpanel::kio::Config config;
  if (Error e = inkpanel::kio::config_from_env(config)) fail(e);
  inkpanel::kio::KernelIo &io = inkpanel::linux_board::io();
  inkpanel::kio::exit_on_signals(io);
  if (Error e = io.open(config)) fail(e);
  // A failed transfer stops the run: no half-written picture is finished.
  io.on_failure([](const Error &e) { fail(e); });
  atexit([] { inkpanel::linux_board::io().close(); });

  const inkpanel::kio::Opened &o = io.opened();
  printf("SPI %s open: mode 0, %lu Hz, up to %lu bytes a transfer\r\n", o.spidev.c_str(),
         static_cast<unsigned long>(o.spi_hz), static_cast<unsigned long>(o.bufsiz));
  printf("GPIO %s (%s) open: RST %u, DC %u, BUSY %u\r\n", o.gpiochip.c_str(), o.chip_label.c_str(),
         o.pins.rst, o.pins.dc, o.pins.busy);

  demo_stages();
  demo_clock();
}
