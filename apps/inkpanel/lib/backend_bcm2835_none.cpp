// A build without the bcm2835 library (the installed library of a host
// build): the kernel back end does the same without root.
#include "apps/inkpanel/lib/backends.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

std::unique_ptr<PanelAccess> open_bcm2835(const OpenOptions &, const kio::Config &) {
  throw Failure(kNoDevice, "this build has no bcm2835 back end: use ", Named::LinuxBackend, "");
}

}  // namespace inkpanel::app
