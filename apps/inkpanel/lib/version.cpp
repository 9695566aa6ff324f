/*
 * Gives callers the INKPANEL_VERSION text this library was built with.
 */
#include "inkpanel/version.h"

namespace inkpanel::app {

const char *library_version() { return INKPANEL_VERSION; }

}  // namespace inkpanel::app
