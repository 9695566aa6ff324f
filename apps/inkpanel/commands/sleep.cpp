// `inkpanel sleep`: power off and deep sleep now, whatever the panel was
// left in (after a --stay-awake).
#include "apps/inkpanel/commands/command.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

class Sleep : public Verb {
 public:
  explicit Sleep(CLI::App &app) {
    subcommand_ = app.add_subcommand("sleep", "Put the panel into deep sleep (after --stay-awake)");
  }

  // Through with_panel as the other verbs: a failed power down still
  // closes the panel (the virtual panel writes its state and events), and a
  // signal is reported with its status.
  int run(const Globals &g) override {
    serve::Request r;
    r.verb = serve::Verb::Sleep;
    if (through_broker(g, "sleep", "")) return kOk;
    if (through_service(g, r)) return kOk;
    with_panel(g, g.verbose ? log_to_stderr : nullptr, [](PanelAccess &access) { access.sleep(); });
    return kOk;
  }
};

}  // namespace

std::unique_ptr<Verb> add_sleep(CLI::App &app) { return std::make_unique<Sleep>(app); }

}  // namespace inkpanel::command
