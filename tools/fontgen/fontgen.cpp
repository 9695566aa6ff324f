#include "tools/fontgen/fontgen.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace fontgen {

bool Bitmap::blank() const {
  for (auto p : px)
    if (p) return false;
  return true;
}

Extent extent_of(const Bitmap &b) {
  Extent e;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      if (!b.at(x, y)) continue;
      if (e.empty) {
        e = {false, x, x, y, y};
      } else {
        e.left = std::min(e.left, x);
        e.right = std::max(e.right, x);
        e.top = std::min(e.top, y);
        e.bottom = std::max(e.bottom, y);
      }
    }
  }
  return e;
}

namespace {

[[noreturn]] void bad_line(int line, const std::string &what) {
  throw std::runtime_error("BDF line " + std::to_string(line) + ": " + what);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bitmap fonts are small: no sane BDF has a glyph or cell larger than this,
// and keeping every size and offset inside it keeps the cell arithmetic
// (width * height, ascent + descent, offsets) far from int overflow.
constexpr int kMaxFontSize = 1024;

// Reads count whole numbers, each in [min, max].
bool read_ints(std::istringstream &words, std::initializer_list<int *> out, int min, int max) {
  for (int *v : out) {
    long long x = 0;
    if (!(words >> x) || x < min || x > max) return false;
    *v = static_cast<int>(x);
  }
  return true;
}

std::string unquote(const std::string &s) {
  auto a = s.find('"');
  auto b = s.rfind('"');
  if (a == std::string::npos || b == a) return s;
  return s.substr(a + 1, b - a - 1);
}

}  // namespace

BdfFont parse_bdf(std::istream &in) {
  BdfFont font;
  int fbb_w = -1, fbb_h = 0, fbb_x = 0, fbb_y = 0;
  bool have_ascent = false, have_descent = false;

  // Per-glyph state.
  bool in_char = false;
  int encoding = -1;
  int bbx_w = 0, bbx_h = 0, bbx_x = 0, bbx_y = 0;
  bool have_bbx = false;

  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::istringstream words(text);
    std::string key;
    words >> key;
    if (key.empty() || key == "COMMENT") continue;

    if (!in_char) {
      if (key == "FONT") {
        std::getline(words >> std::ws, font.name);
      } else if (key == "COPYRIGHT") {
        std::string rest;
        std::getline(words >> std::ws, rest);
        font.copyright = unquote(rest);
      } else if ((key == "FONTBOUNDINGBOX" || key == "FONT_ASCENT" || key == "FONT_DESCENT") &&
                 !font.glyphs.empty()) {
        // Every glyph is placed in one cell: its size cannot change half-way.
        bad_line(line, key + " after the first glyph");
      } else if (key == "FONTBOUNDINGBOX") {
        if (!read_ints(words, {&fbb_w, &fbb_h}, 0, kMaxFontSize) ||
            !read_ints(words, {&fbb_x, &fbb_y}, -kMaxFontSize, kMaxFontSize) || fbb_w <= 0 || fbb_x < 0)
          bad_line(line, "bad FONTBOUNDINGBOX (sizes 1.." + std::to_string(kMaxFontSize) + ")");
      } else if (key == "FONT_ASCENT") {
        if (!read_ints(words, {&font.ascent}, -kMaxFontSize, kMaxFontSize)) bad_line(line, "bad FONT_ASCENT");
        have_ascent = true;
      } else if (key == "FONT_DESCENT") {
        if (!read_ints(words, {&font.descent}, -kMaxFontSize, kMaxFontSize))
          bad_line(line, "bad FONT_DESCENT");
        have_descent = true;
      } else if (key == "STARTCHAR") {
        if (fbb_w < 0 || !have_ascent || !have_descent)
          bad_line(line, "glyph before FONTBOUNDINGBOX, FONT_ASCENT and FONT_DESCENT");
        if (font.cell_height() <= 0) bad_line(line, "empty character cell");
        if (font.cell_height() > kMaxFontSize || fbb_x + fbb_w > kMaxFontSize)
          bad_line(line, "character cell larger than " + std::to_string(kMaxFontSize) + " pixels");
        font.cell_width = fbb_x + fbb_w;
        in_char = true;
        encoding = -1;
        have_bbx = false;
      }
      continue;
    }

    if (key == "ENCODING") {
      if (!read_ints(words, {&encoding}, -1, 0x10FFFF)) bad_line(line, "bad ENCODING");
    } else if (key == "BBX") {
      if (!read_ints(words, {&bbx_w, &bbx_h}, 0, kMaxFontSize) ||
          !read_ints(words, {&bbx_x, &bbx_y}, -kMaxFontSize, kMaxFontSize))
        bad_line(line, "bad BBX");
      have_bbx = true;
    } else if (key == "BITMAP") {
      if (!have_bbx) bad_line(line, "BITMAP without BBX");
      Bitmap cell(font.cell_width, font.cell_height());
      const int top = font.ascent - (bbx_y + bbx_h);
      const std::size_t digits = static_cast<std::size_t>((bbx_w + 7) / 8) * 2;
      for (int j = 0; j < bbx_h; ++j) {
        ++line;
        if (!std::getline(in, text)) bad_line(line, "bitmap ends early");
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.size() < digits) bad_line(line, "bitmap row too short");
        for (int i = 0; i < bbx_w; ++i) {
          int nibble = hex_digit(text[static_cast<std::size_t>(i / 4)]);
          if (nibble < 0) bad_line(line, "bitmap row is not hex");
          if (!((nibble >> (3 - i % 4)) & 1)) continue;
          const int x = bbx_x + i;
          const int y = top + j;
          if (x < 0 || x >= cell.width || y < 0 || y >= cell.height)
            bad_line(line, "ink outside the character cell");
          cell.set(x, y);
        }
      }
      if (encoding >= 0) font.glyphs[encoding] = std::move(cell);
    } else if (key == "ENDCHAR") {
      in_char = false;
    }
  }
  if (in_char) bad_line(line, "file ends inside a glyph");
  if (fbb_w < 0) bad_line(line, "no FONTBOUNDINGBOX");
  (void)fbb_h;
  (void)fbb_y;
  return font;
}

std::vector<int> Fit::rows_of(int r) const {
  const int s = stretch_row;
  if (delta >= 0) {
    if (r < s) return {r + dy};
    if (r > s) return {r + delta + dy};
    std::vector<int> out;
    for (int k = 0; k <= delta; ++k) out.push_back(s + k + dy);
    return out;
  }
  if (r <= s + delta) return {r + dy};
  if (r <= s) return {};
  return {r + delta + dy};
}

Fit plan_fit(const BdfFont &src, const Bitmap &reference_zero) {
  auto zero = src.glyphs.find('0');
  auto x = src.glyphs.find('x');
  if (zero == src.glyphs.end() || x == src.glyphs.end()) throw std::runtime_error("font lacks '0' or 'x'");
  const Extent s = extent_of(zero->second);
  const Extent t = extent_of(reference_zero);
  const Extent xs = extent_of(x->second);
  if (s.empty || t.empty || xs.empty) throw std::runtime_error("'0' or 'x' has no ink");

  Fit fit;
  fit.delta = (t.bottom - t.top) - (s.bottom - s.top);
  // Rows change just above the lowercase letters: there digits and capitals
  // have only their upright strokes, and the x-height stays as drawn.
  fit.stretch_row = xs.top - 1;
  const int first_changed = fit.delta < 0 ? fit.stretch_row + fit.delta + 1 : fit.stretch_row;
  if (first_changed <= s.top || fit.stretch_row >= s.bottom)
    throw std::runtime_error("no room to change the digit height above the lowercase letters");
  fit.dy = t.bottom - (s.bottom + fit.delta);
  fit.dx = t.left - s.left;
  fit.digit_top = s.top;
  fit.digit_bottom = s.bottom;
  return fit;
}

namespace {

bool same_row(const Bitmap &b, int r1, int r2) {
  for (int x = 0; x < b.width; ++x) {
    const bool a = r1 >= 0 && r1 < b.height && b.at(x, r1);
    const bool c = r2 >= 0 && r2 < b.height && b.at(x, r2);
    if (a != c) return false;
  }
  return true;
}

bool blank_row(const Bitmap &b, int r) { return same_row(b, r, -1); }

}  // namespace

int choose_stretch_row(const Bitmap &src, const Fit &fit, bool lowercase) {
  const int s = fit.stretch_row;
  const Extent e = extent_of(src);
  if (fit.delta == 0 || std::abs(fit.delta) > 1 || e.empty) return s;
  // A row can change without loss when all its ink belongs to upright
  // strokes at least 3 rows long: repeating it lengthens them, dropping it
  // (if it also equals a neighbour) shortens them, and neither turns a
  // diagonal's 2-row step into a blob or a gap. Blank rows qualify too, but
  // a dropped one must not close the gap between two parts of a glyph.
  auto upright = [&](int r) {
    for (int x = 0; x < src.width; ++x) {
      if (!src.at(x, r)) continue;
      int top = r, bottom = r;
      while (top > 0 && src.at(x, top - 1)) --top;
      while (bottom + 1 < src.height && src.at(x, bottom + 1)) ++bottom;
      if (bottom - top + 1 < 3) return false;
    }
    return true;
  };
  auto lossless = [&](int r) {
    if (!upright(r)) return false;
    return fit.delta > 0 || same_row(src, r, r - 1) || same_row(src, r, r + 1);
  };
  if (lossless(s)) return s;
  for (int r = s - 1; r >= e.top; --r)
    if (lossless(r)) return r;
  if (!lowercase) {
    // Digits, capitals and signs have no x-height to keep: any row of their
    // body will do, nearest the planned one first.
    for (int r = s + 1; r <= e.bottom && r < fit.digit_bottom; ++r)
      if (lossless(r)) return r;
    // A sign that ends above the baseline keeps its shape and its place
    // beside the capitals' top.
    if (e.bottom < fit.digit_bottom) return e.bottom + 1;
  }
  // A glyph that does not reach the capitals' top moves as a whole.
  if (e.top != fit.digit_top && e.top > 0) return e.top - 1;
  return s;
}

Bitmap apply_fit(const Bitmap &src, const Fit &fit, int cols, int rows, int code) {
  Bitmap out(cols, rows);
  for (int y = 0; y < src.height; ++y) {
    const std::vector<int> targets = fit.rows_of(y);
    for (int x = 0; x < src.width; ++x) {
      if (!src.at(x, y)) continue;
      const int tx = x + fit.dx;
      for (int ty : targets) {
        if (tx < 0 || tx >= cols || ty < 0 || ty >= rows) {
          std::ostringstream msg;
          msg << "glyph 0x" << std::hex << code << std::dec << ": ink at source (" << x << ", " << y
              << ") falls outside the " << cols << " x " << rows << " cell";
          throw std::runtime_error(msg.str());
        }
        out.set(tx, ty);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_columns(const Bitmap &b) {
  if (b.height > 16) throw std::runtime_error("glyph taller than 16 rows");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(b.width) * 2, 0);
  for (int x = 0; x < b.width; ++x)
    for (int y = 0; y < b.height; ++y)
      if (b.at(x, y))
        bytes[static_cast<std::size_t>(x) * 2 + static_cast<std::size_t>(y / 8)] |=
            static_cast<std::uint8_t>(0x80u >> (y % 8));
  return bytes;
}

Bitmap decode_columns(const std::vector<std::uint8_t> &bytes, int cols, int rows) {
  if (bytes.size() != static_cast<std::size_t>(cols) * 2) throw std::runtime_error("glyph size mismatch");
  Bitmap b(cols, rows);
  for (int x = 0; x < cols; ++x)
    for (int y = 0; y < rows; ++y)
      if (bytes[static_cast<std::size_t>(x) * 2 + static_cast<std::size_t>(y / 8)] & (0x80u >> (y % 8)))
        b.set(x, y);
  return b;
}

const std::vector<ReferenceGlyph> &reference_glyphs(int cols) {
  static const std::vector<ReferenceGlyph> small = {
      {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'!', {0x00, 0x00, 0x00, 0x00, 0x3f, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'0', {0x1f, 0x80, 0x20, 0x40, 0x20, 0x40, 0x20, 0x40, 0x1f, 0x80, 0x00, 0x00}},
      {':', {0x00, 0x00, 0x00, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'A', {0x00, 0x40, 0x07, 0xc0, 0x39, 0x00, 0x0f, 0x00, 0x01, 0xc0, 0x00, 0x40}},
  };
  static const std::vector<ReferenceGlyph> large = {
      {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'!', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f, 0xcc, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'0', {0x00, 0x00, 0x07, 0xf0, 0x08, 0x08, 0x10, 0x04, 0x10, 0x04, 0x08, 0x08, 0x07, 0xf0, 0x00, 0x00}},
      {':', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0c, 0x03, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'A', {0x00, 0x04, 0x00, 0x3c, 0x03, 0xc4, 0x1c, 0x40, 0x07, 0x40, 0x00, 0xe4, 0x00, 0x1c, 0x00, 0x04}},
  };
  if (cols == 6) return small;
  if (cols == 8) return large;
  throw std::runtime_error("no reference glyphs for a font " + std::to_string(cols) + " columns wide");
}

PanelFont convert(const BdfFont &src, const std::string &name, int cols, int rows, std::ostream &log) {
  const auto &refs = reference_glyphs(cols);
  const ReferenceGlyph *ref_zero = nullptr;
  for (const auto &r : refs)
    if (r.ch == '0') ref_zero = &r;
  const Fit fit = plan_fit(src, decode_columns(ref_zero->bytes, cols, rows));
  log << name << ": " << (fit.delta < 0 ? "dropping" : "repeating") << " " << std::abs(fit.delta)
      << " source row(s) at row " << fit.stretch_row << ", shifting by " << fit.dx << " column(s) and "
      << fit.dy << " row(s)\n";

  PanelFont font;
  font.name = name;
  font.cols = cols;
  font.rows = rows;
  for (int code = 32; code <= 126; ++code) {
    auto g = src.glyphs.find(code);
    if (g == src.glyphs.end())
      throw std::runtime_error(name + ": source font lacks character " + std::to_string(code));
    Fit own = fit;
    own.stretch_row = choose_stretch_row(g->second, fit, code >= 'a' && code <= 'z');
    if (own.stretch_row != fit.stretch_row)
      log << name << ": '" << static_cast<char>(code) << "' changes row " << own.stretch_row << " instead\n";
    font.glyphs.push_back(encode_columns(apply_fit(g->second, own, cols, rows, code)));
  }
  for (const auto &r : refs) {
    auto &slot = font.glyphs[static_cast<std::size_t>(r.ch - 32)];
    const Bitmap had = decode_columns(slot, cols, rows);
    const Bitmap want = decode_columns(r.bytes, cols, rows);
    int differ = 0;
    for (std::size_t i = 0; i < had.px.size(); ++i) differ += had.px[i] != want.px[i];
    log << name << ": '" << r.ch << "' set to the reference glyph (" << differ
        << " pixel(s) differ from the source)\n";
    slot = r.bytes;
  }
  derive_stops(font, log);
  return font;
}

void derive_stops(PanelFont &font, std::ostream &log) {
  // The comma's tail below the dot, down and to the left.
  const std::vector<std::pair<int, int>> tail = font.cols == 6
                                                    ? std::vector<std::pair<int, int>>{{1, 10}}
                                                    : std::vector<std::pair<int, int>>{{4, 14}, {3, 15}};
  const Bitmap colon = decode_columns(font.glyphs[':' - 32], font.cols, font.rows);
  const Extent e = extent_of(colon);
  int split = e.top;
  while (split <= e.bottom && !blank_row(colon, split)) ++split;
  Bitmap upper(font.cols, font.rows), lower(font.cols, font.rows);
  for (int y = 0; y < font.rows; ++y)
    for (int x = 0; x < font.cols; ++x)
      if (colon.at(x, y)) (y < split ? upper : lower).set(x, y);
  if (upper.blank() || lower.blank()) throw std::runtime_error(font.name + ": ':' is not two dots");

  Bitmap comma = lower;
  for (auto [x, y] : tail) comma.set(x, y);
  Bitmap semicolon = comma;
  for (std::size_t i = 0; i < upper.px.size(); ++i) semicolon.px[i] |= upper.px[i];
  font.glyphs['.' - 32] = encode_columns(lower);
  font.glyphs[',' - 32] = encode_columns(comma);
  font.glyphs[';' - 32] = encode_columns(semicolon);
  log << font.name << ": '.', ',' and ';' drawn with the dots of ':'\n";
}

namespace {

void write_table(std::ostream &out, const PanelFont &font) {
  const std::size_t n = static_cast<std::size_t>(font.cols) * 2;
  out << "/* " << font.cols << " columns x " << font.rows << " rows, " << n << " bytes a glyph */\n";
  out << "static const unsigned char " << font.name << "[95][" << n << "] = {\n";
  for (std::size_t g = 0; g < font.glyphs.size(); ++g) {
    out << "    {";
    for (std::size_t i = 0; i < n; ++i) {
      out << (i ? ", " : "") << "0x" << std::hex << std::setw(2) << std::setfill('0')
          << static_cast<unsigned>(font.glyphs[g][i]) << std::dec;
    }
    out << "}, /* '" << static_cast<char>(32 + g) << "' */\n";
  }
  out << "};\n";
}

}  // namespace

void write_header(std::ostream &out, const PanelFont &small, const PanelFont &large,
                  const std::string &origin) {
  out << "/*\n"
         " * Glyph tables of the display library's two fonts, printable ASCII 32..126\n"
         " * in code order (glyph = entry code - 32). Each glyph is stored column by\n"
         " * column, left column first, two bytes a column: rows 0..7, then rows\n"
         " * 8..15, bit 7 the topmost row; a set bit is ink. The blank columns and\n"
         " * rows inside the cell are the spacing between characters and lines.\n"
         " *\n"
         " * Generated by tools/fontgen (see tools/fontgen/README.md) from\n";
  std::istringstream lines(origin);
  std::string l;
  while (std::getline(lines, l)) out << " * " << l << "\n";
  out << " * Do not edit by hand: regenerate instead.\n"
         " */\n"
         "#ifndef DISPLAY_LIB_FONTS_H\n"
         "#define DISPLAY_LIB_FONTS_H\n"
         "\n"
         "/* clang-format off */\n";
  write_table(out, small);
  out << "\n";
  write_table(out, large);
  out << "/* clang-format on */\n"
         "\n"
         "#endif\n";
}

void write_ascii(std::ostream &out, const PanelFont &font) {
  out << font.name << ": " << font.cols << " x " << font.rows << "\n";
  for (std::size_t g = 0; g < font.glyphs.size(); ++g) {
    const Bitmap b = decode_columns(font.glyphs[g], font.cols, font.rows);
    out << "'" << static_cast<char>(32 + g) << "' 0x" << std::hex << (32 + g) << std::dec << "\n";
    for (int y = 0; y < b.height; ++y) {
      out << std::setw(2) << y << " ";
      for (int x = 0; x < b.width; ++x) out << (b.at(x, y) ? '#' : '.');
      out << "\n";
    }
  }
}

}  // namespace fontgen
