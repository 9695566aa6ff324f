#include "inkpanel/clock_face.h"

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"

namespace inkpanel::app {

// The board of the panel the display runs over is the current one while that
// panel is open: the driver's calls below reach it.
void show_clock_face(Display & /*display*/, std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  Dis_showtime(hour, minute, second);
}

void pause_clock_face(Display & /*display*/, std::uint32_t ms) { driver_delay_xms(ms); }

}  // namespace inkpanel::app
