// What the verbs of the inkpanel command share: the global options, the
// panel opened for one invocation, messages on stderr, and the option checks
// of more than one verb. Each verb is one file of this folder (show, text,
// clear, sleep, demo, info); main.cpp sets up the parser and runs the verb
// given.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inkpanel/panel_access.h"
#include "inkpanel/serve_protocol.h"
#include "apps/inkpanel/commands/text_options.h"

namespace inkpanel::command {

inline const char *const kProgram = "inkpanel";

// The options before the verb.
struct Globals {
  std::string backend;
  std::string spidev, gpiochip, pins, spi_hz, out;
  bool spi_hz_given = false;  // --spi-hz was given (an empty value too)
  double wait_s = app::kDefaultWaitS;
  bool trust_out = false;
  bool stay_awake = false;
  bool verbose = false;
  // A panel on an MQTT broker (--mqtt URL --panel NAME): the verbs publish
  // their request there and wait for the panel's service to answer.
  std::string mqtt_url, panel, mqtt_user, mqtt_password_file, mqtt_ca;
};

// A verb: its subcommand with its options, added to the parser; run() when
// it was given.
class Verb {
 public:
  virtual ~Verb() = default;
  // Carries the verb out; returns the exit status, or throws app::Failure.
  virtual int run(const Globals &g) = 0;
  CLI::App *subcommand() const { return subcommand_; }
  // The name of a required word the parser could not know was missing
  // (text: TEXT, when there is no shape either); empty when none is.
  virtual std::string missing() const { return {}; }

 protected:
  CLI::App *subcommand_ = nullptr;
};

// In the order --help lists them.
std::unique_ptr<Verb> add_show(CLI::App &app);
std::unique_ptr<Verb> add_text(CLI::App &app);
std::unique_ptr<Verb> add_clear(CLI::App &app);
std::unique_ptr<Verb> add_sleep(CLI::App &app);
std::unique_ptr<Verb> add_demo(CLI::App &app);
std::unique_ptr<Verb> add_info(CLI::App &app);
std::unique_ptr<Verb> add_serve(CLI::App &app);

// A line on stderr after "inkpanel: ", control characters escaped (messages
// carry file names and text from outside).
void note(const std::string &line);

// The back end's settings from the global options; Failure(kUsage) for a bad
// --spi-hz.
app::OpenOptions open_options(const Globals &g);

// The driver's console lines on stderr (-v), or on stdout as the demo's
// report of progress (a stdout that cannot be written is let go).
void log_to_stderr(const char *line, void *);
void log_to_stdout(const char *line, void *);

// A finite number in [min, max] (CLI::Range lets NaN through), described in
// --help as CLI::Range describes itself.
CLI::Validator finite_range(double min, double max);

// A whole number read as every setting reads one (numbers.h: digits, or 0x
// and hex digits; no sign, blank or empty), handed on in decimal to the
// option's own conversion and range check: CLI11 alone takes " 5" and "+5",
// and "010" as octal.
CLI::Validator whole_number();

// Refuses an empty value: `--pins ""` is a mistake, not the default.
CLI::Validator not_empty();

// Words as the command's help lists them: "a, b or c" (`last` " or ").
std::string listed(const std::vector<std::string> &words, const char *last = " or ");

// --partial / --full of a verb: which update, `fallback` when neither.
struct UpdateChoice {
  bool partial = false, full = false;
  Update mode(Update fallback) const { return partial ? Update::Partial : full ? Update::Full : fallback; }
};
// Adds --partial and --full to a verb, named after their updates
// (kUpdateNames, session.h), each excluding the other.
void add_update_flags(CLI::App *cmd, UpdateChoice &choice, const std::string &partial_help,
                      const std::string &full_help);

// What -v says of an update that sent something, in the numbers every
// output of a run uses (the virtual panel's report.html counts the same
// bytes for the refresh): "213 SPI bytes, 380.4 ms of the panel's time;
// canvas x 102..138, y 48..63" (the window on the canvas drawn).
std::string sent_summary(const ShowReport &r, Rotation rotation);

// Opens the panel, runs `work` on it, and leaves the panel asleep (unless
// --stay-awake); a failure of the work, of putting the panel to sleep or of
// closing the back end is thrown once all three have been tried.
void with_panel(const Globals &g, LogFn log, const std::function<void(app::PanelAccess &)> &work);

// When `inkpanel serve` holds the panel: sends it the request and reports its
// answer as the direct path would (notes, -v lines; a failure thrown with its
// status); none when no service answers. `build`'s picture is made here.
std::optional<serve::Answer> through_service(const Globals &g, serve::Request request);

// With --mqtt: publishes the verb's request on the panel's topic `kind`
// (show, text, clear, sleep), waits up to --wait for the answer and reports
// it as the direct path would (notes; a failure thrown with the panel's
// status). False without --mqtt.
bool through_broker(const Globals &g, const std::string &kind, const std::string &payload,
                    Update mode = Update::Auto);

// Shows what `build` draws (given the picture the panel shows, when known).
// Through the service when one holds the panel.
// Everything that can fail about the input has been checked before this is called.
void update_panel(const Globals &g, const std::function<Canvas(const std::optional<Canvas> &)> &build,
                  Update mode, LogFn log = nullptr);

// A line of text to draw: at --at, or below the one before.
struct Caption {
  std::string text;
  std::optional<std::pair<int, int>> at;
  int size = 16;
  int scale = 1;
};

// Draws the captions: each at its --at, or below the one before it, in the
// font --font and --size choose, wrapped to the panel's width.
void draw_captions(Canvas &canvas, const std::vector<Caption> &captions, app::FontChooser &fonts);

// The text options of `show` and `text`: the font's (--font, --align;
// commands/text_options.h), then --at, --size and --scale.
struct Lettering {
  app::TextChoice font;
  std::vector<std::string> at;
  std::vector<int> size, scale;
  CLI::Option *at_opt = nullptr, *size_opt = nullptr, *scale_opt = nullptr;
};
void add_lettering(CLI::App *cmd, Lettering &l);

// An --at value "X,Y", checked by add_lettering's validator.
std::pair<int, int> parse_at(const std::string &v);

}  // namespace inkpanel::command
