// fontgen: builds the display library's glyph tables (Inc/Display_Lib_fonts.h)
// from two BDF fonts, one for the 6 x 12 cell and one for the 8 x 16 cell,
// and can draw what it made as a PNG sheet or as ASCII art.
#include <CLI/CLI.hpp>
#include <png.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fontgen.h"
#include "out_file.h"

namespace {

fontgen::BdfFont load(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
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
      std::uint8_t v = b.at(x, y) ? 0 : (shade ? ((x + y) % 2 ? 225 : 235) : 255);
      c.fill(x0 + x * scale, y0 + y * scale, scale, scale, v);
    }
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
  if (!png_image_write_to_file(&image, path.c_str(), 0, c.px.data(), 0, nullptr))
    throw std::runtime_error("cannot write " + path + ": " + image.message);
}

}  // namespace

int run(int argc, char **argv) {
  CLI::App app{"Builds the display library's glyph tables from BDF fonts"};
  std::string small_path, large_path, output, preview, ascii;
  app.add_option("--font1206", small_path, "BDF font for the 6 x 12 cell (e.g. misc-fixed 6x13)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--font1608", large_path, "BDF font for the 8 x 16 cell (e.g. misc-fixed 7x14)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("-o,--output", output, "header to write (Inc/Display_Lib_fonts.h)");
  app.add_option("--preview", preview, "PNG sheet of both fonts and some sample lines");
  app.add_option("--ascii", ascii, "ASCII art of every glyph of both fonts");
  CLI11_PARSE(app, argc, argv);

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
