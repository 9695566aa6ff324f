// The three back ends behind PanelAccess::open (panel_access.h).
#pragma once

#include <memory>
#include <string>

#include "inkpanel/panel_access.h"

namespace inkpanel::app {

std::unique_ptr<PanelAccess> open_linux(const OpenOptions &o, const kio::Config &config);
std::unique_ptr<PanelAccess> open_bcm2835(const OpenOptions &o, const kio::Config &config);
// The panel through the `inkpanel serve` that holds it; none when no service answers.
std::unique_ptr<PanelAccess> open_service(const OpenOptions &o);
std::unique_ptr<PanelAccess> open_virtual(const OpenOptions &o, const std::string &dir);
// Reads every INKPANEL_VIRTUAL_* setting; throws Failure(kUsage) naming the
// first bad one and its range.
void check_virtual_settings();
// Whether the virtual panel is linked into this program: the automatic
// choice falls to it only then.
bool virtual_panel_linked();

}  // namespace inkpanel::app
