#include "inkpanel/clock_face.h"

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "demo.h"
#include "inkpanel/signals.h"

namespace inkpanel::app {

void run_demo_stages(PanelAccess &panel) {
  // The stages drive the library itself: what the panel shows is unknown after them.
  panel.forget();
  // One stage at a time: a signal stops the run between two stages (the
  // refresh of the stage under way is never cut short).
  for (int n = 1; n <= DEMO_STAGES && !pending_signal(); ++n) panel.drive([n] { demo_stage(n); });
}

void show_clock_face(PanelAccess &panel, std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  panel.drive([&] { Dis_showtime(hour, minute, second); });
}

void pause_clock_face(PanelAccess &panel, std::uint32_t ms) {
  panel.drive([ms] { driver_delay_xms(ms); });  // the board's clock, as the driver's own waits
}

}  // namespace inkpanel::app
