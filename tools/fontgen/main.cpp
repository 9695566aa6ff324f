// fontgen: builds the display library's glyph tables (Inc/Display_Lib_fonts.h)
// from two BDF fonts, one for the 6 x 12 cell and one for the 8 x 16 cell,
// and can draw what it made as a PNG sheet or as ASCII art. With --from it
// makes one of the canvas's bitmap fonts instead (bitmap_font.h): from BDF,
// or through FreeType from TrueType, OpenType or PCF at a pixel size.
#include <CLI/CLI.hpp>
#include <png.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fontgen/bitmap_font.h"
#include "tools/fontgen/fontgen.h"
#include "util/out_file.h"
#include "util/own_file.h"

namespace {

fontgen::BdfFont load(const std::string &path) {
  // A FIFO, /dev/zero or a link to one is refused before it is read.
  std::istringstream in(fontgen::read_font_file(path));
  try {
    return fontgen::parse_bdf(in);
  } catch (const std::exception &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// A grey-level canvas: 255 white, 0 black.
struct Canvas {
  int width, height;
  std::vector<std::uint8_t> px;
  Canvas(int w, int h)
      : width(w), height(h), px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 255) {}
  // Clips at the right and bottom edges, so a block may run past them. The left and top are not
  // clipped: x0 and y0 must not be negative.
  void fill(int x0, int y0, int w, int h, std::uint8_t v) {
    for (int y = y0; y < y0 + h && y < height; ++y)
      for (int x = x0; x < x0 + w && x < width; ++x)
        px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = v;
  }
};

// Draws one glyph with its cell shaded, so the built-in spacing shows.
void draw_glyph(Canvas &c, const fontgen::PanelFont &f, std::size_t g, int x0, int y0, int scale,
                bool shade) {
  const fontgen::Bitmap b = fontgen::decode_columns(f.glyphs[g], f.cols, f.rows);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      // Ink is black. Blank pixels alternate between two light greys when shaded, which makes
      // single pixels countable, and are white otherwise.
      std::uint8_t v = b.at(x, y) ? 0 : (shade ? ((x + y) % 2 ? 225 : 235) : 255);
      c.fill(x0 + x * scale, y0 + y * scale, scale, scale, v);
    }
}

// A preview PNG encoded in memory and written through the project's one
// writer (files::OutFile): never through a link planted under its name or a
// fixed temporary one.
void write_png_image(const std::string &path, png_image &image, const void *pixels) {
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
    throw std::runtime_error("cannot write " + path + ": " + image.message);
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr))
    throw std::runtime_error("cannot write " + path + ": " + image.message);
  bytes.resize(size);
  inkpanel::files::OutFile out(path);
  out.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.commit();
}

void write_preview(const std::string &path, const fontgen::PanelFont &small,
                   const fontgen::PanelFont &large) {
  const std::vector<std::string> lines = {
      "SHOW TIME : 12:34:56",
      "The quick brown fox jumps over the lazy dog.",
      "0123456789 !\"#$%&'()*+,-./:;<=>?@",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ [\\]^_`",
      "abcdefghijklmnopqrstuvwxyz {|}~",
      "I am an electronic paper display",
  };
  const int scale = 4, gap = 2, per_row = 16, margin = 8;
  int width = 0, height = margin;
  for (const auto *f : {&small, &large}) {
    width = std::max(width, per_row * (f->cols + gap) * scale);
    width = std::max(width, 45 * f->cols * scale);
    height += 6 * (f->rows + gap) * scale + margin;
    height += static_cast<int>(lines.size()) * (f->rows + gap) * scale + margin;
  }
  Canvas c(width + 2 * margin, height);
  int y = margin;
  for (const auto *f : {&small, &large}) {
    for (std::size_t g = 0; g < f->glyphs.size(); ++g) {
      const int col = static_cast<int>(g) % per_row, row = static_cast<int>(g) / per_row;
      draw_glyph(c, *f, g, margin + col * (f->cols + gap) * scale, y + row * (f->rows + gap) * scale, scale,
                 true);
    }
    y += 6 * (f->rows + gap) * scale + margin;
    for (const auto &text : lines) {
      int x = margin;
      for (char ch : text) {
        draw_glyph(c, *f, static_cast<std::size_t>(ch - 32), x, y, scale, false);
        x += f->cols * scale;  // cell against cell, as on the panel
      }
      y += (f->rows + gap) * scale;
    }
    y += margin;
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.width);
  image.height = static_cast<png_uint_32>(c.height);
  image.format = PNG_FORMAT_GRAY;
  write_png_image(path, image, c.px.data());
}

// A canvas font as a PNG sheet: every glyph in its advance and line (shaded,
// the baseline darker), and a few lines set as the canvas sets them, pen
// moving by each glyph's advance (what the font lacks left out).
void write_canvas_preview(const std::string &path, const fontgen::GenFont &f) {
  const int scale = 3, gap = 2, per_row = 16, margin = 8, line = f.ascent + f.descent;
  int cell = 1;
  for (const auto &g : f.glyphs) cell = std::max({cell, g.advance, g.left + g.bits.width});
  const std::vector<std::u32string> lines = {
      U"The quick brown fox jumps over the lazy dog.",
      U"0123456789 21 \u00B0C \u20AC 3,50 \u2013 \u2190\u2191\u2192\u2193",
      U"\u00C4\u00D6\u00DC \u00E4\u00F6\u00FC\u00DF \u00E9\u00E8\u00EA\u00E7 "
      U"\u0391\u03B2\u03B3\u03B4 \u0416\u0443\u0440\u043D\u0430\u043B"};
  const int rows = (static_cast<int>(f.glyphs.size()) + per_row - 1) / per_row;
  const int sheet_w = per_row * (cell + gap) * scale;
  int lines_w = 0;
  for (const auto &text : lines) {
    int w = 0;
    for (char32_t cp : text) {
      const fontgen::GenGlyph *g = f.find(cp);
      w += g ? g->advance : 0;
    }
    lines_w = std::max(lines_w, w * scale);
  }
  const int width = std::max(sheet_w, lines_w) + 2 * margin;
  const int height =
      margin + rows * (line + gap) * scale + margin + static_cast<int>(lines.size()) * line * scale + margin;
  Canvas c(width, height);
  const auto draw = [&c, &f, scale](const fontgen::GenGlyph &g, int pen_x, int top_y) {
    for (int y = 0; y < g.bits.height; ++y)
      for (int x = 0; x < g.bits.width; ++x)
        if (g.bits.at(x, y))
          c.fill(pen_x + (g.left + x) * scale, top_y + (f.ascent - g.top + y) * scale, scale, scale, 0);
  };
  for (std::size_t i = 0; i < f.glyphs.size(); ++i) {
    const fontgen::GenGlyph &g = f.glyphs[i];
    const int x0 = margin + static_cast<int>(i % per_row) * (cell + gap) * scale;
    const int y0 = margin + static_cast<int>(i / per_row) * (line + gap) * scale;
    for (int y = 0; y < line; ++y)
      for (int x = 0; x < std::max(g.advance, 1); ++x)
        c.fill(x0 + x * scale, y0 + y * scale, scale, scale,
               y == f.ascent - 1 ? 200
               : (x + y) % 2     ? 225
                                 : 235);
    draw(g, x0, y0);
  }
  int y = margin + rows * (line + gap) * scale + margin;
  for (const auto &text : lines) {
    int x = margin;
    for (char32_t cp : text) {
      const fontgen::GenGlyph *g = f.find(cp);
      if (!g) continue;  // what the font lacks is left out of the samples
      draw(*g, x, y);
      x += g->advance * scale;
    }
    y += line * scale;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.width);
  image.height = static_cast<png_uint_32>(c.height);
  image.format = PNG_FORMAT_GRAY;
  write_png_image(path, image, c.px.data());
}

// The default code points: ASCII, Latin-1, the en and em dashes, the quotes
// and the ellipsis people type, the bullet, the euro sign, the four arrows
// and the replacement character.
const char *const kDefaultRanges =
    "0x20-0x7e,0xa0-0xff,0x2013-0x2014,0x2018-0x201a,0x201c-0x201e,0x2022,0x2026,0x20ac,0x2190-0x2193,0xfffd";

struct CanvasFontOptions {
  std::string from, name, label, output, cell, preview;
  int pixels = 0;
  std::string ranges = kDefaultRanges;
};

int make_canvas_font(const CanvasFontOptions &o) {
  const fontgen::Ranges ranges = fontgen::parse_ranges(o.ranges);
  const bool bdf = o.from.size() > 4 && o.from.compare(o.from.size() - 4, 4, ".bdf") == 0;
  fontgen::GenFont font;
  fontgen::Ranges lacks;  // what the source has no glyph for
  if (!o.cell.empty()) {
    // A supplement in one of the library's cells, fitted as the library's ASCII is.
    int cols = 0, rows = 0;
    if (o.cell == "6x12") cols = 6, rows = 12;
    if (o.cell == "8x16") cols = 8, rows = 16;
    if (!cols) throw std::runtime_error("--cell is 6x12 or 8x16");
    const fontgen::BdfFont src = bdf ? load(o.from)
                                     : fontgen::to_cells(fontgen::from_freetype(
                                           o.from, o.pixels, fontgen::parse_ranges("0x20-0x10ffff")));
    font = fontgen::fit_supplement(src, cols, rows, cols == 6 ? 10 : 14, ranges, std::cerr);
    lacks =
        fontgen::lacking(ranges, [&src](char32_t cp) { return src.glyphs.count(static_cast<int>(cp)) > 0; });
  } else if (bdf) {
    font = fontgen::from_bdf(load(o.from), ranges);
  } else {
    if (o.pixels <= 0) throw std::runtime_error("--pixels is needed for " + o.from);
    font = fontgen::from_freetype(o.from, o.pixels, ranges);
  }
  // Every glyph of the source in the ranges was taken (inkless ones too).
  if (o.cell.empty())
    lacks = fontgen::lacking(ranges, [&font](char32_t cp) { return font.find(cp) != nullptr; });
  font.name = o.name;
  font.label = o.label.empty() ? o.name : o.label;
  if (!lacks.empty())
    std::cerr << "fontgen: note: " << o.from << " has no glyph for " << fontgen::describe(lacks)
              << " of --ranges; " << font.name << " draws its replacement glyph for them\n";
  const fontgen::FlashCost cost = fontgen::flash_cost(font);
  std::cerr << "fontgen: " << font.name << ": " << font.glyphs.size() << " glyphs, " << cost.total()
            << " bytes of flash (" << cost.bitmaps << " bitmaps)\n";
  if (!o.preview.empty()) write_canvas_preview(o.preview, font);
  if (o.output.empty() || o.output == "-") {
    fontgen::write_font_source(std::cout, font);
  } else {
    inkpanel::files::OutFile out(o.output);
    fontgen::write_font_source(out.stream(), font);
    out.commit();
  }
  return 0;
}

}  // namespace

int run(int argc, char **argv) {
  CLI::App app{"Builds the display library's glyph tables from BDF fonts"};
  std::string small_path, large_path, output, preview, ascii;
  CanvasFontOptions cf;
  auto *o1206 =
      app.add_option("--font1206", small_path, "BDF font for the 6 x 12 cell (e.g. misc-fixed 6x13)")
          ->check(CLI::ExistingFile);
  auto *o1608 =
      app.add_option("--font1608", large_path, "BDF font for the 8 x 16 cell (e.g. misc-fixed 7x14)")
          ->check(CLI::ExistingFile);
  auto *ofrom = app.add_option("--from", cf.from,
                               "Make a canvas font instead: BDF, or TrueType/OpenType/PCF through FreeType")
                    ->check(CLI::ExistingFile);
  app.add_option("--pixels", cf.pixels, "Pixel size to render at (FreeType sources)")
      ->check(CLI::Range(4, 255));
  app.add_option(
      "--ranges", cf.ranges,
      std::string("Code points and ranges: U+00B0 or 0xb0 (hex), 176 (decimal, two or more digits) "
                  "or the character itself, e.g. 0x20-0x7e,U+00B0,€,А-я (default ") +
          kDefaultRanges + ")");
  app.add_option("--name", cf.name, "C++ name of the font (inkpanel::fonts::NAME)");
  app.add_option("--label", cf.label, "Name people read (default: --name)");
  app.add_option("--cell", cf.cell,
                 "Fit into the library's 6x12 or 8x16 cell (a supplement of font1206/font1608)");
  o1206->needs(o1608);
  o1608->needs(o1206);
  ofrom->excludes(o1206);
  app.add_option("-o,--output", output, "header to write (Inc/Display_Lib_fonts.h)");
  app.add_option("--preview", preview, "PNG sheet of both fonts (with --from: of the font) and sample lines");
  app.add_option("--ascii", ascii, "ASCII art of every glyph of both fonts");
  CLI11_PARSE(app, argc, argv);

  if (!cf.from.empty()) {
    if (cf.name.empty()) {
      std::cerr << "fontgen: --from needs --name\n";
      return 1;
    }
    cf.output = output;
    cf.preview = preview;
    if (!ascii.empty()) {
      std::cerr << "fontgen: --ascii is for --font1206/--font1608; with --from, --preview draws the font\n";
      return 1;
    }
    try {
      return make_canvas_font(cf);
    } catch (const std::exception &e) {
      std::cerr << "fontgen: " << inkpanel::files::printable(e.what(), true) << "\n";
      return 1;
    }
  }
  if (small_path.empty()) {
    std::cerr << "fontgen: --font1206 and --font1608, or --from, are needed (see --help)\n";
    return 1;
  }

  try {
    const fontgen::BdfFont small_src = load(small_path);
    const fontgen::BdfFont large_src = load(large_path);
    const fontgen::PanelFont small = fontgen::convert(small_src, "Font1206", 6, 12, std::cerr);
    const fontgen::PanelFont large = fontgen::convert(large_src, "Font1608", 8, 16, std::cerr);

    // Written under a temporary name: a failed write leaves the old header.
    if (!output.empty()) {
      inkpanel::files::OutFile out(output);
      const std::string origin =
          "  Font1206: " + small_src.name + "\n    (\"" + small_src.copyright +
          "\")\n  Font1608: " + large_src.name + "\n    (\"" + large_src.copyright +
          "\")\n  fitted to the digit height and baseline of the library's fixed glyphs\n"
          "  space, '!', '0', ':' and 'A', which are kept as given; '.', ',' and ';'\n"
          "  are drawn with the dots of the fixed ':'.";
      fontgen::write_header(out.stream(), small, large, origin);
      out.commit();
    }
    if (!preview.empty()) write_preview(preview, small, large);
    if (!ascii.empty()) {
      inkpanel::files::OutFile out(ascii);
      fontgen::write_ascii(out.stream(), small);
      fontgen::write_ascii(out.stream(), large);
      out.commit();
    }
  } catch (const std::exception &e) {
    std::cerr << "fontgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {  // CLI11's set-up, or out of memory
    std::cerr << "fontgen: " << e.what() << "\n";
  }
  return 1;
}
