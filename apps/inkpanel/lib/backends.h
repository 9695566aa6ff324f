// The back ends behind PanelAccess::open (panel_access.h), as a table: what
// a program has is the entries it was linked with. The kernel back end and
// the service are always there; the virtual panel and the bcm2835 back end
// each add their entry when their file is linked in (BackendLink, a static
// object of that file; the link options that name inkpanel_virtual_panel and
// inkpanel_bcm2835_backend bring the file in from an archive). A back end
// that is not linked is no entry, and open() says which build has it.
#pragma once

#include <memory>
#include <string>

#include "inkpanel/panel_access.h"

namespace inkpanel::app {

struct BackendEntry {
  Backend backend;
  // Opens it with the choice made (the kernel back end's settings) and, for
  // the virtual panel, its folder.
  std::unique_ptr<PanelAccess> (*open)(const OpenOptions &o, const Choice &choice, const std::string &dir);
  // Reads and checks its own settings without opening anything, throwing
  // Failure(kUsage) naming the first bad one; null: none of its own.
  void (*check_settings)();
  const BackendEntry *next = nullptr;  // the table's next entry
};

// Adds `entry` to the program's table (at start-up, before main).
struct BackendLink {
  explicit BackendLink(BackendEntry &entry);
};

// The entry of that back end when this program has it; null otherwise.
const BackendEntry *linked_backend(Backend b);

// The kernel back end, always linked.
std::unique_ptr<PanelAccess> open_linux(const OpenOptions &o, const kio::Config &config);
// The panel through the `inkpanel serve` that holds it; none when no service answers.
std::unique_ptr<PanelAccess> open_service(const OpenOptions &o);

}  // namespace inkpanel::app
