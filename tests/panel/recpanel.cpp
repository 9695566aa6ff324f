/*
 * One panel, held by a file-wide pointer, is tied to the recording board by two callbacks;
 * attaching again replaces both, and references to the earlier panel are then dangling.
 */
#include "tests/panel/recpanel.h"

#include <memory>

namespace inkpanel::recpanel {

namespace {
std::unique_ptr<panel::Panel> g_panel;
}

panel::Panel &attach(panel::Timing timing) {
  recboard::reset(recboard::BusyMode::Source);
  g_panel = std::make_unique<panel::Panel>(timing);
  auto &b = recboard::board();
  // The callbacks read g_panel at each call and keep no panel of their own.
  b.busy_source = [](std::uint64_t now_us) { return g_panel->busy(now_us); };
  b.observer = [](const wire::Event &e) { g_panel->feed(e); };
  return *g_panel;
}

panel::Panel &current() {
  if (!g_panel) attach();
  return *g_panel;
}

panel::Panel &settle() {
  current().advance_to(recboard::board().now_us);
  return *g_panel;
}

panel::Panel finished() {
  // Finishing a copy lets the attached panel go on taking events.
  panel::Panel p = current();
  p.finish(recboard::board().now_us);
  return p;
}

wire::Recording recording() {
  wire::Recording r;
  r.header.source = "recboard";
  r.events = recboard::board().events;
  return r;
}

}  // namespace inkpanel::recpanel
