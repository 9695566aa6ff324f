// Fonts chosen by name for the Linux front ends (font_choice.h).
#include "canvas/font_choice/font_choice.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "inkpanel/fonts.h"
#ifdef INKPANEL_HAVE_FREETYPE
#include "inkpanel/freetype_font.h"
#endif

namespace inkpanel {

namespace {

// A shipped font is not owned: it lives in the program's tables.
std::shared_ptr<const GlyphSource> unowned(const GlyphSource &f) {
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
    if (s.size() > n && strncasecmp(s.c_str() + s.size() - n, e, n) == 0) return true;
  }
  return false;
}
#endif

}  // namespace

std::string builtin_font_names() {
  std::string names;
  for (const fonts::NamedFont *f = fonts::kNamedFonts; f->name; ++f)
    names += (names.empty() ? "" : ", ") + std::string(f->name);
  return names;
}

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
    if (i > 0) sizes += i + 1 == std::size(kFontSizes) ? " and " : ", ";
    sizes += std::to_string(kFontSizes[i].size);
  }
  return sizes;
}

namespace {

std::string lowercase(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A shipped font's name without its size: "dejavu-sans-mono-12" is of
// "dejavu-sans-mono", "font1206" of "font" (the library's own).
std::string slug_of(const std::string &name) {
  const std::string n = lowercase(name);
  if (n.size() > 4 && n.compare(0, 4, "font") == 0 &&
      std::all_of(n.begin() + 4, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return "font";
  const std::size_t dash = n.find_last_of('-');
  if (dash != std::string::npos && dash + 1 < n.size() &&
      std::all_of(n.begin() + static_cast<std::ptrdiff_t>(dash) + 1, n.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return n.substr(0, dash);
  return n;
}

// The shipped fonts of the family a name is in the form of, in their order.
std::vector<const fonts::NamedFont *> siblings_of(const std::string &font) {
  std::vector<const fonts::NamedFont *> out;
  const std::string slug = slug_of(font);
  for (const fonts::NamedFont *f = fonts::kNamedFonts; f->name; ++f)
    if (slug_of(f->name) == slug) out.push_back(f);
  return out;
}

// A name in the shipped fonts' form that no shipped font has: their family
// at another size ("dejavu-sans-20", "terminus-12", "font1207"), or the
// family alone with its dashes ("dejavu-sans"). fontconfig would read the
// dashes as FAMILY-SIZE and look for a family "dejavu"; "terminus" or
// "Terminus" alone is a family name fontconfig knows.
bool like_a_builtin(const std::string &font) {
  if (siblings_of(font).empty()) return false;
  return slug_of(font) != lowercase(font) || font.find('-') != std::string::npos;
}

// The characters of the default-ignorable kind (joiners, direction marks,
// variation selectors, the byte order mark): drawn as nothing, never as a box.
bool invisible(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || (cp >= 0xE0100 && cp <= 0xE01EF);
}

std::string utf8_of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

#ifdef INKPANEL_HAVE_FREETYPE
// A family name as fontconfig's name syntax takes it literally.
std::string fc_escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '-' || c == ':' || c == ',') out += '\\';
    out += c;
  }
  return out;
}
#endif

}  // namespace

std::string builtin_siblings(const std::string &font) {
  std::vector<std::string> names;
  for (const fonts::NamedFont *f : siblings_of(font)) names.emplace_back(f->name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

std::string builtin_sizes_words(const std::string &font) {
  const auto s = siblings_of(font);
  if (!s.empty() && !s.front()->family) return "the library's fonts are " + builtin_siblings(font);
  return std::string(s.size() > 1 ? "the family's built-in sizes are " : "the family's built-in size is ") +
         builtin_siblings(font);
}

std::string builtin_family(const std::string &font) {
  const auto s = siblings_of(font);
  return s.empty() || !s.front()->family ? std::string() : s.front()->family;
}

std::string characters_named(const std::vector<char32_t> &cps) {
  // A page of CJK in a Latin font would make a note as long as the page.
  constexpr std::size_t kNamed = 12;
  std::string text;
  for (std::size_t i = 0; i < cps.size() && i < kNamed; ++i) {
    const char32_t cp = cps[i];
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    // A control character is named by its code alone.
    const bool shown = cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0);
    text += (text.empty() ? "" : ", ") + (shown ? utf8_of(cp) + " (" + code + ")" : std::string(code));
  }
  if (cps.size() > kNamed) text += " and " + std::to_string(cps.size() - kNamed) + " more";
  return text;
}

FontRefused::FontRefused(Why why, std::string font, int size)
    : std::invalid_argument(
          why == Why::NoBuiltinSize
              ? "the built-in fonts are " + builtin_font_sizes() + " px, not " + std::to_string(size)
          : why == Why::BuiltinSize ? font + " has only its own size, not " + std::to_string(size) + " px"
          : why == Why::NoSuchBuiltin
              ? "no built-in font is named " + font
              : "this build has no FreeType; the built-in fonts are " + builtin_font_names()),
      why_(why),
      font_(std::move(font)),
      size_(size) {}

struct CoveredFont::Fallbacks {
#ifdef INKPANEL_HAVE_FREETYPE
  std::unique_ptr<FontFallbacks> list;
  std::map<std::pair<std::string, int>, std::unique_ptr<FreeTypeFont>> opened;  // nullptr: could not be
#endif
  std::map<char32_t, const GlyphSource *> by_cp;  // nullptr: none has it
};

CoveredFont::CoveredFont(std::shared_ptr<const GlyphSource> chosen, std::string fallbacks, int pixels,
                         std::uint64_t max_memory)
    : chosen_(std::move(chosen)),
      fallbacks_pattern_(std::move(fallbacks)),
      pixels_(pixels),
      max_memory_(max_memory) {
  // A box the height of a capital, two thirds as wide, on the baseline.
  const int h = std::max(3, chosen_->ascent() * 3 / 4), w = std::max(3, h * 2 / 3);
  const int pitch = (w + 7) / 8;
  box_bits_.assign(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h), 0);
  const auto set = [this, pitch](int x, int y) {
    box_bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch) +
              static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  };
  for (int x = 0; x < w; ++x) set(x, 0), set(x, h - 1);
  for (int y = 0; y < h; ++y) set(0, y), set(w - 1, y);
  box_.bits = box_bits_.data();
  box_.width = w;
  box_.height = h;
  box_.left = 1;
  box_.top = h;
  box_.advance = w + 2;
  box_.pitch = pitch;
  box_.layout = GlyphBits::Pitched;
}

CoveredFont::~CoveredFont() = default;

const GlyphSource *CoveredFont::fallback_for(char32_t cp) const {
  if (fallbacks_pattern_.empty()) return nullptr;
  if (!fallbacks_) fallbacks_ = std::make_unique<Fallbacks>();
  const auto known = fallbacks_->by_cp.find(cp);
  if (known != fallbacks_->by_cp.end()) return known->second;
  const GlyphSource *found = nullptr;
#ifdef INKPANEL_HAVE_FREETYPE
  try {
    if (!fallbacks_->list) fallbacks_->list = std::make_unique<FontFallbacks>(fallbacks_pattern_);
    if (const std::optional<FontFile> file = fallbacks_->list->covering(cp)) {
      auto &font = fallbacks_->opened[{file->path, file->index}];
      if (!font) {
        try {
          // Each within the bound the chosen font was opened with.
          font = max_memory_ == 0
                     ? std::make_unique<FreeTypeFont>(file->path, pixels_, file->index)
                     : std::make_unique<FreeTypeFont>(file->path, pixels_, file->index, max_memory_);
        } catch (const FontError &) {
          // A fallback that cannot be read, or a bitmap font without this size: none.
        }
      }
      GlyphView probe;
      if (font && font->find(cp, probe)) found = font.get();
    }
  } catch (const FontError &) {
    // fontconfig does not start: no fallbacks.
  }
#endif
  fallbacks_->by_cp[cp] = found;
  return found;
}

bool CoveredFont::find(char32_t cp, GlyphView &out) const {
  if (chosen_->find(cp, out)) return true;
  if (cp == kReplacementChar) {
    chosen_->replacement(out);  // invalid UTF-8, as before
    return true;
  }
  if (invisible(cp)) {
    out = GlyphView{};
    return true;
  }
  if (const GlyphSource *f = fallback_for(cp))
    if (f->find(cp, out)) return true;
  if (missing_set_.insert(cp).second) missing_.push_back(cp);
  out = box_;
  return true;
}

std::vector<char32_t> CoveredFont::take_missing() const {
  std::vector<char32_t> out;
  out.swap(missing_);
  missing_set_.clear();
  return out;
}

std::shared_ptr<const CoveredFont> open_font(const std::string &font, std::optional<int> size,
                                             std::uint64_t max_memory) {
  if (font.empty()) {
    const int px = size.value_or(Canvas::glyph_height(Font::F1608));
    if (const std::optional<Font> f = font_from_size(px))
      return std::make_shared<const CoveredFont>(unowned(Canvas::font_of(*f)), std::string(), px);
    throw FontRefused(FontRefused::Why::NoBuiltinSize, font, px);
  }
  for (const fonts::NamedFont *f = fonts::kNamedFonts; f->name; ++f) {
    if (std::strcmp(f->name, font.c_str()) != 0) continue;
    if (size && *size != f->pixels) throw FontRefused(FontRefused::Why::BuiltinSize, font, *size);
    return std::make_shared<const CoveredFont>(unowned(*f->font), std::string(), f->pixels);  // its own size
  }
  if (like_a_builtin(font)) throw FontRefused(FontRefused::Why::NoSuchBuiltin, font, size.value_or(0));
#ifdef INKPANEL_HAVE_FREETYPE
  const int px = size.value_or(16);
  const FontFile file = looks_like_path(font) ? FontFile{font, 0} : FreeTypeFont::find_face(font);
  auto ft = max_memory == 0 ? std::make_shared<const FreeTypeFont>(file.path, px, file.index)
                            : std::make_shared<const FreeTypeFont>(file.path, px, file.index, max_memory);
  // Fallbacks like the face opened: its family's other faces first.
  const std::string pattern = fc_escaped(ft->family());
  return std::make_shared<const CoveredFont>(std::move(ft), pattern, px, max_memory);
#else
  (void)max_memory;
  throw FontRefused(FontRefused::Why::NoFreeType, font, size.value_or(0));
#endif
}

int draw_caption(Canvas &canvas, int x, int y, const std::string &text, const GlyphSource &font, int scale,
                 Align align) {
  TextStyle style;
  style.scale = scale;
  style.align = align;
  style.background = Blend::Opaque;
  return canvas.text_box(x, y, canvas.width() - x, text.c_str(), font, style);
}

int caption_height(const Canvas &canvas, int x, const std::string &text, const GlyphSource &font, int scale) {
  TextStyle style;
  style.scale = scale;
  const TextMetrics m = Canvas::measure(text.c_str(), font, style, canvas.width() - x);
  return m.lines * font.line_height() * (scale < 1 ? 1 : scale);
}

}  // namespace inkpanel
