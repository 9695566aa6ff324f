// The demo's clock on an open panel session: the display library's clock
// face (hh:mm:ss in large digits, redrawn by partial refreshes), drawn with
// the driver's own operations through the board the session's panel holds.
// What the panel shows is then unknown to the session (Display::forget first).
#pragma once

#include <cstdint>

#include "inkpanel/display.h"

namespace inkpanel::app {

// Draws the time on the clock face of the panel `display` drives.
void show_clock_face(Display &display, std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// Waits `ms` between two faces on the board's clock (virtual time on the
// virtual panel), as the driver waits.
void pause_clock_face(Display &display, std::uint32_t ms);

}  // namespace inkpanel::app
