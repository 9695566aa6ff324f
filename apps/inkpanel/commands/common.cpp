// What the verbs share (command.h): messages, the panel opened and put to
// sleep around a verb's work, and the checks of options of several verbs.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>

#include "inkpanel/backend_names.h"
#include "inkpanel/kio_words.h"
#include "inkpanel/serve_client.h"
#include "apps/inkpanel/commands/command.h"
#include "apps/inkpanel/commands/mqtt.h"
#include "sim/panel/env_settings.h"
#include "util/numbers.h"
#include "util/own_file.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

using namespace inkpanel::app;

// Takes a verb's request to the panel by one of three routes and reports the outcome on stderr. A
// verb can try through_broker first; update_panel then offers the picture to a running service,
// and when none answers, with_panel opens the panel, runs the work, finishes and closes it. The
// service and broker routes turn a status other than kOk into a Failure, so the caller sees the
// same kind of error whichever route ran. The remaining functions check and register options: a
// checker accepts a value by returning an empty string and refuses it by returning the message to
// show.
void note(const std::string &line) {
  std::cerr << kProgram << ": " << inkpanel::files::printable(line, true) << '\n';
}

OpenOptions open_options(const Globals &g) {
  OpenOptions o;
  o.names = kCommandNames;
  o.backend = backend_from_name(g.backend);
  o.spidev = g.spidev;
  o.gpiochip = g.gpiochip;
  o.pins = g.pins;
  if (g.spi_hz_given) {
    // Parsed when the option was given, even with an empty value, so an empty --spi-hz reaches the
    // parser instead of passing for the default; without the option o.spi_hz keeps its initial
    // value.
    if (kio::Error e = kio::parse_spi_hz(g.spi_hz, o.spi_hz)) throw kio_failure(e, o);
  }
  o.out_dir = g.out;
  o.trust_out_dir = g.trust_out;
  o.wait_s = g.wait_s;
  o.note = note;
  return o;
}

void log_to_stderr(const char *line, void *) { std::fprintf(stderr, "%s\n", line); }
// The driver's console lines: a report of progress beside the panel, which is
// what the command makes. A stdout that cannot be written must not stop the
// panel from being updated and put to sleep, so a failed write is let go.
void log_to_stdout(const char *line, void *) {
  (void)std::fputs(line, stdout);
  (void)std::fputs("\r\n", stdout);
  (void)std::fflush(stdout);
}

namespace {

// "FLOAT in [0 - 86400]", as CLI::Range describes itself in --help.
std::string range_text(double min, double max) {
  char text[80];
  // %g keeps six significant digits and drops trailing zeros, so 0 and 1e9 come out as "FLOAT in
  // [0 - 1e+09]".
  std::snprintf(text, sizeof text, "FLOAT in [%g - %g]", min, max);
  return text;
}

// "X,Y": two whole numbers, each read as every setting reads one (a number
// too large for an int is out of range, not wrapped). False when the text is
// not that.
bool read_xy(const std::string &v, long long &x, long long &y) {
  const std::size_t comma = v.find(',');
  if (comma == std::string::npos) return false;
  auto number = [](std::string_view t, long long &out) {
    std::uint64_t n = 0;
    // A false result covers both malformed text and a number too large, and the digit test below
    // tells them apart. For 99999999999999999999, which exceeds 64 bits, n becomes the maximum and
    // check_at then answers that the point lies outside the canvas, not that the text is
    // malformed.
    if (!numbers::read_whole(t, std::numeric_limits<std::uint64_t>::max(), n)) {
      // Only digits, too many of them: out of range.
      if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
      n = std::numeric_limits<std::uint64_t>::max();
    }
    // Clamped before the cast, because a value above the signed maximum would otherwise turn
    // negative.
    out = static_cast<long long>(std::min<std::uint64_t>(n, std::numeric_limits<long long>::max()));
    return true;
  };
  const std::string_view all(v);
  // The split is at the first comma, so "1,2,3" leaves "2,3" for Y and is refused. When X fails, Y
  // is not read and keeps the caller's value.
  return number(all.substr(0, comma), x) && number(all.substr(comma + 1), y);
}

// "X,Y" inside the 250 x 122 canvas.
std::string check_at(const std::string &v) {
  long long x = 0, y = 0;
  if (!read_xy(v, x, y)) return "expected X,Y (two whole numbers, e.g. 10,20), not '" + v + "'";
  if (x < 0 || y < 0 || x >= 250 || y >= 122)
    return "'" + v + "' lies outside the canvas (X 0..249, Y 0..121)";
  return {};
}

}  // namespace

std::string sent_summary(const ShowReport &r, Rotation rotation) {
  const CanvasBox b = canvas_box(r, rotation);
  char ms[32];
  // Divided by 1000.0, not 1000, to keep the fraction: 380400 us prints as 380.4.
  std::snprintf(ms, sizeof ms, "%.1f", r.virtual_us / 1000.0);
  // The ranges are inclusive, hence the - 1: x 102 with width 37 prints as 102..138.
  return std::to_string(r.bytes) + " SPI bytes, " + ms + " ms of the panel's time; canvas x " +
         std::to_string(b.x) + ".." + std::to_string(b.x + b.width - 1) + ", y " + std::to_string(b.y) +
         ".." + std::to_string(b.y + b.height - 1);
}

CLI::Validator whole_number() {
  CLI::Validator v(
      [](std::string &text) -> std::string {
        std::uint64_t n = 0;
        if (!numbers::read_whole(text, std::numeric_limits<std::uint32_t>::max(), n))
          return "'" + text + "' is not a whole number (digits, or 0x and hex digits)";
        // The rewrite reaches the option only when the validator is attached with transform();
        // CLI11's check() works on a copy and would drop it. "0x10" is handed on as "16".
        text = std::to_string(n);  // what the option's own conversion then reads
        return {};
      },
      "");
  return v;
}

CLI::Validator not_empty() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        return text.empty() ? "an empty value; give one or leave the option out" : std::string();
      },
      "");
}

CLI::Validator finite_range(double min, double max) {
  return CLI::Validator(
      [min, max](std::string &v) -> std::string {
        std::string why;
        if (sim::parse_real(v, min, max, why)) return {};
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", min, max);
        // A reason that begins with "not " already completes the phrase after "is"; other reasons
        // get "out of range, " put before them.
        return "'" + v + "' is " + (why.compare(0, 4, "not ") == 0 ? why : "out of range, " + why) +
               " (it takes " + range + ")";
      },
      range_text(min, max));
}

std::pair<int, int> parse_at(const std::string &v) {
  long long x = 0, y = 0;
  read_xy(v, x, y);  // checked by check_at
  // The narrowing loses nothing for a checked value, since check_at admits at most 249 and 121.
  return {static_cast<int>(x), static_cast<int>(y)};
}

void with_panel(const Globals &g, LogFn log, const std::function<void(PanelAccess &)> &work) {
  catch_signals();
  catch_hangup_and_pipe();
  std::unique_ptr<PanelAccess> access = PanelAccess::open(open_options(g), log);
  // Holds the first failure, so that a later one from finish() or close() does not hide the cause.
  std::optional<Failure> failed;
  std::string summary;
  {
    if (g.stay_awake) access->keep_awake();
    try {
      // The work must report its errors as Failure: another exception type is not held back here
      // and would leave without finish() or close().
      work(*access);
    } catch (const Failure &f) {
      failed = f;
    }
    try {
      access->finish();
    } catch (const Failure &f) {
      if (!failed) failed = f;
    }
  }
  try {
    summary = access->close();
  } catch (const Failure &f) {
    if (!failed) failed = f;
  }
  if (failed) throw *failed;
  // Escaped: it names the --out folder, which may hold anything.
  if (g.verbose && !summary.empty())
    std::cerr << inkpanel::files::printable(summary, true) << (summary.back() == '\n' ? "" : "\n");
  // Comes last, after the panel has been finished and closed; a held failure is thrown before it
  // and so takes precedence over a signal.
  stop_if_signalled("(the panel was put to sleep)");
}

namespace {

// What -v says about a show.
void describe(const ShowReport &r) {
  if (!r.sent)
    note("the panel already shows this picture: nothing sent");
  else if (r.done == Update::Full)
    note(std::string("full refresh") + (r.woke ? ", panel woken" : ""));
  else
    note("partial refresh of X bytes " + std::to_string(r.x_byte_first) + ".." +
         std::to_string(r.x_byte_last) + ", lines " + std::to_string(r.line_first) + ".." +
         std::to_string(r.line_last) + (r.woke ? ", panel woken" : "") +
         (r.restored ? ", RAM restored from the cache" : ""));
  // The command draws on the landscape canvas (show turns the picture, not the canvas).
  if (r.sent) note(sent_summary(r, Rotation::R0));
}

}  // namespace

std::optional<serve::Answer> through_service(const Globals &g, serve::Request request) {
  catch_signals();
  catch_hangup_and_pipe();
  const int fd = serve::connect_service(serve::place_of(open_options(g)));
  // No service is not an error: the empty result tells update_panel to open the panel itself.
  if (fd < 0) return std::nullopt;
  request.log = g.verbose;
  std::optional<serve::Answer> a;
  try {
    a = serve::exchange(fd, request);
  } catch (...) {
    ::close(fd);
    // A failed exchange is passed on after closing the descriptor, and does not fall back to the
    // direct path.
    throw;
  }
  ::close(fd);
  // Log lines and notes are printed before the status is tested, so they appear for a failed
  // request too.
  for (const std::string &line : a->log) log_to_stderr(line.c_str(), nullptr);
  for (const std::string &n : a->notes) note(n);
  if (a->status != kOk) throw Failure(static_cast<Status>(a->status), a->message);
  return a;
}

bool through_broker(const Globals &g, const std::string &kind, const std::string &payload, Update mode) {
  if (g.mqtt_url.empty()) {
    // Refused, because returning false here would let the verb go on to the local panel although a
    // named one was asked for.
    if (!g.panel.empty()) throw Failure(kUsage, "--panel needs --mqtt URL (the broker the panel is on)");
    return false;
  }
  if (g.panel.empty()) throw Failure(kUsage, "--mqtt needs --panel NAME (the panel's name on the broker)");
  catch_signals();
  catch_hangup_and_pipe();
  MqttSettings s;
  s.url = g.mqtt_url;
  s.name = g.panel;
  s.user = g.mqtt_user;
  s.password_file = g.mqtt_password_file;
  s.ca = g.mqtt_ca;
  // Auto is sent as an empty update name, which leaves the choice to the payload and the receiving
  // side.
  const serve::Answer a =
      mqtt_request(s, kind, payload, mode == Update::Auto ? "" : update_name(mode), g.wait_s);
  for (const std::string &n : a.notes) note(n);
  if (a.status != kOk) throw Failure(static_cast<Status>(a.status), a.message);
  return true;
}

void update_panel(const Globals &g, const std::function<Canvas(const std::optional<Canvas> &)> &build,
                  Update mode, LogFn log) {
  serve::Request request;
  request.update = mode;
  serve::set_picture(request, build);
  // An answer ends the update here; opening the panel as well would draw the picture a second
  // time.
  if (const auto a = through_service(g, request)) {
    if (g.verbose && a->report) describe(*a->report);
    return;
  }
  with_panel(g,
             log != nullptr ? log
             : g.verbose    ? log_to_stderr
                            : nullptr,
             [&](PanelAccess &display) {
               stop_if_signalled("before the panel was touched");
               // The request above was also given build, so build may run more than once for one
               // update and must not depend on being called once. This call passes the picture the
               // opened panel is known to show, if there is one.
               const Canvas canvas = build(display.known());
               const ShowReport &r = display.show(canvas, mode);
               if (g.verbose) describe(r);
             });
}

void draw_captions(Canvas &canvas, const std::vector<Caption> &captions, FontChooser &fonts) {
  int next_y = 0;
  for (const Caption &c : captions) {
    // Without --at a caption starts at x 0, not at the previous caption's x. After one at 10,20
    // for which draw_caption returns 16, the next goes to 0,36.
    auto [x, y] = c.at.value_or(std::pair<int, int>{0, next_y});
    next_y = y + draw_caption(canvas, x, y, c.text, fonts.font(c.size), c.scale, fonts.align());
  }
  for (const std::string &n : fonts.notes()) note(n);
}

std::string listed(const std::vector<std::string> &words, const char *last) {
  std::string text;
  // The first word gets no separator even when it is also the last, so one word stands alone, two
  // give "a or b" and an empty list gives an empty string.
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
  return text;
}

void add_update_flags(CLI::App *cmd, UpdateChoice &choice, const std::string &partial_help,
                      const std::string &full_help) {
  auto *partial =
      cmd->add_flag(std::string("--") + update_name(Update::Partial), choice.partial, partial_help);
  auto *full = cmd->add_flag(std::string("--") + update_name(Update::Full), choice.full, full_help);
  // CLI11 records the exclusion on both options, so one call is enough, but both must exist by
  // then.
  partial->excludes(full);
}

// The options and the --size callback keep references into p, so it must stay at the same address
// until parsing is over.
void add_lettering(CLI::App *cmd, Lettering &p) {
  add_text_options(cmd, p.font);
  p.at_opt =
      cmd->add_option("--at", p.at, "Top-left corner of the text, X,Y on the 250 x 122 canvas (default 0,0)")
          ->check(CLI::Validator(check_at, "X,Y"))
          ->type_name("X,Y");
  // "12 (6 x 12 cells) or 16 (8 x 16, default)": the built-in fonts' cells.
  std::vector<std::string> sizes;
  for (const FontSize &f : kFontSizes)
    sizes.push_back(std::to_string(f.size) + " (" + std::to_string(f.cell_width) + " x " +
                    std::to_string(f.size) + (f.size == Caption{}.size ? ", default)" : " cells)"));
  // transform() puts whole_number ahead of the range check, which therefore sees plain decimal:
  // "0x10" becomes "16" and passes 2 to 1000. The callback sets size_given, so --size 16 can be
  // told from the default 16.
  p.size_opt = cmd->add_option("--size", p.size,
                               "Font size in pixels: " + listed(sizes) +
                                   " for the built-in fonts, any for a --font file or family")
                   ->transform(whole_number())
                   ->check(CLI::Range(2, 1000))
                   ->type_name("PX")
                   ->each([&p](const std::string &) { p.font.size_given = true; });
  p.scale_opt = cmd->add_option("--scale", p.scale, "Glyphs N times larger (1 to 8, default 1)")
                    ->transform(whole_number())
                    ->check(CLI::Range(1, 8));
  // One value each time an option is given: the words after it are text
  // lines (or the picture), not more values.
  for (CLI::Option *o : {p.at_opt, p.size_opt, p.scale_opt}) o->allow_extra_args(false);
}

}  // namespace inkpanel::command
