// `inkpanel demo [--seconds N]`: the demo's stages with their console lines
// on stdout, then the clock face for N seconds showing local time.
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "inkpanel/clock_face.h"
#include "apps/inkpanel/commands/command.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

std::int64_t wall_clock_us() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

class Demo : public Verb {
 public:
  explicit Demo(CLI::App &app) {
    CLI::App *demo = app.add_subcommand("demo", "The demo stages with their console, then the clock");
    subcommand_ = demo;
    demo->add_option("--seconds", seconds_,
                     "How long the clock runs after the stages (0: stages only; default 10)")
        ->check(finite_range(0.0, 1e9));
  }

  int run(const Globals &g) override {
    with_panel(g, log_to_stdout, [&](PanelAccess &panel) {
      run_demo_stages(panel);
      if (seconds_ > 0 && !pending_signal()) {
        (void)std::fputs("--------------show time------------\r\n", stdout);  // a console line, as above
        run_clock(panel);
      }
      panel.sleep();
    });
    return kOk;
  }

 private:
  // The clock face, redrawn when the units of the seconds change, for
  // --seconds on the board's clock (the local time of a virtual panel runs
  // on from the real time at the start).
  void run_clock(PanelAccess &panel) const {
    const Board &b = panel.board();
    const std::uint64_t start = b.now_us();
    const std::int64_t wall0 = wall_clock_us();
    int last = 11;  // no units digit: the first pass draws
    while (!pending_signal()) {
      const std::uint64_t elapsed = b.now_us() - start;
      if (static_cast<double>(elapsed) >= seconds_ * 1e6) break;
      const std::int64_t wall_us =
          b.virtual_time() ? wall0 + static_cast<std::int64_t>(elapsed) : wall_clock_us();
      const time_t t = static_cast<time_t>(wall_us / 1'000'000);
      struct tm local {};
      localtime_r(&t, &local);
      if (local.tm_sec % 10 != last) {
        show_clock_face(panel, static_cast<std::uint32_t>(local.tm_hour),
                        static_cast<std::uint32_t>(local.tm_min), static_cast<std::uint32_t>(local.tm_sec));
        last = local.tm_sec % 10;
      } else {
        pause_clock_face(panel, 20);
      }
    }
  }

  double seconds_ = 10;
};

}  // namespace

std::unique_ptr<Verb> add_demo(CLI::App &app) { return std::make_unique<Demo>(app); }

}  // namespace inkpanel::command
