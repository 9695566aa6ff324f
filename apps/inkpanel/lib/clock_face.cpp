#include "inkpanel/clock_face.h"

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "demo.h"

namespace inkpanel::app {

void run_demo_stages(PanelAccess &panel) {
  // The stages drive the library itself: what the panel shows is unknown after them.
  panel.forget();
  panel.drive([] { demo_stages(); });
}

void show_clock_face(PanelAccess &panel, std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  panel.drive([&] { Dis_showtime(hour, minute, second); });
}

void pause_clock_face(PanelAccess &panel, std::uint32_t ms) {
  panel.drive([ms] { driver_delay_xms(ms); });  // the board's clock, as the driver's own waits
}

}  // namespace inkpanel::app
