// The demo on an open panel: the demo's stages and the display library's
// clock face (hh:mm:ss in large digits, redrawn by partial refreshes), drawn
// with the driver's own operations through PanelAccess::drive, so they reach
// the panel that was opened. What the panel shows is unknown after the stages.
#pragma once

#include <cstdint>

#include "inkpanel/panel_access.h"

namespace inkpanel::app {

// The demo's stages, with their console lines, one at a time: a signal noted
// (signals.h) stops the run after the stage under way. Forgets what the
// panel showed.
void run_demo_stages(PanelAccess &panel);

// Draws the time on the clock face.
void show_clock_face(PanelAccess &panel, std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// Waits `ms` between two faces on the board's clock (virtual time on the
// virtual panel), as the driver waits.
void pause_clock_face(PanelAccess &panel, std::uint32_t ms);

}  // namespace inkpanel::app
