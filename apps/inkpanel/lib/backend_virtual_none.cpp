// The opener's way to the virtual panel when a program is linked without it
// (libinkpanel.a alone, find_package(inkpanel) without COMPONENTS virtual).
// All three are weak: backend_virtual.cpp, linked in by the virtual panel's
// library (its link option names inkpanel_virtual_panel, defined there),
// replaces them, so nothing of the controller model or its picture writer
// lands in a program that does not ask for it.
#include "apps/inkpanel/lib/backends.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

[[gnu::weak]] std::unique_ptr<PanelAccess> open_virtual(const OpenOptions &, const std::string &) {
  throw Failure(
      kNoDevice,
      "this program was built without the virtual panel (find_package(inkpanel COMPONENTS virtual), "
      "pkg-config inkpanel-virtual)");
}

// No virtual panel, no settings of its own to check.
[[gnu::weak]] void check_virtual_settings() {}

// Without it the automatic choice is the kernel back end, whose failure
// (no SPI node: enable SPI) is what a program built for the Pi should say.
[[gnu::weak]] bool virtual_panel_linked() { return false; }

}  // namespace inkpanel::app
