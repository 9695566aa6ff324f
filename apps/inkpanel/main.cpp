// inkpanel: show a picture or text on the 2.13-inch e-paper panel from the
// shell, on a Raspberry Pi (kernel spidev + GPIO, or the bcm2835 library) or
// on the virtual panel. One verb a command, --help on every level, quiet on
// success, errors on stderr with what to do next, documented exit statuses
// (lib/status.h).
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "demo.h"
#include "env_settings.h"
#include "inkpanel/imaging.h"
#include "inkpanel/limit_options.h"
#include "own_file.h"
#include "panel_access.h"
#include "signals.h"
#include "status.h"
#include "version.h"
#include "text_options.h"

namespace {

using namespace inkpanel;
using namespace inkpanel::app;

const char *const kProgram = "inkpanel";

struct Globals {
  std::string backend;
  std::string spidev, gpiochip, pins, spi_hz, out;
  double wait_s = kDefaultWaitS;
  bool stay_awake = false;
  bool verbose = false;
};

struct Caption {
  std::string text;
  std::optional<std::pair<int, int>> at;
  int size = 16;
  int scale = 1;
};

struct UpdateChoice {
  bool partial = false, full = false;
  Update mode(Update fallback) const { return partial ? Update::Partial : full ? Update::Full : fallback; }
};

// Messages carry file names and text from outside: control characters escaped.
void note(const std::string &line) {
  std::cerr << kProgram << ": " << inkpanel::files::printable(line, true) << '\n';
}

// "X,Y": two whole numbers, each read whole (a number too large for an int
// is out of range, not wrapped). False when the text is not that.
bool read_xy(const std::string &v, long long &x, long long &y) {
  const char *p = v.c_str();
  const char *end = p + v.size();
  auto number = [&](long long &out) {
    const auto [next, ec] = std::from_chars(p, end, out);
    if (next == p) return false;
    if (ec == std::errc::result_out_of_range) out = std::numeric_limits<long long>::max();
    p = next;
    return true;
  };
  if (!number(x) || p == end || *p++ != ',' || !number(y)) return false;
  return p == end;
}

// "X,Y" inside the 250 x 122 canvas.
std::string check_at(const std::string &v) {
  long long x = 0, y = 0;
  if (!read_xy(v, x, y)) return "expected X,Y (two whole numbers, e.g. 10,20), not '" + v + "'";
  if (x < 0 || y < 0 || x >= 250 || y >= 122)
    return "'" + v + "' lies outside the canvas (X 0..249, Y 0..121)";
  return {};
}

std::pair<int, int> parse_at(const std::string &v) {
  long long x = 0, y = 0;
  read_xy(v, x, y);  // checked by check_at
  return {static_cast<int>(x), static_cast<int>(y)};
}

// "FLOAT in [0 - 86400]", as CLI::Range describes itself in --help.
std::string range_text(double min, double max) {
  char text[80];
  std::snprintf(text, sizeof text, "FLOAT in [%g - %g]", min, max);
  return text;
}

// A finite number in [min, max]: CLI::Range lets NaN through (every
// comparison with it is false).
CLI::Validator finite_range(double min, double max) {
  return CLI::Validator(
      [min, max](std::string &v) -> std::string {
        std::string why;
        if (sim::parse_real(v, min, max, why)) return {};
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", min, max);
        return "'" + v + "' is " + (why.compare(0, 4, "not ") == 0 ? why : "out of range, " + why) +
               " (it takes " + range + ")";
      },
      range_text(min, max));
}

// What to add to a picture refused for the memory its decoding needs.
std::string memory_hint(const imaging::Error &e) {
  if (e.memory_needed() != 0) {
    const std::uint64_t mib = (e.memory_needed() + (1u << 20) - 1) >> 20;
    if (mib > imaging::kMaxMemoryMib)
      return "; that is more than --max-memory allows (" + std::to_string(imaging::kMaxMemoryMib) + ")";
    return "; --max-memory " + std::to_string(mib) + " allows it";
  }
  const std::string what = e.what();
  if (what.find("memory limit") != std::string::npos) return "; --max-memory raises the limit";
  return {};
}

OpenOptions open_options(const Globals &g) {
  OpenOptions o;
  if (g.backend == "linux") o.backend = Backend::Linux;
  if (g.backend == "bcm2835") o.backend = Backend::Bcm2835;
  if (g.backend == "virtual") o.backend = Backend::Virtual;
  o.spidev = g.spidev;
  o.gpiochip = g.gpiochip;
  o.pins = g.pins;
  if (!g.spi_hz.empty()) {
    if (kio::Error e = kio::parse_spi_hz(g.spi_hz, o.spi_hz)) throw Failure(kUsage, "--spi-hz: " + e.message);
  }
  o.out_dir = g.out;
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

// Draws the captions: each at its --at, or below the one before it, in the
// font --font and --size choose, wrapped to the panel's width.
void draw_captions(Canvas &canvas, const std::vector<Caption> &captions, FontChooser &fonts) {
  int next_y = 0;
  for (const Caption &c : captions) {
    auto [x, y] = c.at.value_or(std::pair<int, int>{0, next_y});
    next_y = y + draw_caption(canvas, x, y, c.text, fonts.font(c.size), c.scale, fonts.align());
  }
}

Canvas canvas_of(const imaging::Bitmap &b) {
  Canvas c;
  for (int y = 0; y < b.height && y < c.height(); ++y)
    for (int x = 0; x < b.width && x < c.width(); ++x)
      if (!b.white(x, y)) c.set_pixel(x, y, Color::Black);
  return c;
}

// `show -`: the picture from standard input, read up to the same size limit
// as a file, then converted as imaging::load() converts a file.
const char *const kStdinName = "standard input";
imaging::Bitmap load_stdin(const imaging::Conversion &conv, imaging::DecodeOptions dec) {
  if (isatty(STDIN_FILENO) == 1)
    throw Failure(kUsage, "show -: standard input is a terminal; pipe or redirect a picture into it");
  // The picture is held while it is decoded: no more of it than the memory
  // bound allows, as for a file.
  const std::uint64_t limit = std::min(dec.max_file_bytes, dec.max_memory);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
    if (n > limit - std::min<std::uint64_t>(bytes.size(), limit))
      throw Failure(kBadInput, std::string(kStdinName) + ": longer than the limit of " +
                                   std::to_string(limit) + " bytes" +
                                   (limit < dec.max_file_bytes ? " (--max-memory raises it)" : ""));
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(stdin)) throw Failure(kBadInput, std::string("cannot read ") + kStdinName);
  const imaging::ImageInfo info = imaging::probe_memory(bytes.data(), bytes.size(), kStdinName);
  dec.min_scale = std::min(
      1.0, imaging::fit_scale(info.width, info.height, conv.width, conv.height, conv.fit, conv.rotation));
  return imaging::convert(imaging::decode_memory(bytes.data(), bytes.size(), kStdinName, dec), conv);
}

// Opens the panel, runs `work` on it, and leaves the panel asleep (unless
// --stay-awake); a failure of the work, of putting the panel to sleep or of
// closing the back end is thrown once all three have been tried.
void with_panel(const Globals &g, LogFn log, const std::function<void(PanelAccess &)> &work) {
  catch_signals();
  std::unique_ptr<PanelAccess> access = PanelAccess::open(open_options(g), log);
  std::optional<Failure> failed;
  std::string summary;
  {
    if (g.stay_awake) access->keep_awake();
    try {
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
  if (g.verbose && !summary.empty()) std::cerr << summary << (summary.back() == '\n' ? "" : "\n");
  stop_if_signalled("(the panel was put to sleep)");
}

// Shows what `build` draws (given the picture the panel shows, when known).
// Everything that can fail about the input has been checked before this is called.
void update_panel(const Globals &g, const std::function<Canvas(const std::optional<Canvas> &)> &build,
                  Update mode, LogFn log = nullptr) {
  with_panel(g,
             log != nullptr ? log
             : g.verbose    ? log_to_stderr
                            : nullptr,
             [&](PanelAccess &display) {
               stop_if_signalled("before the panel was touched");
               const Canvas canvas = build(display.known());
               const ShowReport &r = display.show(canvas, mode);
               if (g.verbose) {
                 if (!r.sent)
                   note("the panel already shows this picture: nothing sent");
                 else if (r.done == Update::Full)
                   note(std::string("full refresh") + (r.woke ? ", panel woken" : ""));
                 else
                   note("partial refresh of X bytes " + std::to_string(r.x_byte_first) + ".." +
                        std::to_string(r.x_byte_last) + ", lines " + std::to_string(r.line_first) + ".." +
                        std::to_string(r.line_last) + (r.woke ? ", panel woken" : "") +
                        (r.restored ? ", RAM restored from the cache" : ""));
               }
             });
}

imaging::Fit fit_of(const std::string &s) {
  return s == "cover" ? imaging::Fit::cover : s == "stretch" ? imaging::Fit::stretch : imaging::Fit::contain;
}
imaging::Dither dither_of(const std::string &s) {
  if (s == "atkinson") return imaging::Dither::atkinson;
  if (s == "ordered") return imaging::Dither::ordered;
  if (s == "threshold") return imaging::Dither::threshold;
  return imaging::Dither::floyd_steinberg;
}
imaging::Rotation rotation_of(int r) {
  switch (r) {
    case 90:
      return imaging::Rotation::r90;
    case 180:
      return imaging::Rotation::r180;
    case 270:
      return imaging::Rotation::r270;
    default:
      return imaging::Rotation::r0;
  }
}

// The captions of `show`: each --at, --size and --scale belongs to the --text
// given before it (before the first --text, to the first).
std::vector<Caption> captions_in_order(CLI::App &cmd, CLI::Option *text, CLI::Option *at, CLI::Option *size,
                                       CLI::Option *scale) {
  std::vector<Caption> out;
  Caption pending;
  bool pending_used = false;
  std::size_t ti = 0, ai = 0, si = 0, ci = 0;
  const auto &texts = text->results(), &ats = at->results(), &sizes = size->results(),
             &scales = scale->results();
  auto current = [&]() -> Caption & { return out.empty() ? pending : out.back(); };
  for (const CLI::Option *o : cmd.parse_order()) {
    if (o == text && ti < texts.size()) {
      Caption c = out.empty() ? pending : Caption{};
      if (!out.empty()) {
        c.size = out.back().size;
        c.scale = out.back().scale;
      }
      c.text = texts[ti++];
      out.push_back(c);
      pending_used = true;
    } else if (o == at && ai < ats.size()) {
      current().at = parse_at(ats[ai++]);
    } else if (o == size && si < sizes.size()) {
      current().size = std::stoi(sizes[si++]);
    } else if (o == scale && ci < scales.size()) {
      current().scale = std::stoi(scales[ci++]);
    }
  }
  (void)pending_used;
  return out;
}

void add_placement(CLI::App *cmd, std::vector<std::string> &at, std::vector<int> &size,
                   std::vector<int> &scale, CLI::Option **at_opt, CLI::Option **size_opt,
                   CLI::Option **scale_opt) {
  *at_opt =
      cmd->add_option("--at", at, "Top-left corner of the text, X,Y on the 250 x 122 canvas (default 0,0)")
          ->check(CLI::Validator(check_at, "X,Y"))
          ->type_name("X,Y");
  *size_opt =
      cmd->add_option("--size", size,
                      "Font size in pixels: 12 (6 x 12 cells) or 16 (8 x 16, default) for the built-in "
                      "fonts, any for a --font file or family")
          ->check(CLI::Range(2, 1000))
          ->type_name("PX");
  *scale_opt =
      cmd->add_option("--scale", scale, "Glyphs N times larger (1 to 8, default 1)")->check(CLI::Range(1, 8));
  // One value each time an option is given: the words after it are text
  // lines (or the picture), not more values.
  for (CLI::Option *o : {*at_opt, *size_opt, *scale_opt}) o->allow_extra_args(false);
}

// ---- info ---------------------------------------------------------------

int run_info(const Globals &g) {
  OpenOptions o = open_options(g);
  Choice c = choose_backend(o);
  int problems = 0;
  auto problem = [&](const std::string &what, const std::string &todo) {
    ++problems;
    std::cout << "  problem: " << what << "\n    to do: " << todo << '\n';
  };
  std::cout << "library: inkpanel " << library_version() << '\n';
  std::cout << "back end: " << backend_name(c.backend) << " (" << c.why << ")\n";
  if (c.backend == Backend::Virtual) {
    const std::string dir = o.out_dir.empty() ? kDefaultVirtualDir : o.out_dir;
    std::cout << "virtual panel: " << dir << "/ (last.png, events.txt, state.txt)\n";
  }
  std::string why;
  const std::string rt = runtime_dir(&why);
  std::cout << "picture cache: "
            << inkpanel::files::printable(rt.empty()    ? "none (" + why + "); every update is a full refresh"
                                          : why.empty() ? rt
                                                        : rt + " (" + why + ")")
            << '\n';

  const kio::SystemInfo si = kio::query_system();
  const std::size_t align = kio::kernel_transfer_align();
  const std::size_t per_transfer = kio::transfer_limit(si.bufsiz, align);
  std::cout << "SPI node: " << c.config.spidev << ", clock " << c.config.spi_hz << " Hz, up to "
            << per_transfer << " bytes a transfer"
            << (si.bufsiz_read ? "" : " (spidev default; bufsiz not readable)") << '\n';
  if (per_transfer == 0 && c.backend != Backend::Virtual)
    problem(kio::bufsiz_too_small(si.bufsiz, align), "raise spidev.bufsiz (4096 is spidev's default)");
  bool found = false;
  for (const auto &n : si.spidev) {
    std::cout << "  " << n.path << ": " << (n.open_errno ? std::strerror(n.open_errno) : "can be opened")
              << '\n';
    if (n.path == c.config.spidev) {
      found = true;
      if (n.open_errno)
        problem("no access to " + n.path + " (" + std::strerror(n.open_errno) + ")",
                "add yourself to its group: sudo usermod -aG spi $USER, then log in again");
    }
  }
  if (!found && c.backend != Backend::Virtual)
    problem(c.config.spidev + " does not exist",
            "enable SPI (sudo raspi-config nonint do_spi 0, or dtparam=spi=on in config.txt) and reboot, "
            "or give the node with --spi");
  std::string chip = c.config.gpiochip.empty() ? kio::find_chip(si, c.config.pins) : c.config.gpiochip;
  std::cout << "GPIO chip: " << (chip.empty() ? "none found" : chip) << ", lines RST " << c.config.pins.rst
            << ", DC " << c.config.pins.dc << ", BUSY " << c.config.pins.busy << '\n';
  bool chip_seen = false;
  for (const auto &ch : si.chips) {
    if (ch.path != chip) continue;
    chip_seen = true;
    if (ch.open_errno) {
      problem("no access to " + ch.path + " (" + std::strerror(ch.open_errno) + ")",
              "add yourself to its group: sudo usermod -aG gpio $USER, then log in again");
      continue;
    }
    std::cout << "  " << ch.path << ": " << ch.name << " (" << ch.label << "), " << ch.lines << " lines\n";
    const std::pair<const char *, unsigned> wanted[] = {
        {"RST", c.config.pins.rst}, {"DC", c.config.pins.dc}, {"BUSY", c.config.pins.busy}};
    for (const auto &[role, offset] : wanted) {
      const kio::LineInfo *li = nullptr;
      for (const auto &l : ch.line_info)
        if (l.offset == offset) li = &l;
      if (!li) {
        problem(std::string(role) + " line " + std::to_string(offset) + " is not on " + ch.path,
                "give the right lines with --pins RST,DC,BUSY");
        continue;
      }
      std::cout << "  " << role << ": line " << offset << " " << li->name << ", "
                << (li->used ? "used by '" + li->consumer + "'" : std::string("free")) << '\n';
      if (li->used && li->consumer != kio::kConsumer)
        problem(
            std::string(role) + " line " + std::to_string(offset) + " is used by '" + li->consumer + "'",
            "stop the program or remove the overlay that holds it, or wire the panel to free lines (--pins)");
    }
  }
  std::string denied;  // chips that may not be opened: the panel's may be one
  for (const auto &ch : si.chips)
    if (chip.empty() && (ch.open_errno == EACCES || ch.open_errno == EPERM))
      denied += (denied.empty() ? "" : ", ") + ch.path;
  if (!denied.empty() && c.backend != Backend::Virtual)
    problem("no permission to open " + denied + ", so the chip with the panel's lines cannot be found",
            "add yourself to group gpio: sudo usermod -aG gpio $USER, then log in again");
  else if (!chip_seen && c.backend != Backend::Virtual)
    problem(chip.empty() ? "no GPIO chip names the lines GPIO" + std::to_string(c.config.pins.rst) + ", ..."
                         : chip + " does not exist",
            "give the chip with --gpiochip /dev/gpiochipN (INKPANEL_GPIOCHIP)");
  if (problems == 0) std::cout << "no problems found\n";
  return problems == 0 || c.backend == Backend::Virtual ? kOk : kNoDevice;
}

// ---- demo ---------------------------------------------------------------

void run_demo(const Globals &g, double seconds) {
  with_panel(g, log_to_stdout, [&](PanelAccess &access) {
    // The demo drives the library itself: what the panel shows is unknown after it.
    access.forget();
    const BoardBinding bound(access.board());
    demo_stages();
    if (seconds > 0 && !pending_signal()) {
      (void)std::fputs("--------------show time------------\r\n", stdout);  // a console line, as above
      Board &b = access.board();
      const std::uint64_t start = b.now_us();
      struct timespec ts {};
      clock_gettime(CLOCK_REALTIME, &ts);
      const std::int64_t wall0 = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
      int last = 11;  // no units digit: the first pass draws
      while (!pending_signal()) {
        const std::uint64_t elapsed = b.now_us() - start;
        if (static_cast<double>(elapsed) >= seconds * 1e6) break;
        std::int64_t wall_us = wall0 + static_cast<std::int64_t>(elapsed);
        if (!b.virtual_time()) {
          clock_gettime(CLOCK_REALTIME, &ts);
          wall_us = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
        }
        const time_t t = static_cast<time_t>(wall_us / 1'000'000);
        struct tm local {};
        localtime_r(&t, &local);
        if (local.tm_sec % 10 != last) {
          Dis_showtime(static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
                       static_cast<uint32_t>(local.tm_sec));
          last = local.tm_sec % 10;
        } else {
          driver_delay_xms(20);
        }
      }
    }
    access.sleep();
  });
}

// The usage line without the hidden COMMAND positional (which catches a word
// that is no command, and would show as "[]"); a command is needed.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App *app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string hidden = " [] [SUBCOMMAND]";
    if (const auto at = usage.find(hidden); at != std::string::npos)
      usage.replace(at, hidden.size(), " SUBCOMMAND");
    return usage;
  }
};

// The command; main() adds the last catch around it.
int run(int argc, char **argv) {
  CLI::App app{
      "Shows pictures and text on the 2.13-inch black-and-white e-paper panel (250 x 122) from the shell:\n"
      "on a Raspberry Pi over the kernel's spidev and GPIO character device (no root) or the bcm2835\n"
      "library, or on the virtual panel, which writes what the panel would show into a folder.",
      kProgram};
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_version_flag("--version", std::string(kProgram) + " " + INKPANEL_VERSION);
  // The parser's own errors read like the command's others.
  app.failure_message([](const CLI::App *a, const CLI::Error &e) {
    return std::string(kProgram) + ": " + CLI::FailureMessage::simple(a, e);
  });
  app.footer(std::string("\nEvery command leaves the panel in deep sleep (unless --stay-awake), also when\n"
                         "interrupted. The panel's picture is kept between invocations (in /run/inkpanel\n"
                         "where the system made it, else $XDG_RUNTIME_DIR, else a private folder in /tmp),\n"
                         "so --partial updates can follow each other across invocations.\n\n") +
             status_table());
  app.fallthrough();
  // A word that is no command lands here (CLI11 matches the commands first).
  std::string unknown_command;
  app.add_option("COMMAND", unknown_command, "show, text, clear, sleep, demo or info")->group("");

  Globals g;
  app.add_option("--backend", g.backend,
                 "linux (spidev + GPIO character device), bcm2835 (the bcm2835 library, root) or virtual;\n"
                 "default: linux where the SPI node exists, else virtual")
      ->check(CLI::IsMember({"linux", "bcm2835", "virtual"}));
  app.add_option("--spi", g.spidev, "SPI node (default /dev/spidev0.0; INKPANEL_SPIDEV)")->type_name("PATH");
  app.add_option("--gpiochip", g.gpiochip,
                 "GPIO chip (default: the one naming the Pi's lines; INKPANEL_GPIOCHIP)")
      ->type_name("PATH");
  app.add_option("--pins", g.pins, "GPIO lines RST,DC,BUSY (default 17,25,24; INKPANEL_PINS)")
      ->type_name("R,D,B");
  app.add_option("--spi-hz", g.spi_hz, "SPI clock in Hz (default 4000000; INKPANEL_SPI_HZ)")->type_name("HZ");
  app.add_option("--out", g.out, "Folder of the virtual panel (default ./inkpanel-virtual)")
      ->type_name("DIR");
  app.add_option("--wait", g.wait_s, "Seconds to wait for a panel another invocation is using (default 5)")
      ->check(finite_range(0.0, 86400.0))
      ->type_name("SECONDS");
  app.add_flag("--stay-awake", g.stay_awake, "Leave the panel powered at the end instead of in deep sleep");
  app.add_flag("-v,--verbose", g.verbose, "Print the driver's console lines and what was sent, on stderr");

  // show
  CLI::App *show = app.add_subcommand("show", "Show a picture (PNG, JPEG, BMP, GIF), scaled to the panel");
  std::string image;
  std::string fit = "contain", dither = "floyd-steinberg";
  int threshold = 128, rotate = 0;
  bool invert = false;
  std::uint64_t max_pixels = imaging::kDefaultMaxPixels;
  std::uint64_t max_memory_mib = imaging::kDefaultMaxMemory >> 20;
  std::vector<std::string> show_text, show_at;
  std::vector<int> show_size, show_scale;
  UpdateChoice show_update;
  show->add_option("IMAGE", image, "Picture file, or - for standard input")->required();
  show->add_option("--fit", fit,
                   "contain (whole picture, white bars; default), cover (fill, crop) or stretch")
      ->check(CLI::IsMember({"contain", "cover", "stretch"}));
  show->add_option("--dither", dither, "floyd-steinberg (default), atkinson, ordered or threshold")
      ->check(CLI::IsMember({"floyd-steinberg", "atkinson", "ordered", "threshold"}));
  show->add_option("--threshold", threshold, "Grey level (0-256) below which a pixel is black (default 128)")
      ->check(CLI::Range(0, 256));
  show->add_flag("--invert", invert, "Swap black and white");
  show->add_option("--rotate", rotate, "Turn the picture clockwise first: 0, 90, 180 or 270")
      ->check(CLI::IsMember({0, 90, 180, 270}));
  show->add_option("--max-pixels", max_pixels,
                   "Refuse pictures whose header declares more pixels (default 50000000)")
      ->check(imaging::whole_range(1, std::numeric_limits<std::uint64_t>::max()));
  show->add_option("--max-memory", max_memory_mib,
                   "Refuse pictures whose decoding needs more memory, in MiB: the file, the decoder's\n"
                   "buffers and the picture (default 48; the command then stays below 64 MiB)")
      ->check(imaging::whole_range(1, imaging::kMaxMemoryMib))
      ->type_name("MIB");
  CLI::Option *text_opt =
      show->add_option("--text", show_text, "Caption over the picture (repeatable)")->allow_extra_args(false);
  TextChoice show_font;
  add_text_options(show, show_font);
  CLI::Option *at_opt = nullptr, *size_opt = nullptr, *scale_opt = nullptr;
  add_placement(show, show_at, show_size, show_scale, &at_opt, &size_opt, &scale_opt);
  show->footer(
      "Each --at, --size and --scale belongs to the --text before it; a caption without --at goes\n"
      "below the one before, one without --size or --scale takes those of the one before.");
  auto *sp = show->add_flag("--partial", show_update.partial, "Partial update (no flash) of what changed");
  auto *sf = show->add_flag("--full", show_update.full, "Full refresh (flashes, clears ghosting)");
  sp->excludes(sf);

  // text
  CLI::App *text =
      app.add_subcommand("text", "Show lines of text on white (with --partial: over what is shown)");
  std::vector<std::string> lines, text_at;
  std::vector<int> text_size, text_scale;
  UpdateChoice text_update;
  text->add_option("TEXT", lines, "Lines of text, one an argument")->required();
  TextChoice text_font;
  add_text_options(text, text_font);
  CLI::Option *t_at = nullptr, *t_size = nullptr, *t_scale = nullptr;
  add_placement(text, text_at, text_size, text_scale, &t_at, &t_size, &t_scale);
  auto *tp = text->add_flag("--partial", text_update.partial,
                            "Partial update, the text drawn over the picture the panel shows");
  auto *tf = text->add_flag("--full", text_update.full, "Full refresh on white");
  tp->excludes(tf);

  // clear
  CLI::App *clear = app.add_subcommand("clear", "Make the panel white (full refresh unless --partial)");
  UpdateChoice clear_update;
  auto *cp = clear->add_flag("--partial", clear_update.partial, "Partial update instead of a full refresh");
  auto *cf = clear->add_flag("--full", clear_update.full, "Full refresh (the default)");
  cp->excludes(cf);

  // sleep
  app.add_subcommand("sleep", "Put the panel into deep sleep (after --stay-awake)");

  // demo
  CLI::App *demo = app.add_subcommand("demo", "The demo stages with their console, then the clock");
  double seconds = 10;
  demo->add_option("--seconds", seconds,
                   "How long the clock runs after the stages (0: stages only; default 10)")
      ->check(finite_range(0.0, 1e9));

  // info
  app.add_subcommand("info", "Which back end would be used and why; SPI node, GPIO lines and what to fix");

  // A subcommand starts with the command's footer (table included); the
  // table is added only to those given a footer of their own.
  for (CLI::App *sub : app.get_subcommands({}))
    if (sub->get_footer().find(status_table()) == std::string::npos)
      sub->footer(sub->get_footer() + (sub->get_footer().empty() ? "" : "\n\n") + status_table());

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? kOk : kUsage;
  }
  if (!unknown_command.empty() && !app.get_subcommands().empty()) {
    std::cerr << kProgram << ": unexpected argument '" << unknown_command
              << "'\nRun with --help for more information.\n";
    return kUsage;
  }
  if (!unknown_command.empty() || app.get_subcommands().empty()) {
    std::cerr << kProgram << ": "
              << (unknown_command.empty() ? std::string("a command is needed")
                                          : "unknown command '" + unknown_command + "'")
              << ": show, text, clear, sleep, demo or info\nRun with --help for more information.\n";
    return kUsage;
  }

  try {
    // Every setting of the back end first: a bad one stops the command
    // before a picture is read or the panel (or its folder) is touched.
    if (!app.got_subcommand("info")) check_settings(open_options(g));
    if (*show) {
      imaging::Conversion conv;
      conv.fit = fit_of(fit);
      conv.rotation = rotation_of(rotate);
      conv.dither.method = dither_of(dither);
      conv.dither.threshold = threshold;
      conv.dither.invert = invert;
      imaging::DecodeOptions dec;
      dec.max_pixels = max_pixels;
      dec.max_memory = max_memory_mib << 20;
      // Decoded and checked completely before the panel is touched.
      Canvas picture;
      try {
        picture = canvas_of(image == "-" ? load_stdin(conv, dec) : imaging::load(image, conv, dec));
      } catch (const imaging::Error &e) {
        throw Failure(kBadInput, e.what() + memory_hint(e));
      }
      FontChooser fonts(show_font);
      draw_captions(picture, captions_in_order(*show, text_opt, at_opt, size_opt, scale_opt), fonts);
      update_panel(
          g, [&](const std::optional<Canvas> &) { return picture; }, show_update.mode(Update::Auto));
    } else if (*text) {
      Caption c;
      if (!text_at.empty()) c.at = parse_at(text_at[0]);
      if (!text_size.empty()) c.size = text_size[0];
      if (!text_scale.empty()) c.scale = text_scale[0];
      std::vector<Caption> captions;
      for (const std::string &l : lines) {
        Caption k = c;
        k.text = l;
        if (!captions.empty()) k.at.reset();
        captions.push_back(k);
      }
      // Fonts are chosen (and files read) before the panel is touched.
      FontChooser fonts(text_font);
      const GlyphSource &font = fonts.font(c.size);
      if (c.at && captions.size() > 1) {
        // Lines after the first follow below it (a wrapped line takes its rows).
        int y = c.at->second;
        for (std::size_t i = 1; i < captions.size(); ++i) {
          y += caption_height(Canvas{}, c.at->first, captions[i - 1].text, font, c.scale);
          captions[i].at = std::pair<int, int>{c.at->first, y};
        }
      }
      const bool over = text_update.partial;
      update_panel(
          g,
          [&](const std::optional<Canvas> &known) {
            Canvas canvas = over && known ? *known : Canvas{};
            draw_captions(canvas, captions, fonts);
            return canvas;
          },
          text_update.mode(Update::Auto));
    } else if (*clear) {
      update_panel(
          g, [](const std::optional<Canvas> &) { return Canvas{}; }, clear_update.mode(Update::Full));
    } else if (app.got_subcommand("sleep")) {
      catch_signals();
      std::unique_ptr<PanelAccess> access =
          PanelAccess::open(open_options(g), g.verbose ? log_to_stderr : nullptr);
      access->sleep();
      access->close();
    } else if (*demo) {
      run_demo(g, seconds);
    } else if (app.got_subcommand("info")) {
      return run_info(g);
    }
  } catch (const Failure &f) {
    (void)std::fflush(stdout);  // only so the console lines come before the message
    std::cerr << kProgram << ": " << inkpanel::files::printable(f.what(), true) << '\n';
    return f.status();
  } catch (const std::exception &e) {
    std::cerr << kProgram << ": " << inkpanel::files::printable(e.what(), true) << '\n';
    return kFailed;
  }
  return kOk;
}

}  // namespace

// Nothing leaves main: a failure the command did not turn into its own
// message (setting up the options, memory) ends it with status 1.
int main(int argc, char **argv) {
  // Started with standard input, output or error closed (`2>&-`, some
  // daemons), the first file opened would take that number: the console
  // lines and messages would go into the panel's lock file, or onto the wire
  // through the SPI node. Such a stream reads from and writes to /dev/null.
  // (open takes the lowest free number: fd itself, those below being open.)
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
      return kFailed;
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", kProgram);
  }
  return kFailed;
}
