/*
 * Console of the quiet profile (EPD_PROFILE_QUIET, Src/EPD_profile.h): the
 * driver prints nothing itself; each of its lines, without a line end, goes
 * to the sink the program set (the canvas layer's session sets its log
 * callback), or nowhere. Built into the driver of every quiet-profile build.
 */
#include "EPD_drive.h"
#include "EPD_profile.h"

namespace {

EPD_LineSink g_sink = nullptr;
void *g_sink_context = nullptr;

}  // namespace

extern "C" void EPD_SetLineSink(EPD_LineSink sink, void *context) {
  g_sink = sink;
  g_sink_context = context;
}

extern "C" void EPD_QuietLine(const char *line) {
  if (g_sink) g_sink(line, g_sink_context);
}
