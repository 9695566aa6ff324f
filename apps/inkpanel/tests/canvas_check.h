// The command run on the virtual panel, and the picture the panel then shows
// held against a canvas drawn in the test: what the tests of `inkpanel text`
// and its layouts share. Needs INKPANEL_COMMAND.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/imaging.h"
#include "apps/inkpanel/tests/support.h"

namespace inkpanel::test_support {

struct Outcome {
  int status = -1;
  std::string err;
};

// The command on the virtual panel in DIR/panel; its stderr in DIR/stderr.txt.
inline Outcome run_on_virtual(const fs::path &dir, const std::vector<std::string> &args) {
  const fs::path err = dir / "stderr.txt";
  Outcome r;
  r.status = wait_status(spawn_program(INKPANEL_COMMAND, virt(dir / "panel", args), {}, {}, err));
  r.err = slurp(err);
  return r;
}

// The picture the virtual panel in DIR/panel showed last.
inline imaging::GreyImage shown(const fs::path &dir) {
  return imaging::decode_file((dir / "panel" / "last.png").string());
}

// Pixels where the panel's last picture and the canvas differ.
inline int differences(const fs::path &dir, const Canvas &want) {
  const imaging::GreyImage g = shown(dir);
  int n = 0;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) n += (g.at(x, y) < 128) != (want.pixel(x, y) == Color::Black);
  return n;
}

}  // namespace inkpanel::test_support
