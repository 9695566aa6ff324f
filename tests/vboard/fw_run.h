// Shared by the firmware tests and the report: where the image is, and a
// board set up the way the demo runs on the bench.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/vboard/board.h"

namespace inkpanel::vboard::testing {

// The firmware image of the stm32 preset, or nothing when it was not built.
const ElfImage *firmware_image();
std::string firmware_path();

// Options for a run of the firmware writing into <build dir>/<name>.
BoardOptions firmware_options(const std::string &out_dir);

// Text of a console line as sent: "text\r\n".
inline std::string crlf(const std::string &text) { return text + "\r\n"; }

}  // namespace inkpanel::vboard::testing
