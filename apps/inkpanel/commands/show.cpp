// `inkpanel show IMAGE`: a picture (a file, or - for standard input) decoded
// and checked completely, fitted, dithered and captioned, before the panel
// is touched.
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "apps/inkpanel/commands/command.h"
#include "apps/inkpanel/commands/mqtt.h"
#include "inkpanel/imaging.h"
#include "inkpanel/imaging_names.h"
#include "inkpanel/limit_options.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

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

Canvas canvas_of(const imaging::Bitmap &b) {
  Canvas c;
  for (int y = 0; y < b.height && y < c.height(); ++y)
    for (int x = 0; x < b.width && x < c.width(); ++x)
      if (!b.white(x, y)) c.set_pixel(x, y, Color::Black);
  return c;
}

// `show -`: the picture from standard input, read as a file is read (no
// more of it than the memory bound allows, held where only the pages read
// into take memory), then converted as imaging::load() converts a file.
const char *const kStdinName = "standard input";
imaging::Bitmap load_stdin(const imaging::Conversion &conv, const imaging::DecodeOptions &dec) {
  if (isatty(STDIN_FILENO) == 1)
    throw Failure(kUsage, "show -: standard input is a terminal; pipe or redirect a picture into it");
  try {
    return imaging::load_fd(STDIN_FILENO, kStdinName, conv, dec);
  } catch (const imaging::Error &e) {
    const std::uint64_t limit = e.read_limit();
    if (limit == 0) throw;
    throw Failure(kBadInput, std::string(kStdinName) + ": longer than the limit of " + std::to_string(limit) +
                                 " bytes" + (limit < dec.max_file_bytes ? " (--max-memory raises it)" : ""));
  }
}

class Show : public Verb {
 public:
  explicit Show(CLI::App &app) {
    CLI::App *show = app.add_subcommand("show", "Show a picture (PNG, JPEG, BMP, GIF), scaled to the panel");
    subcommand_ = show;
    show->add_option("IMAGE", image_, "Picture file, or - for standard input")->required();
    show->add_option("--fit", fit_,
                     "contain (whole picture, white bars; default), cover (fill, crop), stretch or\n"
                     "none (at its own size, centred)")
        ->check(CLI::IsMember(imaging::fit_names()));
    show->add_option("--dither", dither_, "floyd-steinberg (default), atkinson, ordered or threshold")
        ->check(CLI::IsMember(imaging::dither_names()));
    show->add_option("--threshold", threshold_,
                     "Grey level (0-256) below which a pixel is black (default 128)")
        ->transform(whole_number())
        ->check(CLI::Range(0, 256));
    show->add_flag("--invert", invert_, "Swap black and white");
    std::vector<std::string> turns;
    for (const int d : imaging::rotation_degrees()) turns.push_back(std::to_string(d));
    show->add_option("--rotate", rotate_, "Turn the picture clockwise first: " + listed(turns))
        ->transform(whole_number())
        ->check(CLI::IsMember(imaging::rotation_degrees()));
    show->add_option("--max-pixels", max_pixels_,
                     "Refuse pictures whose header declares more pixels (default 50000000)")
        ->check(imaging::whole_range(1, std::numeric_limits<std::uint64_t>::max()));
    show->add_option("--max-memory", max_memory_mib_,
                     "Refuse pictures whose decoding needs more memory, in MiB: the file, the decoder's\n"
                     "buffers and the picture; and font files, held whole with their glyphs\n"
                     "(default 48; the command then stays below 64 MiB)")
        ->check(imaging::whole_range(1, imaging::kMaxMemoryMib))
        ->type_name("MIB");
    text_opt_ =
        show->add_option("--text", text_, "Caption over the picture (repeatable)")->allow_extra_args(false);
    add_lettering(show, lettering_);
    show->footer(
        "Each --at, --size and --scale belongs to the --text before it; a caption without --at goes\n"
        "below the one before, one without --size or --scale takes those of the one before.");
    add_update_flags(show, update_, "Partial update (no flash) of what changed",
                     "Full refresh (flashes, clears ghosting)");
  }

  int run(const Globals &g) override {
    imaging::Conversion conv;
    conv.fit = imaging::fit_from_name(fit_).value_or(imaging::Fit::contain);
    conv.rotation = rotation_from_degrees(rotate_).value_or(Rotation::R0);
    conv.dither.method = imaging::dither_from_name(dither_).value_or(imaging::Dither::floyd_steinberg);
    conv.dither.threshold = threshold_;
    conv.dither.invert = invert_;
    imaging::DecodeOptions dec;
    dec.max_pixels = max_pixels_;
    dec.max_memory = max_memory_mib_ << 20;
    // A FIFO nobody writes to yet is waited on as the panel is: up to --wait.
    dec.fifo_wait_s = g.wait_s;
    bool told = false;
    dec.fifo_waiting = [&](double waited_s) {
      if (int sig = pending_signal())
        throw Failure(status_of_signal(sig), "interrupted while waiting for a program to write to " + image_);
      if (!told && waited_s >= 1) {
        told = true;
        note("waiting for a program to write to " + image_ + ", a FIFO (up to --wait seconds)");
      }
    };
    // Decoded and checked completely before the panel is touched.
    Canvas picture;
    try {
      picture = canvas_of(image_ == "-" ? load_stdin(conv, dec) : imaging::load(image_, conv, dec));
    } catch (const imaging::Error &e) {
      throw Failure(kBadInput, e.what() + memory_hint(e));
    }
    // The picture's memory is free again: a font file may take as much.
    lettering_.font.max_memory = dec.max_memory;
    FontChooser fonts(lettering_.font);
    draw_captions(picture, captions_in_order(), fonts);
    if (!g.mqtt_url.empty() || !g.panel.empty()) {
      // The PNG only for a broker: a direct show encodes nothing, and a
      // build without MQTT still says what --panel alone lacks.
      const std::string payload = g.mqtt_url.empty() ? std::string() : png_of(picture);
      if (through_broker(g, "show", payload, update_.mode(Update::Auto))) return kOk;
    }
    update_panel(
        g, [&](const std::optional<Canvas> &) { return picture; }, update_.mode(Update::Auto));
    return kOk;
  }

 private:
  // The captions: each --at, --size and --scale belongs to the --text given
  // before it (before the first --text, to the first).
  std::vector<Caption> captions_in_order() const {
    std::vector<Caption> out;
    Caption pending;
    std::size_t ti = 0, ai = 0, si = 0, ci = 0;
    const CLI::Option *text = text_opt_, *at = lettering_.at_opt, *size = lettering_.size_opt,
                      *scale = lettering_.scale_opt;
    const auto &texts = text->results(), &ats = at->results(), &sizes = size->results(),
               &scales = scale->results();
    auto current = [&]() -> Caption & { return out.empty() ? pending : out.back(); };
    for (const CLI::Option *o : subcommand_->parse_order()) {
      if (o == text && ti < texts.size()) {
        Caption c = out.empty() ? pending : Caption{};
        if (!out.empty()) {
          c.size = out.back().size;
          c.scale = out.back().scale;
        }
        c.text = texts[ti++];
        out.push_back(c);
      } else if (o == at && ai < ats.size()) {
        current().at = parse_at(ats[ai++]);
      } else if (o == size && si < sizes.size() && si < lettering_.size.size()) {
        // The values as the parser read (and checked) them: 0x10 is 16, as on `text`.
        current().size = lettering_.size[si++];
      } else if (o == scale && ci < scales.size() && ci < lettering_.scale.size()) {
        current().scale = lettering_.scale[ci++];
      }
    }
    return out;
  }

  std::string image_;
  std::string fit_ = "contain", dither_ = "floyd-steinberg";
  int threshold_ = 128, rotate_ = 0;
  bool invert_ = false;
  std::uint64_t max_pixels_ = imaging::kDefaultMaxPixels;
  std::uint64_t max_memory_mib_ = imaging::kDefaultMaxMemory >> 20;
  std::vector<std::string> text_;
  CLI::Option *text_opt_ = nullptr;
  Lettering lettering_;
  UpdateChoice update_;
};

}  // namespace

std::unique_ptr<Verb> add_show(CLI::App &app) { return std::make_unique<Show>(app); }

}  // namespace inkpanel::command
