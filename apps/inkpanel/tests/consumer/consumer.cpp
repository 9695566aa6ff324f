// Draws on the canvas and shows it on the virtual panel in the folder given,
// through the installed library only; then reads the panel's picture back.
// A library built with FreeType also draws a line of DejaVu Sans (found by
// fontconfig) through FreeTypeFont; INKPANEL_CONSUMER_NO_FREETYPE leaves it out.
#include <cstdio>
#include <string>

#include "inkpanel/canvas.h"
#ifndef INKPANEL_CONSUMER_NO_FREETYPE
#include "inkpanel/freetype_font.h"
#endif
#include "inkpanel/imaging.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/status.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  using namespace inkpanel;
  try {
    app::OpenOptions o;
    o.backend = app::Backend::Virtual;
    o.out_dir = argv[1];
    auto panel = app::PanelAccess::open(o);
    Canvas c;
#ifndef INKPANEL_CONSUMER_NO_FREETYPE
    // Left of the disc, below the bitmap line.
    const FreeTypeFont sans(FreeTypeFont::find_family("DejaVu Sans"), 20);
    const char *line = "Grüße, 21 °C";
    const int tx = 4, ty = 40;
    const TextMetrics m = Canvas::measure(line, sans);
    GlyphView degree{};
    if (!sans.find(U'\u00B0', degree) || m.width < 60 || m.left + m.width > 160) {
      std::fprintf(stderr, "consumer: %s at 20 px lacks the degree sign or measures %d px\n",
                   sans.path().c_str(), m.width);
      return 1;
    }
#endif
    c.text(4, 4, "out of tree", Font::F1608);
    c.fill_circle(200, 60, 30);
#ifndef INKPANEL_CONSUMER_NO_FREETYPE
    c.text(tx, ty, line, sans);
#endif
    panel->show(c, Update::Full);
    panel->close();
    const imaging::GreyImage shown = imaging::decode_file(std::string(argv[1]) + "/last.png");
    int black = 0;
    for (auto v : shown.pixels) black += v < 128;
    std::printf("%dx%d, %d black pixels", shown.width, shown.height, black);
    // The disc alone is about 2800 pixels.
    bool good = shown.width == 250 && shown.height == 122 && black > 2800;
#ifndef INKPANEL_CONSUMER_NO_FREETYPE
    // The panel shows the line as drawn, with its ink inside the measured
    // box (rows from the first baseline, ty + the font's ascent, up by m.ascent).
    const int top = ty + sans.ascent() - m.ascent, bottom = top + m.height, left = tx + m.left,
              right = tx + m.left + m.width;
    int ink = 0, astray = 0, differ = 0;
    for (int y = 22; y < 122 && good; ++y)
      for (int x = 0; x < 165; ++x) {
        const bool dark = shown.pixels[static_cast<std::size_t>(y) * 250 + static_cast<std::size_t>(x)] < 128;
        differ += dark != (c.pixel(x, y) == Color::Black);
        const bool inside = x >= left && x < right && y >= top && y < bottom;
        ink += dark && inside;
        astray += dark && !inside;
      }
    std::printf("; %s at 20 px: %d ink pixels in its %dx%d box, %d outside, %d differ", sans.family().c_str(),
                ink, m.width, m.height, astray, differ);
    good = good && ink > 200 && astray == 0 && differ == 0;
#endif
    std::printf("\n");
    return good ? 0 : 1;
  } catch (const app::Failure &f) {
    std::fprintf(stderr, "consumer: %s\n", f.what());
    return f.status();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}
