// The core tests over the quiet console profile: the driver's lines reach the
// canvas layer's log callback, which this test program hands to the recording
// board's console as a Linux build would print them (puts, "\r"). The tests
// then expect the firmware's line set and the very same bytes on the wire.
#include <string>

#include "tests/recboard/recboard_io.h"
#include "inkpanel/session.h"

namespace {

const bool installed = [] {
  inkpanel::set_driver_log(
      [](const char *line, void *) { recboard_puts((std::string(line) + "\r").c_str()); }, nullptr);
  return true;
}();

}  // namespace
