// The words for a failure of the kernel I/O library: the library gives the
// fact and a hint as data (inkpanel/kio_error.h); here the hint becomes what
// to do with the caller's options (OpenOptions::option_of: the command's
// --spi, --gpiochip, --pins, --spi-hz; a program of one's own its
// OpenOptions fields), or with the INKPANEL_* variable a value came from.
#pragma once

#include <functional>
#include <string>

#include "inkpanel/kio_error.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

// The command's exit status for a kind: kUsage for a bad setting, kNoDevice
// for every other (the SPI node, the chip, the lines, a transfer).
Status status_of(kio::ErrorKind kind);

// What to do, for a front end that names a setting with name_of (an option,
// an argument, a variable): "" when there is nothing to do.
std::string todo_naming(const kio::Error &e, const std::function<std::string(kio::Setting)> &name_of);

// The command's option for a setting: "--spi", "--gpiochip", "--pins", "--spi-hz".
const char *option_name(kio::Setting s);

// The command's line for stderr: a bad value after the option or variable it
// came from, then the message and what to do.
std::string kio_words(const kio::Error &e, const OpenOptions &o);

// The Failure the command ends with: status_of(e.kind), kio_words, e as the cause.
Failure kio_failure(const kio::Error &e, const OpenOptions &o);

}  // namespace inkpanel::app
