/*
 * The driver over a board chosen at run time (epd::RuntimePanel): compiled
 * here once for every program of a build that picks its board at run time.
 */
#include "EPD_panel.h"

namespace epd {

template class Panel<BoardRef>;

}  // namespace epd
