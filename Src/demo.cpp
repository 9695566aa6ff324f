/*
 * The demo: seven stages, each announced on the console, that run every
 * drawing operation of the library once on the 2.13-inch panel. Stages 5 to 7
 * draw on top of the picture stage 4 left on the whole panel. The stages are
 * written over a panel (Inc/demo_stages.h); here they run on the seed's C API.
 */
#include "demo.h"

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "EPD_panel.h"
#include "EPD_profile.h"
#include "demo_stages.h"

namespace {

/* Each stage's line on the build's console, as its profile prints it. */
struct ProfileConsole {
  void operator()(int n) const {
    switch (n) {
#define DEMO_STAGE_PRINT(number, text) \
  case number:                         \
    EPD_LINE(text);                    \
    break;
      DEMO_STAGE_LINES(DEMO_STAGE_PRINT)
#undef DEMO_STAGE_PRINT
      default:
        break;
    }
  }
};

/* The seed's functions, the demo's pauses straight on the board's delay. */
struct SeedPanel : epd::CApiPanel {
  void DelayMs(uint32_t ms) const { driver_delay_xms(ms); }
};

}  // namespace

extern "C" void demo_stage(int n) { epd::demo_stage(SeedPanel{}, n, ProfileConsole{}); }

extern "C" void demo_stages(void) {
  for (int n = 1; n <= DEMO_STAGES; ++n) demo_stage(n);
}
