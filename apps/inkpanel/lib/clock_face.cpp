#include "inkpanel/clock_face.h"

#include "EPD_panel.h"
#include "demo.h"
#include "demo_stages.h"
#include "inkpanel/signals.h"

namespace inkpanel::app {

void run_demo_stages(PanelAccess &panel) {
  // The stages drive the library itself: what the panel shows is unknown after them.
  panel.forget();
  // One stage at a time: a signal stops the run between two stages (the
  // refresh of the stage under way is never cut short).
  // Each stage's line goes to this panel's console, as the driver's do.
  for (int n = 1; n <= DEMO_STAGES && !pending_signal(); ++n)
    panel.drive([n](const epd::RuntimePanel &p) {
      epd::demo_stage(p, n, [&p](int stage) {
        if (*epd::demo_stage_line(stage) != '\0') p.board().text(epd::demo_stage_line(stage));
      });
    });
}

void show_clock_face(PanelAccess &panel, std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  panel.drive([&](const epd::RuntimePanel &p) { p.showtime(hour, minute, second); });
}

void pause_clock_face(PanelAccess &panel, std::uint32_t ms) {
  panel.drive(
      [ms](const epd::RuntimePanel &p) { p.DelayMs(ms); });  // the board's clock, as the driver's own waits
}

}  // namespace inkpanel::app
