// `inkpanel text TEXT...`: lines of text on white, one an argument; with
// --partial drawn over the picture the panel shows (known from the cache).
// Several texts, each with its own place, font, size, alignment, wrap width,
// colour and background, and lines and rectangles, make a screen
// (layout.h); they are drawn in the order given.
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>

#include "apps/inkpanel/commands/command.h"
#include "inkpanel/imaging.h"
#include "inkpanel/limit_options.h"
#include "apps/inkpanel/commands/mqtt.h"
#include "inkpanel/status.h"
#include "apps/inkpanel/commands/layout.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

const char *const kColors[] = {"black", "white"};
// Shapes may reach past the panel (a frame around it), within this.
constexpr int kShapeLimit = 10000;

// "A,B,C,D": four whole numbers, each read whole, into v.
bool read_four(const std::string &s, std::array<int, 4> &v) {
  const char *p = s.c_str();
  const char *end = p + s.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0 && (p == end || *p++ != ',')) return false;
    long long n = 0;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (next == p || ec != std::errc() || n < -kShapeLimit || n > kShapeLimit) return false;
    v[i] = static_cast<int>(n);
    p = next;
  }
  return p == end;
}

// The check of --line X0,Y0,X1,Y1 (any, within +-kShapeLimit) and of
// --rect / --fill-rect X,Y,W,H (W and H at least 1).
CLI::Validator shape_check(bool sized, const char *form) {
  return CLI::Validator(
      [sized, form](std::string &v) -> std::string {
        std::array<int, 4> s{};
        if (!read_four(v, s))
          return std::string("expected ") + form + " (four whole numbers from -" +
                 std::to_string(kShapeLimit) + " to " + std::to_string(kShapeLimit) +
                 ", e.g. 0,0,250,20), not '" + v + "'";
        if (sized && (s[2] < 1 || s[3] < 1)) return "'" + v + "': the width and height are at least 1";
        return {};
      },
      form);
}

class Text : public Verb {
 public:
  explicit Text(CLI::App &app) {
    CLI::App *text =
        app.add_subcommand("text", "Show lines of text on white (with --partial: over what is shown)");
    subcommand_ = text;
    text_opt_ = text->add_option("TEXT", lines_, "Lines of text, one an argument");
    add_lettering(text, lettering_);
    // Each --font and --align is for the texts after it (see the footer).
    font_opt_ = text->get_option("--font")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    align_opt_ = text->get_option("--align")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    width_opt_ =
        text->add_option("--width", width_,
                         "Wrap the texts after it at W pixels from their X (1 to 250; default: to the\n"
                         "panel's right edge); --align aligns within that width")
            ->transform(whole_number())
            ->check(CLI::Range(1, kLandscapeWidth))
            ->type_name("W");
    color_opt_ =
        text->add_option("--color", color_, "black (default) or white: the texts and shapes after it")
            ->check(CLI::IsMember(std::vector<std::string>(std::begin(kColors), std::end(kColors))));
    transparent_opt_ = text->add_flag(
        "--transparent", "Draw the texts after it without erasing what lies behind them (ink only)");
    opaque_opt_ =
        text->add_flag("--opaque", "Draw the texts after it on cells of the other colour (default)");
    line_opt_ = text->add_option("--line", line_, "A line from X0,Y0 to X1,Y1, both ends included")
                    ->check(shape_check(false, "X0,Y0,X1,Y1"))
                    ->type_name("X0,Y0,X1,Y1");
    rect_opt_ =
        text->add_option("--rect", rect_, "The outline of a rectangle: top-left X,Y, width W, height H")
            ->check(shape_check(true, "X,Y,W,H"))
            ->type_name("X,Y,W,H");
    fill_opt_ =
        text->add_option("--fill-rect", fill_rect_, "A filled rectangle: top-left X,Y, width W, height H")
            ->check(shape_check(true, "X,Y,W,H"))
            ->type_name("X,Y,W,H");
    for (CLI::Option *o : {width_opt_, color_opt_, line_opt_, rect_opt_, fill_opt_})
      o->allow_extra_args(false);
    text->add_option("--max-memory", max_memory_mib_,
                     "Refuse font files that need more memory, in MiB: the file, held whole, and its\n"
                     "glyphs (default 48; the command then stays below 64 MiB)")
        ->check(imaging::whole_range(1, imaging::kMaxMemoryMib))
        ->type_name("MIB");
    add_update_flags(text, update_, "Partial update, the text drawn over the picture the panel shows",
                     "Full refresh on white");
    text->footer(
        "Texts, lines and rectangles are drawn in the order given. Each TEXT takes the --at given\n"
        "just before it (without one it goes below the text before, at its X), and the --font,\n"
        "--size, --scale, --align, --width, --color and --transparent/--opaque given before it,\n"
        "which hold until given again; shapes take --color. So a screen of its own reads:\n"
        "  inkpanel text --rect 0,0,250,122 --fill-rect 0,0,250,20 --color white --transparent \\\n"
        "    --at 4,2 \"Weather\" --color black --opaque --at 4,30 --font dejavu-sans-24 \"21 °C\"\n"
        "Given once each, with none of --width, --color, --transparent, --opaque or a shape, the\n"
        "options hold for every TEXT wherever they stand (--at places the first), as they always did.\n"
        "A text or shape that reaches past the panel's edges is named in a note on stderr.");
    // No TEXT is fine when there is a shape to draw.
    text->callback([this] {
      if (!missing().empty()) throw CLI::RequiredError(missing());
    });
  }

  std::string missing() const override {
    return lines_.empty() && line_.empty() && rect_.empty() && fill_rect_.empty() ? "TEXT" : "";
  }

  int run(const Globals &g) override {
    // Font files are held within the memory bound, read before the panel is touched.
    lettering_.font.max_memory = max_memory_mib_ << 20;
    const bool laid_out = layout_asked();
    std::vector<LayoutItem> items = laid_out ? items_in_order() : items_as_lines();
    // Fonts are chosen (and files read) before the panel is touched: one
    // chooser per --font, asked for each size it draws.
    std::map<std::pair<std::string, bool>, std::unique_ptr<FontChooser>> choosers;
    const FontOf font_of = [&](const LayoutItem &it) -> const GlyphSource & {
      auto &c = choosers[{it.font, it.size_given}];
      if (!c) {
        TextChoice choice = lettering_.font;
        choice.font = it.font;
        choice.size_given = it.size_given;
        c = std::make_unique<FontChooser>(choice);
      }
      return c->font(it.size);
    };
    for (const LayoutItem &it : items)
      if (it.kind == LayoutItem::Kind::Text) (void)font_of(it);
    const std::vector<Placed> placed = place(items, font_of);
    for (const std::string &n : outside_notes(items, placed)) note(n);
    // What no font had, from the layout drawn once to place it (the lines as
    // always drawn name theirs as they are drawn, draw_captions).
    if (laid_out)
      for (auto &c : choosers)
        for (const std::string &n : c.second->notes()) note(n);

    // The lines as always drawn take theirs from the chooser that placed
    // them, one for the run: what no font had is named once, a font file
    // held once, however often the picture is drawn.
    FontChooser *lines_font =
        laid_out || items.empty() ? nullptr : choosers.at({items[0].font, items[0].size_given}).get();
    const bool over = update_.partial;
    if (!g.mqtt_url.empty()) {
      if (!laid_out) {
        // The lines as JSON: the panel's service lays them out with its fonts.
        std::optional<std::pair<int, int>> at;
        if (!lettering_.at.empty()) at = parse_at(lettering_.at[0]);
        const std::optional<int> size =
            lettering_.size.empty() ? std::nullopt : std::optional<int>(lettering_.size[0]);
        const std::optional<int> scale =
            lettering_.scale.empty() ? std::nullopt : std::optional<int>(lettering_.scale[0]);
        through_broker(g, "text",
                       text_payload(lines_, lettering_.font, size, scale, at, update_.mode(Update::Auto)));
        return kOk;
      }
      // A layout is drawn here, and sent as the picture it makes.
      if (over)
        throw Failure(kUsage,
                      "--mqtt: a layout (shapes, options given per text) cannot be drawn over what a panel "
                      "on a broker shows; give it without --partial");
      Canvas canvas;
      draw_layout(canvas, items, placed, font_of);
      through_broker(g, "show", png_of(canvas), update_.mode(Update::Auto));
      return kOk;
    }
    update_panel(
        g,
        [&](const std::optional<Canvas> &known) {
          Canvas canvas = over && known ? *known : Canvas{};
          if (laid_out)
            draw_layout(canvas, items, placed, font_of);
          else
            draw_lines(canvas, *lines_font);
          return canvas;
        },
        update_.mode(Update::Auto));
    return kOk;
  }

 private:
  // Any option given twice, or any of the options that lay out a screen.
  bool layout_asked() const {
    for (const CLI::Option *o :
         {lettering_.at_opt, lettering_.size_opt, lettering_.scale_opt, font_opt_, align_opt_})
      if (o->count() > 1) return true;
    for (const CLI::Option *o :
         {width_opt_, color_opt_, transparent_opt_, opaque_opt_, line_opt_, rect_opt_, fill_opt_})
      if (o->count() > 0) return true;
    return false;
  }

  // The lines as the command has always read them: every option for every
  // line, --at where the first begins, the others below it.
  std::vector<LayoutItem> items_as_lines() const {
    LayoutItem c;
    if (!lettering_.at.empty()) c.at = parse_at(lettering_.at[0]);
    if (!lettering_.size.empty()) c.size = lettering_.size[0];
    c.size_given = !lettering_.size.empty();
    if (!lettering_.scale.empty()) c.scale = lettering_.scale[0];
    c.font = lettering_.font.font;
    c.align = align_from_name(lettering_.font.align).value_or(Align::Left);
    std::vector<LayoutItem> items;
    for (const std::string &l : lines_) {
      LayoutItem k = c;
      k.text = l;
      if (!items.empty()) k.at.reset();
      items.push_back(k);
    }
    return items;
  }

  // Draws the lines of items_as_lines() as the command always has.
  void draw_lines(Canvas &canvas, FontChooser &fonts) const {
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
    const GlyphSource &font = fonts.font(c.size);
    if (c.at && captions.size() > 1) {
      // Lines after the first follow below it (a wrapped line takes its rows).
      int y = c.at->second;
      for (std::size_t i = 1; i < captions.size(); ++i) {
        y += caption_height(Canvas{}, c.at->first, captions[i - 1].text, font, c.scale);
        captions[i].at = std::pair<int, int>{c.at->first, y};
      }
    }
    draw_captions(canvas, captions, fonts);
  }

  // Texts and shapes in the order given, each text with the options before it.
  std::vector<LayoutItem> items_in_order() const {
    std::vector<LayoutItem> items;
    LayoutItem settings;  // what holds for the next text or shape
    std::optional<std::pair<int, int>> at;
    std::vector<std::string> after_last;  // options given after the last text or shape
    std::map<const CLI::Option *, std::size_t> used;
    auto next = [&](const CLI::Option *o) -> const std::string & { return o->results()[used[o]++]; };
    auto value_after = [&](const CLI::Option *o, const std::string &v) {
      after_last.push_back(o->get_name() + (v.empty() ? "" : " " + v));
    };
    for (const CLI::Option *o : subcommand_->parse_order()) {
      if (o == text_opt_) {
        LayoutItem t = settings;
        t.text = next(o);
        t.at = at;
        at.reset();
        items.push_back(t);
        after_last.clear();
      } else if (o == line_opt_ || o == rect_opt_ || o == fill_opt_) {
        LayoutItem s = settings;
        s.kind = o == line_opt_   ? LayoutItem::Kind::Line
                 : o == rect_opt_ ? LayoutItem::Kind::Rect
                                  : LayoutItem::Kind::FillRect;
        read_four(next(o), s.shape);
        items.push_back(s);
        after_last.clear();
      } else if (o == lettering_.at_opt) {
        const std::string &v = next(o);
        at = parse_at(v);
        value_after(o, v);
      } else if (o == lettering_.size_opt) {
        // The values as the parser read (and checked) them: 0x10 is 16.
        const std::size_t i = used[o]++;
        settings.size = lettering_.size.at(i);
        settings.size_given = true;
        value_after(o, o->results()[i]);
      } else if (o == lettering_.scale_opt) {
        const std::size_t i = used[o]++;
        settings.scale = lettering_.scale.at(i);
        value_after(o, o->results()[i]);
      } else if (o == width_opt_) {
        const std::size_t i = used[o]++;
        settings.width = width_.at(i);
        value_after(o, o->results()[i]);
      } else if (o == font_opt_) {
        settings.font = next(o);
        value_after(o, settings.font);
      } else if (o == align_opt_) {
        const std::string &v = next(o);
        settings.align = align_from_name(v).value_or(Align::Left);
        value_after(o, v);
      } else if (o == color_opt_) {
        const std::string &v = next(o);
        settings.color = v == kColors[1] ? Color::White : Color::Black;
        value_after(o, v);
      } else if (o == transparent_opt_ || o == opaque_opt_) {
        settings.transparent = o == transparent_opt_;
        value_after(o, "");
      }
    }
    if (!after_last.empty())
      throw Failure(kUsage,
                    after_last.front() +
                        " comes after the last text or shape, so it is for nothing: give it before the "
                        "text it is for (each TEXT takes the options given before it)");
    return items;
  }

  std::vector<std::string> lines_;
  std::vector<int> width_;
  std::vector<std::string> color_, line_, rect_, fill_rect_;
  std::uint64_t max_memory_mib_ = imaging::kDefaultMaxMemory >> 20;
  Lettering lettering_;
  UpdateChoice update_;
  CLI::Option *text_opt_ = nullptr, *font_opt_ = nullptr, *align_opt_ = nullptr, *width_opt_ = nullptr,
              *color_opt_ = nullptr, *transparent_opt_ = nullptr, *opaque_opt_ = nullptr,
              *line_opt_ = nullptr, *rect_opt_ = nullptr, *fill_opt_ = nullptr;
};

}  // namespace

std::unique_ptr<Verb> add_text(CLI::App &app) { return std::make_unique<Text>(app); }

}  // namespace inkpanel::command
