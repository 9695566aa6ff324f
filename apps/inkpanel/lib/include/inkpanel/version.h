// The version of the inkpanel library a program is linked with (the one
// `inkpanel --version` and `inkpanel info` print).
#pragma once

namespace inkpanel::app {

// "MAJOR.MINOR.PATCH", e.g. "0.1.0".
const char *library_version();

}  // namespace inkpanel::app
