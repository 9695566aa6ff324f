// The command's text options (text_options.h).
#include "apps/inkpanel/commands/text_options.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "inkpanel/status.h"
#ifdef INKPANEL_HAVE_FREETYPE
#include "inkpanel/freetype_font.h"
#endif

namespace inkpanel::app {

// CLI11 writes into `choice` while it parses, after this call has returned, so `choice` must
// outlive the command's parsing.
void add_text_options(CLI::App *cmd, TextChoice &choice) {
  cmd->add_option(
         "--font", choice.font,
         "Font: a built-in name (" + builtin_font_names() +
             "), a font file (TrueType, OpenType, PCF, BDF) or a family name such as \"DejaVu Sans\"")
      ->type_name("NAME|FILE");
  cmd->add_option("--align", choice.align, "left (default), centre or right, within the panel's width from X")
      ->check(CLI::IsMember(align_names(true)));
}

// A name that is no alignment gives left instead of an error.
Align FontChooser::align() const { return align_from_name(choice_.align).value_or(Align::Left); }

namespace {

// A refused font in the command's words, with its options.
std::string command_words(const FontRefused &e) {
  const std::string family = builtin_family(e.font());
  const std::string other_sizes =
      family.empty() ? std::string() : "; for other sizes give --font \"" + family + "\"";
  switch (e.why()) {
    case FontRefused::Why::NoBuiltinSize:
      return "--size " + std::to_string(e.size()) + ": the built-in fonts are " + builtin_font_sizes() +
             " px; give --font for other sizes";
    case FontRefused::Why::BuiltinSize:
      return "--size " + std::to_string(e.size()) + ": " + e.font() +
             " is a built-in font of its own size only; " + builtin_sizes_words(e.font()) + other_sizes;
    case FontRefused::Why::NoSuchBuiltin:
      return "--font " + e.font() + ": no built-in font has that name; " + builtin_sizes_words(e.font()) +
             other_sizes;
    // Leaves the switch for the message below it, which also ends the function for a value no case
    // names.
    case FontRefused::Why::NoFreeType:
      break;
  }
  return "--font " + e.font() + ": this build has no FreeType; the built-in fonts are " +
         builtin_font_names();
}

}  // namespace

const GlyphSource &FontChooser::font(int size) {
  // Keyed by the size asked for. A refused size throws before it is stored, so asking again tries
  // to open it again.
  auto known = by_size_.find(size);
  if (known != by_size_.end()) return *known->second;
  std::shared_ptr<const CoveredFont> f;
  try {
    // Without --size the font gets no size to meet, so `size` is then just the key it is kept
    // under.
    f = open_font(choice_.font, choice_.size_given ? std::optional<int>(size) : std::nullopt,
                  choice_.max_memory);
  } catch (const FontRefused &e) {
    // Handlers are tried in the order written: the specific types stay ahead of the standard ones,
    // which could otherwise take them and lose the option's wording or the memory hint.
    throw Failure(kUsage, command_words(e));
  } catch (const std::invalid_argument &e) {
    throw Failure(kUsage, e.what());
#ifdef INKPANEL_HAVE_FREETYPE
  } catch (const FontError &e) {
    std::string hint;
    // Rounded up to whole MiB, as rounding down would suggest a limit still too small: 60000000
    // bytes are 57.2 MiB, so the hint says 58.
    if (e.memory_needed() != 0)
      hint = "; --max-memory " + std::to_string((e.memory_needed() + (1u << 20) - 1) >> 20) + " allows it";
    throw Failure(kBadInput, std::string("--font: ") + e.what() + hint);
#endif
  } catch (const std::runtime_error &e) {
    throw Failure(kBadInput, std::string("--font: ") + e.what());
  }
  // The reference holds as long as this chooser: the map keeps the font and later sizes don't move
  // its entries.
  return *by_size_.emplace(size, f).first->second;
}

std::vector<std::string> FontChooser::notes() {
  std::vector<char32_t> fresh;
  // `noted_` spans sizes and calls, so a character missing at two sizes is named once.
  for (const auto &[size, font] : by_size_)
    for (char32_t cp : font->take_missing())
      if (noted_.insert(cp).second) fresh.push_back(cp);
  if (fresh.empty()) return {};
  return {"no font has " + characters_named(fresh) +
          (fresh.size() == 1 ? ": drawn as a box" : ": drawn as boxes")};
}

}  // namespace inkpanel::app
