// A failure of the kernel I/O library as the Failure a front end ends with:
// the library gives the fact and a hint as data (inkpanel/kio_error.h), and
// kio::words words it with the names of the settings the caller passed
// (OpenOptions::names: the command's --spi, --gpiochip, --pins, --spi-hz;
// Python's arguments; a program of one's own its OpenOptions fields), or
// with the INKPANEL_* variable a value came from.
#pragma once

#include "inkpanel/kio_error.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

// Which of the kernel back end's settings the options give.
kio::Given given_in(const OpenOptions &o);

// The Failure the command ends with: the failure table's status of e.kind,
// kio::words with o.names, e as the cause.
Failure kio_failure(const kio::Error &e, const OpenOptions &o);

}  // namespace inkpanel::app
