// Draws on the canvas and shows it on the virtual panel in the folder given,
// through the installed library only; then reads the panel's picture back.
#include <cstdio>
#include <string>

#include "display.h"
#include "inkpanel/canvas.h"
#include "inkpanel/imaging.h"
#include "panel_access.h"
#include "status.h"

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
    {
      app::Display display(*panel);
      Canvas c;
      c.text(4, 4, "out of tree", Font::F1608);
      c.fill_circle(200, 60, 30);
      display.show(c, Update::Full);
      display.finish();
    }
    panel->close();
    const imaging::GreyImage shown = imaging::decode_file(std::string(argv[1]) + "/last.png");
    int black = 0;
    for (auto v : shown.pixels) black += v < 128;
    std::printf("%dx%d, %d black pixels\n", shown.width, shown.height, black);
    // The disc alone is about 2800 pixels.
    return shown.width == 250 && shown.height == 122 && black > 2800 ? 0 : 1;
  } catch (const app::Failure &f) {
    std::fprintf(stderr, "consumer: %s\n", f.what());
    return f.status();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}
