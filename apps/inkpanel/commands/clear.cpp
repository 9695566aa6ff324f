// `inkpanel clear`: the panel white, by a full refresh unless --partial.
#include "command.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

namespace {

class Clear : public Verb {
 public:
  explicit Clear(CLI::App &app) {
    CLI::App *clear = app.add_subcommand("clear", "Make the panel white (full refresh unless --partial)");
    subcommand_ = clear;
    auto *cp = clear->add_flag("--partial", update_.partial, "Partial update instead of a full refresh");
    auto *cf = clear->add_flag("--full", update_.full, "Full refresh (the default)");
    cp->excludes(cf);
  }

  int run(const Globals &g) override {
    update_panel(
        g, [](const std::optional<Canvas> &) { return Canvas{}; }, update_.mode(Update::Full));
    return app::kOk;
  }

 private:
  UpdateChoice update_;
};

}  // namespace

std::unique_ptr<Verb> add_clear(CLI::App &app) { return std::make_unique<Clear>(app); }

}  // namespace inkpanel::command
