// Bitmap fonts for the canvas from BDF or through FreeType (bitmap_font.h).
#include "tools/fontgen/bitmap_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "util/own_file.h"

namespace fontgen {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One code point at s[at]: U+00B0 or 0xb0 (hex), a decimal number of two or
// more digits (176), or one character standing for itself (UTF-8: °, A, 0).
// Moves `at` past it.
char32_t take_cp(const std::string &s, std::size_t &at, const std::string &item) {
  const auto bad = [&item](const std::string &why) {
    return std::runtime_error("bad code point in '" + item + "': " + why);
  };
  if (at >= s.size()) throw bad("a code point is missing");
  std::size_t digits_at = 0;
  int base = 0;
  const bool u_plus = s.size() - at > 2 && (s[at] == 'U' || s[at] == 'u') && s[at + 1] == '+';
  const bool zero_x = s.size() - at > 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X');
  if ((u_plus || zero_x) && is_hex(s[at + 2]))
    digits_at = at + 2, base = 16;
  else if (s.size() - at > 1 && is_digit(s[at]) && is_digit(s[at + 1]))
    digits_at = at, base = 10;
  if (base) {
    std::size_t end = digits_at;
    unsigned long v = 0;
    while (end < s.size() && (base == 16 ? is_hex(s[end]) : is_digit(s[end]))) {
      const char c = s[end];
      v = v * static_cast<unsigned long>(base) +
          static_cast<unsigned long>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      if (v > 0x10FFFF) throw bad("above U+10FFFF");
      ++end;
    }
    at = end;
    return static_cast<char32_t>(v);
  }
  // One character as itself, its UTF-8 decoded.
  const auto b0 = static_cast<unsigned char>(s[at]);
  const int more = b0 < 0x80             ? 0
                   : (b0 & 0xE0) == 0xC0 ? 1
                   : (b0 & 0xF0) == 0xE0 ? 2
                   : (b0 & 0xF8) == 0xF0 ? 3
                                         : -1;
  if (more < 0 || s.size() - at < static_cast<std::size_t>(more) + 1) throw bad("not UTF-8");
  char32_t cp = more == 0 ? b0 : more == 1 ? (b0 & 0x1Fu) : more == 2 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (int i = 1; i <= more; ++i) {
    const auto b = static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) throw bad("not UTF-8");
    cp = (cp << 6) | (b & 0x3Fu);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw bad("not UTF-8");
  at += static_cast<std::size_t>(more) + 1;
  return cp;
}

std::string cp_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

Ranges parse_ranges(const std::string &text) {
  Ranges out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Spaces around an item are for reading ("0x20-0x7e, °"); the space itself is 0x20.
    const std::size_t first = item.find_first_not_of(' '), last = item.find_last_not_of(' ');
    const std::string s = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (s.empty()) throw std::runtime_error("empty item in the code point list '" + text + "'");
    std::size_t at = 0;
    const char32_t a = take_cp(s, at, s);
    char32_t b = a;
    if (at < s.size()) {
      if (s[at] != '-')
        throw std::runtime_error("bad code point in '" + s + "': give one, or two joined by '-'");
      ++at;
      b = take_cp(s, at, s);
      if (at != s.size())
        throw std::runtime_error("bad code point in '" + s + "': give one, or two joined by '-'");
    }
    if (b < a) throw std::runtime_error("range '" + s + "' runs backwards");
    out.emplace_back(a, b);
  }
  if (out.empty()) throw std::runtime_error("no code point ranges");
  return out;
}

std::string describe(const Ranges &r, std::size_t shown) {
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    count += r[i].second - r[i].first + 1;
    if (i < shown)
      text += (i ? ", " : "") + cp_name(r[i].first) +
              (r[i].second != r[i].first ? "-" + cp_name(r[i].second) : "");
  }
  if (r.size() > shown) text += " and " + std::to_string(r.size() - shown) + " more ranges";
  return text + " (" + std::to_string(count) + (count == 1 ? " code point)" : " code points)");
}

bool in_ranges(const Ranges &r, char32_t cp) {
  return std::any_of(r.begin(), r.end(), [cp](const auto &p) { return cp >= p.first && cp <= p.second; });
}

char32_t GenFont::replacement() const {
  if (find(0xFFFD)) return 0xFFFD;
  if (find('?')) return '?';
  return glyphs.empty() ? 0 : glyphs.front().cp;
}

const GenGlyph *GenFont::find(char32_t cp) const {
  auto it = std::lower_bound(glyphs.begin(), glyphs.end(), cp,
                             [](const GenGlyph &g, char32_t c) { return g.cp < c; });
  return it != glyphs.end() && it->cp == cp ? &*it : nullptr;
}

GenGlyph crop(char32_t cp, const Bitmap &cell, int left, int top, int advance) {
  GenGlyph g;
  g.cp = cp;
  g.advance = advance;
  const Extent e = extent_of(cell);
  if (e.empty) return g;
  g.left = left + e.left;
  g.top = top - e.top;
  g.bits = Bitmap(e.right - e.left + 1, e.bottom - e.top + 1);
  for (int y = e.top; y <= e.bottom; ++y)
    for (int x = e.left; x <= e.right; ++x)
      if (cell.at(x, y)) g.bits.set(x - e.left, y - e.top);
  return g;
}

GenFont from_bdf(const BdfFont &src, const Ranges &ranges) {
  GenFont f;
  f.ascent = src.ascent;
  f.descent = src.descent;
  f.origin = src.name + (src.copyright.empty() ? "" : " (\"" + src.copyright + "\")");
  for (const auto &[code, bitmap] : src.glyphs) {
    const auto cp = static_cast<char32_t>(code);
    if (in_ranges(ranges, cp)) f.glyphs.push_back(crop(cp, bitmap, 0, src.ascent, src.cell_width));
  }
  return f;
}

std::string read_font_file(const std::string &path) {
  const inkpanel::files::OwnRead r = inkpanel::files::read_regular_file(path, kMaxFontFileBytes);
  if (r.status == inkpanel::files::ReadStatus::Missing)
    throw std::runtime_error("cannot open " + inkpanel::files::printable(path) + ": no such file");
  if (r.status == inkpanel::files::ReadStatus::Refused)
    throw std::runtime_error(r.why + ": not read as a font");
  return r.data;
}

GenFont from_freetype(const std::string &path, int pixels, const Ranges &ranges) {
  // Read here, bounded, rather than by FreeType from the path: a FIFO would
  // hold FreeType's open() and /dev/zero its reads.
  const std::string bytes = read_font_file(path);
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType does not start");
  std::unique_ptr<FT_LibraryRec_, void (*)(FT_Library)> lib_guard(lib,
                                                                  [](FT_Library l) { FT_Done_FreeType(l); });
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(bytes.data()),
                         static_cast<FT_Long>(bytes.size()), 0, &face))
    throw std::runtime_error(path + ": not a font FreeType reads");
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)))
    throw std::runtime_error(path + ": no " + std::to_string(pixels) +
                             " px size (a bitmap font has only its own)");

  GenFont f;
  const FT_Size_Metrics &m = face->size->metrics;
  f.ascent = static_cast<int>((m.ascender + 63) >> 6);
  f.descent = static_cast<int>((-m.descender + 63) >> 6);
  std::string copyright;
  f.origin = std::string(face->family_name ? face->family_name : "?") + " " +
             (face->style_name ? face->style_name : "") + " at " + std::to_string(pixels) + " px";
  for (const auto &[a, b] : ranges) {
    for (char32_t cp = a; cp <= b; ++cp) {
      if (!FT_Get_Char_Index(face, cp)) continue;
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
        throw std::runtime_error(path + ": FreeType cannot render " + cp_name(cp));
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap &bm = slot->bitmap;
      Bitmap cell(static_cast<int>(bm.width), static_cast<int>(bm.rows));
      if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.width > 0)
        throw std::runtime_error(path + ": " + cp_name(cp) + " did not render in one bit a pixel");
      for (int y = 0; y < cell.height; ++y)
        for (int x = 0; x < cell.width; ++x)
          if ((bm.buffer[static_cast<std::ptrdiff_t>(y) * bm.pitch + (x >> 3)] >> (7 - (x & 7))) & 1)
            cell.set(x, y);
      const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
      f.glyphs.push_back(crop(cp, cell, slot->bitmap_left, slot->bitmap_top, advance));
      if (cp == 0x10FFFF) break;
    }
  }
  FT_Done_Face(face);
  std::sort(f.glyphs.begin(), f.glyphs.end(),
            [](const GenGlyph &x, const GenGlyph &y) { return x.cp < y.cp; });
  f.glyphs.erase(std::unique(f.glyphs.begin(), f.glyphs.end(),
                             [](const GenGlyph &x, const GenGlyph &y) { return x.cp == y.cp; }),
                 f.glyphs.end());
  return f;
}

BdfFont to_cells(const GenFont &f) {
  BdfFont b;
  b.name = f.origin;
  b.ascent = f.ascent;
  b.descent = f.descent;
  int left = 0, right = 0;
  for (const auto &g : f.glyphs) {
    left = std::min(left, g.left);
    right = std::max({right, g.advance, g.left + g.bits.width});
  }
  b.cell_width = right - left;
  for (const auto &g : f.glyphs) {
    Bitmap cell(b.cell_width, b.cell_height());
    for (int y = 0; y < g.bits.height; ++y)
      for (int x = 0; x < g.bits.width; ++x) {
        const int cx = g.left - left + x, cy = f.ascent - g.top + y;
        if (g.bits.at(x, y) && cx >= 0 && cy >= 0 && cx < cell.width && cy < cell.height) cell.set(cx, cy);
      }
    b.glyphs[static_cast<int>(g.cp)] = cell;
  }
  return b;
}

GenFont fit_supplement(const BdfFont &src, int cols, int rows, int ascent, const Ranges &ranges,
                       std::ostream &log) {
  const ReferenceGlyph *ref_zero = nullptr;
  for (const auto &r : reference_glyphs(cols))
    if (r.ch == '0') ref_zero = &r;
  if (!ref_zero)
    throw std::runtime_error("no reference zero for the " + std::to_string(cols) + "-column cell");
  const Fit fit = plan_fit(src, decode_columns(ref_zero->bytes, cols, rows));
  GenFont f;
  f.ascent = ascent;
  f.descent = rows - ascent;
  f.origin = src.name;
  for (const auto &[code, bitmap] : src.glyphs) {
    const auto cp = static_cast<char32_t>(code);
    if (!in_ranges(ranges, cp)) continue;
    Fit own = fit;
    own.stretch_row = choose_stretch_row(bitmap, fit, false);
    try {
      f.glyphs.push_back(crop(cp, apply_fit(bitmap, own, cols, rows, code), 0, ascent, cols));
    } catch (const std::runtime_error &e) {
      log << "supplement " << cols << "x" << rows << ": " << cp_name(cp) << " left out: " << e.what() << "\n";
    }
  }
  return f;
}

std::vector<std::uint8_t> pack_rows(const Bitmap &b) {
  std::vector<std::uint8_t> out(
      (static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height) + 7) / 8, 0);
  std::size_t bit = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x, ++bit)
      if (b.at(x, y)) out[bit >> 3] |= static_cast<std::uint8_t>(0x80u >> (bit & 7));
  return out;
}

namespace {

// Consecutive code points share a range.
std::vector<std::pair<char32_t, int>> runs_of(const GenFont &f) {
  std::vector<std::pair<char32_t, int>> runs;
  for (const auto &g : f.glyphs) {
    if (!runs.empty() && runs.back().first + static_cast<char32_t>(runs.back().second) == g.cp)
      ++runs.back().second;
    else
      runs.emplace_back(g.cp, 1);
  }
  return runs;
}

std::string printable(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F && cp != '\\' && cp != '*' && cp != '/')
    return std::string(" '") + static_cast<char>(cp) + "'";
  return "";
}

}  // namespace

FlashCost flash_cost(const GenFont &f) {
  FlashCost c;
  for (const auto &g : f.glyphs) c.bitmaps += pack_rows(g.bits).size();
  c.glyphs = 8 * f.glyphs.size();
  c.ranges = 8 * runs_of(f).size();
  c.object = 40 + f.label.size() + 1;  // vtable pointer and Data on a 32-bit MCU, and the name
  return c;
}

FontTables tables_of(const GenFont &f) {
  if (f.glyphs.empty()) throw std::runtime_error(f.name + ": no glyphs in the chosen ranges");
  if (f.ascent < 0 || f.ascent > 255 || f.descent < 0 || f.descent > 255)
    throw std::runtime_error(f.name + ": ascent and descent must be 0..255");
  FontTables t;
  for (const auto &g : f.glyphs) {
    if (g.bits.width > 255 || g.bits.height > 255 || g.advance < 0 || g.advance > 255 || g.left < -128 ||
        g.left > 127 || g.top < -128 || g.top > 127)
      throw std::runtime_error(f.name + ": " + cp_name(g.cp) + " does not fit the format's 8-bit metrics");
    if (t.bitmaps.size() > 0xFFFF) throw std::runtime_error(f.name + ": more than 64 KiB of bitmaps");
    t.glyphs.push_back(
        {static_cast<int>(t.bitmaps.size()), g.bits.width, g.bits.height, g.left, g.top, g.advance});
    const auto packed = pack_rows(g.bits);
    t.bitmaps.insert(t.bitmaps.end(), packed.begin(), packed.end());
  }
  int index = 0;
  for (const auto &[first, count] : runs_of(f)) {
    if (count > 0xFFFF) throw std::runtime_error(f.name + ": a range of more than 65535 glyphs");
    t.ranges.push_back({first, count, index});
    index += count;
  }
  if (index > 0xFFFF) throw std::runtime_error(f.name + ": more than 65535 glyphs");
  for (std::size_t i = 0; i < f.glyphs.size(); ++i)
    if (f.glyphs[i].cp == f.replacement()) t.replacement = static_cast<int>(i);
  return t;
}

void write_font_source(std::ostream &out, const GenFont &f) {
  const FontTables t = tables_of(f);
  const auto &runs = t.ranges;
  const auto &bitmaps = t.bitmaps;
  const int replacement = t.replacement;
  std::ostringstream glyphs;
  for (std::size_t i = 0; i < t.glyphs.size(); ++i) {
    const auto &g = t.glyphs[i];
    glyphs << "    {" << g.offset << ", " << g.width << ", " << g.height << ", " << g.left << ", " << g.top
           << ", " << g.advance << "},  // " << cp_name(f.glyphs[i].cp) << printable(f.glyphs[i].cp) << "\n";
  }
  const FlashCost cost = flash_cost(f);

  out << "// " << f.label << ": " << f.glyphs.size() << " glyphs in " << runs.size() << " ranges, ascent "
      << f.ascent << ", descent " << f.descent << ".\n"
      << "// Generated by tools/fontgen from " << f.origin << ".\n"
      << "// Flash: " << cost.bitmaps << " bytes of bitmaps + " << cost.glyphs << " glyphs + " << cost.ranges
      << " ranges + " << cost.object << " font = " << cost.total() << " bytes.\n"
      << "// Do not edit by hand: regenerate instead (tools/fontgen/README.md).\n"
      << "#include \"inkpanel/fonts.h\"\n\n"
      << "namespace inkpanel::fonts {\n\nnamespace {\n\n"
      << "// clang-format off\n"
      << "constexpr std::uint8_t " << f.name << "_bitmaps[] = {";
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << "0x" << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<int>(bitmaps[i]) << std::dec << ",";
  }
  out << "\n};\n\n// offset, width, height, left, top, advance\nconstexpr FontGlyph " << f.name
      << "_glyphs[] = {\n"
      << glyphs.str() << "};\n\nconstexpr FontRange " << f.name << "_ranges[] = {\n";
  for (const auto &r : runs) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "    {0x%04X, %d, %d},\n", static_cast<unsigned>(r.first), r.count,
                  r.glyph);
    out << buf;
  }
  out << "};\n\n// name, ascent, descent, ranges, replacement glyph, glyphs, bitmaps (no fixed cell, no "
         "fallback)\n"
      << "constexpr BitmapFont::Data " << f.name << "_data = {\n    \"" << f.label << "\", " << f.ascent
      << ", " << f.descent << ", " << runs.size() << ", " << f.name << "_ranges, " << replacement << ",\n    "
      << f.name << "_glyphs, " << f.name << "_bitmaps, 0, 0, nullptr, nullptr,\n};\n"
      << "// clang-format on\n\n}  // namespace\n\n"
      // Declared extern first: a const object at namespace scope is otherwise
      // local to this file, and the program that declares it could not link it.
      << "extern const BitmapFont " << f.name << ";\n"
      << "const BitmapFont " << f.name << "(" << f.name << "_data);\n\n"
      << "}  // namespace inkpanel::fonts\n";
}

}  // namespace fontgen
