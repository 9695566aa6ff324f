// `inkpanel clear`: the panel white, by a full refresh unless --partial.
#include "apps/inkpanel/commands/command.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

namespace {

// Blanks the panel by handing an empty Canvas to the shared update path, once the broker path has
// declined the request; the flags are bound to update_ by reference, so the object must outlive
// parsing.
class Clear : public Verb {
 public:
  explicit Clear(CLI::App &app) {
    CLI::App *clear = app.add_subcommand("clear", "Make the panel white (full refresh unless --partial)");
    subcommand_ = clear;
    add_update_flags(clear, update_, "Partial update instead of a full refresh",
                     "Full refresh (the default)");
  }

  int run(const Globals &g) override {
    // The flag travels inside the payload, so the mode stays Auto; --full and no flag send the
    // same {}.
    if (through_broker(g, "clear", update_.partial ? "{\"partial\": true}" : "{}", Update::Auto))
      return app::kOk;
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
