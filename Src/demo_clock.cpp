/*
 * Stage 8 of the demo on the Linux builds: the panel as a clock of local
 * time. The loop polls the wall clock without sleeping and redraws the face
 * each time the seconds' units digit changes, so at most once a second.
 */
#include <time.h>

#include "EPD_drive.h"
#include "EPD_profile.h"
#include "demo.h"

namespace {

/* No units digit equals this, so the first pass always draws. */
const int NO_DIGIT_DRAWN = 11;

}  // namespace

extern "C" int demo_clock_pass(int last_digit) {
  time_t now = time(nullptr);
  const struct tm *local = localtime(&now);
  if (local == nullptr) return last_digit;
  if (local->tm_sec % 10 == last_digit) return last_digit;
  Dis_showtime(static_cast<uint32_t>(local->tm_hour), static_cast<uint32_t>(local->tm_min),
               static_cast<uint32_t>(local->tm_sec));
  return local->tm_sec % 10;
}

extern "C" void demo_clock(void) {
  EPD_LINE("--------------show time------------");
  int last_digit = NO_DIGIT_DRAWN;
  for (;;) last_digit = demo_clock_pass(last_digit);
}
