// The command's text options (text_options.h).
#include "inkpanel/text_options.h"

#include <strings.h>

#include <cstring>

#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "inkpanel/fonts.h"
#include "inkpanel/status.h"
#ifdef INKPANEL_HAVE_FREETYPE
#include "inkpanel/freetype_font.h"
#endif

namespace inkpanel::app {

namespace {

// A shipped font is not owned: it lives in the program's tables.
std::shared_ptr<const GlyphSource> unowned(const GlyphSource &f) {
  // The empty deleter lets open_font return one pointer type for shipped and loaded fonts; f
  // itself must outlive each copy.
  return std::shared_ptr<const GlyphSource>(&f, [](const GlyphSource *) {});
}

#ifdef INKPANEL_HAVE_FREETYPE
// A file is named with a '/' or by a font file's extension; any other name is
// a family. Whatever lies in the working folder does not decide it: run in a
// shared folder (/tmp), another user's file or FIFO named "DejaVu Sans" would
// otherwise be read as the font.
bool looks_like_path(const std::string &s) {
  if (s.find('/') != std::string::npos) return true;
  static const char *const kExtensions[] = {".ttf", ".ttc", ".otf", ".otc",  ".otb",   ".pcf", ".pcf.gz",
                                            ".bdf", ".pfa", ".pfb", ".woff", ".woff2", ".cff", ".fon"};
  for (const char *e : kExtensions) {
    const std::size_t n = std::strlen(e);
    // Compares the end of the name without regard to case, so Sans.TTF is a file. The name must be
    // longer than the extension: a bare .ttf counts as a family.
    if (s.size() > n && strncasecmp(s.c_str() + s.size() - n, e, n) == 0) return true;
  }
  return false;
}
#endif

}  // namespace

std::string builtin_font_names() {
  std::string names;
  // The table ends at an entry whose name is null.
  for (const fonts::NamedFont *f = fonts::kNamedFonts; f->name; ++f)
    names += (names.empty() ? "" : ", ") + std::string(f->name);
  return names;
}

// The options write into choice when the command line is parsed, so choice must outlive cmd's
// parsing.
void add_text_options(CLI::App *cmd, TextChoice &choice) {
  cmd->add_option(
         "--font", choice.font,
         "Font: a built-in name (" + builtin_font_names() +
             "), a font file (TrueType, OpenType, PCF, BDF) or a family name such as \"DejaVu Sans\"")
      ->type_name("NAME|FILE");
  cmd->add_option("--align", choice.align, "left (default), centre or right, within the panel's width from X")
      ->check(CLI::IsMember(align_names(true)));
}

// A name that is not in the table falls back to left.
Align FontChooser::align() const { return align_from_name(choice_.align).value_or(Align::Left); }

// With aliases it gives each name the option accepts, without them only the entries marked as
// listed.
std::vector<std::string> align_names(bool with_aliases) {
  std::vector<std::string> names;
  for (const AlignName &a : kAlignNames)
    if (with_aliases || a.listed) names.emplace_back(a.name);
  return names;
}

std::optional<Align> align_from_name(std::string_view name) {
  for (const AlignName &a : kAlignNames)
    if (name == a.name) return a.align;
  return std::nullopt;
}

std::string builtin_font_sizes() {
  std::string sizes;
  for (std::size_t i = 0; i < std::size(kFontSizes); ++i) {
    // Puts " and " before the last size and a comma before the others: 8, 12 and 16.
    if (i > 0) sizes += i + 1 == std::size(kFontSizes) ? " and " : ", ";
    sizes += std::to_string(kFontSizes[i].size);
  }
  return sizes;
}

FontRefused::FontRefused(Why why, std::string font, int size)
    : std::invalid_argument(
          why == Why::NoBuiltinSize
              ? "the built-in fonts are " + builtin_font_sizes() + " px, not " + std::to_string(size)
              : "this build has no FreeType; the built-in fonts are " + builtin_font_names()),
      why_(why),
      font_(std::move(font)),
      size_(size) {}

// An empty name picks a built-in font by size, or throws if there is none of that size. A built-in
// name comes next and ignores size; it wins over a family of the same name. What is left goes to
// FreeType, or is refused in a build without it.
std::shared_ptr<const GlyphSource> open_font(const std::string &font, int size, std::uint64_t max_memory) {
  if (font.empty()) {
    if (const std::optional<Font> f = font_from_size(size)) return unowned(Canvas::font_of(*f));
    throw FontRefused(FontRefused::Why::NoBuiltinSize, font, size);
  }
  if (const BitmapFont *named = fonts::font_named(font.c_str())) return unowned(*named);  // its own size
#ifdef INKPANEL_HAVE_FREETYPE
  const std::string path = looks_like_path(font) ? font : FreeTypeFont::find_family(font);
  // 0 means no limit was chosen, so the constructor's own default applies.
  if (max_memory == 0) return std::make_shared<FreeTypeFont>(path, size);
  return std::make_shared<FreeTypeFont>(path, size, max_memory);
#else
  (void)max_memory;
  throw FontRefused(FontRefused::Why::NoFreeType, font, size);
#endif
}

namespace {

// A refused font in the command's words, with its options.
std::string command_words(const FontRefused &e) {
  // Rewords the refusal with option names, which the exception's own text, meant for callers
  // without a command line, leaves out.
  switch (e.why()) {
    case FontRefused::Why::NoBuiltinSize:
      return "--size " + std::to_string(e.size()) + ": the built-in fonts are " + builtin_font_sizes() +
             " px; give --font for other sizes";
    case FontRefused::Why::NoFreeType:
      break;
  }
  return "--font " + e.font() + ": this build has no FreeType; the built-in fonts are " +
         builtin_font_names();
}

}  // namespace

// Opens a font once per size and keeps it in by_size_, so the reference stays good while that
// entry does. A failed open stores nothing and is tried again on the next call. FontRefused must
// be caught before std::invalid_argument, its base, or its wording with the options would be lost.
const GlyphSource &FontChooser::font(int size) {
  auto known = by_size_.find(size);
  if (known != by_size_.end()) return *known->second;
  std::shared_ptr<const GlyphSource> f;
  try {
    f = open_font(choice_.font, size, choice_.max_memory);
  } catch (const FontRefused &e) {
    throw Failure(kUsage, command_words(e));
  } catch (const std::invalid_argument &e) {
    throw Failure(kUsage, e.what());
#ifdef INKPANEL_HAVE_FREETYPE
  } catch (const FontError &e) {
    std::string hint;
    // Rounds the bytes needed up to whole MiB, so that the suggested limit is enough: 1572864
    // bytes (1.5 MiB) give 2.
    if (e.memory_needed() != 0)
      hint = "; --max-memory " + std::to_string((e.memory_needed() + (1u << 20) - 1) >> 20) + " allows it";
    throw Failure(kBadInput, std::string("--font: ") + e.what() + hint);
#endif
  } catch (const std::runtime_error &e) {
    throw Failure(kBadInput, std::string("--font: ") + e.what());
  }
  return *by_size_.emplace(size, f).first->second;
}

// Lays the text out in the width from x to the canvas's right edge: 180 pixels for x = 20 on a
// canvas 200 wide. Alignment works within that width, and the background is painted too.
int draw_caption(Canvas &canvas, int x, int y, const std::string &text, const GlyphSource &font, int scale,
                 Align align) {
  TextStyle style;
  style.scale = scale;
  style.align = align;
  style.background = Blend::Opaque;
  return canvas.text_box(x, y, canvas.width() - x, text.c_str(), font, style);
}

// Measures with the same width and scale as draw_caption, so both must get the same x, font and
// scale for the height to fit what is drawn.
int caption_height(const Canvas &canvas, int x, const std::string &text, const GlyphSource &font, int scale) {
  TextStyle style;
  style.scale = scale;
  const TextMetrics m = Canvas::measure(text.c_str(), font, style, canvas.width() - x);
  // A scale below 1 counts as 1. Three lines of a 16-pixel font at scale 2 take 3 * 16 * 2 = 96
  // pixels.
  return m.lines * font.line_height() * (scale < 1 ? 1 : scale);
}

}  // namespace inkpanel::app
