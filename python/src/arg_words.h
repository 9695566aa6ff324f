// Python's words for a failure of the kernel I/O library: the hint names the
// arguments of inkpanel.open() (spi=, gpiochip=, pins=, spi_hz=), or the
// INKPANEL_* variable a value came from when the argument was not given.
#pragma once

#include <string>

#include "inkpanel/kio_error.h"

namespace inkpanel::python {

struct OpenSettings;

// The exception's message: a bad value after the argument or variable it
// came from, then the message and what to do.
std::string arg_words(const kio::Error &e, const OpenSettings &given);

}  // namespace inkpanel::python
