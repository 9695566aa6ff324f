/*
 * Turns a kernel I/O error into a Failure worded by which options were given.
 */
#include "inkpanel/kio_words.h"

namespace inkpanel::app {

kio::Given given_in(const OpenOptions &o) {
  kio::Given g;
  g.spidev = !o.spidev.empty();
  g.gpiochip = !o.gpiochip.empty();
  g.pins = !o.pins.empty();
  // A clock of 0 counts as not given.
  g.spi_hz = o.spi_hz != 0;
  return g;
}

Failure kio_failure(const kio::Error &e, const OpenOptions &o) {
  return {kio::words(e, o.names, given_in(o)), e};
}

}  // namespace inkpanel::app
