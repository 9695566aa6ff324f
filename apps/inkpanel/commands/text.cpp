// `inkpanel text TEXT...`: lines of text on white, one an argument; with
// --partial drawn over the picture the panel shows (known from the cache).
#include <cstdint>

#include "command.h"
#include "inkpanel/imaging.h"
#include "inkpanel/limit_options.h"
#include "mqtt.h"
#include "inkpanel/status.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

class Text : public Verb {
 public:
  explicit Text(CLI::App &app) {
    CLI::App *text =
        app.add_subcommand("text", "Show lines of text on white (with --partial: over what is shown)");
    subcommand_ = text;
    text->add_option("TEXT", lines_, "Lines of text, one an argument")->required();
    add_lettering(text, lettering_);
    text->add_option("--max-memory", max_memory_mib_,
                     "Refuse font files that need more memory, in MiB: the file, held whole, and its\n"
                     "glyphs (default 48; the command then stays below 64 MiB)")
        ->check(imaging::whole_range(1, imaging::kMaxMemoryMib))
        ->type_name("MIB");
    add_update_flags(text, update_, "Partial update, the text drawn over the picture the panel shows",
                     "Full refresh on white");
  }

  int run(const Globals &g) override {
    Caption c;
    if (!lettering_.at.empty()) c.at = parse_at(lettering_.at[0]);
    if (!lettering_.size.empty()) c.size = lettering_.size[0];
    if (!lettering_.scale.empty()) c.scale = lettering_.scale[0];
    std::vector<Caption> captions;
    for (const std::string &l : lines_) {
      Caption k = c;
      k.text = l;
      if (!captions.empty()) k.at.reset();
      captions.push_back(k);
    }
    // Fonts are chosen (and files read) before the panel is touched.
    lettering_.font.max_memory = max_memory_mib_ << 20;
    FontChooser fonts(lettering_.font);
    const GlyphSource &font = fonts.font(c.size);
    if (c.at && captions.size() > 1) {
      // Lines after the first follow below it (a wrapped line takes its rows).
      int y = c.at->second;
      for (std::size_t i = 1; i < captions.size(); ++i) {
        y += caption_height(Canvas{}, c.at->first, captions[i - 1].text, font, c.scale);
        captions[i].at = std::pair<int, int>{c.at->first, y};
      }
    }
    const bool over = update_.partial;
    if (!g.mqtt_url.empty()) {
      std::optional<std::pair<int, int>> at;
      if (!lettering_.at.empty()) at = parse_at(lettering_.at[0]);
      const std::optional<int> size = lettering_.size.empty() ? std::nullopt : std::optional<int>(c.size);
      const std::optional<int> scale = lettering_.scale.empty() ? std::nullopt : std::optional<int>(c.scale);
      through_broker(g, "text",
                     text_payload(lines_, lettering_.font, size, scale, at, update_.mode(Update::Auto)));
      return kOk;
    }
    update_panel(
        g,
        [&](const std::optional<Canvas> &known) {
          Canvas canvas = over && known ? *known : Canvas{};
          draw_captions(canvas, captions, fonts);
          return canvas;
        },
        update_.mode(Update::Auto));
    return kOk;
  }

 private:
  std::vector<std::string> lines_;
  std::uint64_t max_memory_mib_ = imaging::kDefaultMaxMemory >> 20;
  Lettering lettering_;
  UpdateChoice update_;
};

}  // namespace

std::unique_ptr<Verb> add_text(CLI::App &app) { return std::make_unique<Text>(app); }

}  // namespace inkpanel::command
