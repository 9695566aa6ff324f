// `inkpanel sleep`: power off and deep sleep now, whatever the panel was
// left in (after a --stay-awake).
#include "command.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

class Sleep : public Verb {
 public:
  explicit Sleep(CLI::App &app) {
    subcommand_ = app.add_subcommand("sleep", "Put the panel into deep sleep (after --stay-awake)");
  }

  int run(const Globals &g) override {
    catch_signals();
    std::unique_ptr<PanelAccess> access =
        PanelAccess::open(open_options(g), g.verbose ? log_to_stderr : nullptr);
    access->sleep();
    access->close();
    return kOk;
  }
};

}  // namespace

std::unique_ptr<Verb> add_sleep(CLI::App &app) { return std::make_unique<Sleep>(app); }

}  // namespace inkpanel::command
