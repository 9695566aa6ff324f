// Small helpers of the canvas tests: a region of a canvas or of the panel as
// text rows ('#' black, '.' white), to compare with hand-drawn pictures.
#pragma once

#include <string>

#include "inkpanel/canvas.h"
#include "sim/panel/panel.h"

namespace inkpanel::test {

inline std::string region(const Canvas &c, int x, int y, int w, int h) {
  std::string s;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) s += c.pixel(x + i, y + j) == Color::Black ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Joins rows given one per string.
inline std::string rows(std::initializer_list<const char *> r) {
  std::string s;
  for (const char *line : r) (s += line) += '\n';
  return s;
}

inline int black_pixels(const Canvas &c) {
  int n = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) n += c.pixel(x, y) == Color::Black;
  return n;
}

// Pixels where the panel's picture and the canvas disagree (landscape: canvas
// (x, y) is panel line 249 - x, panel X y).
inline int differences(const panel::Picture &p, const Canvas &c) {
  int n = 0;
  for (int line = 0; line < Canvas::kLines; ++line)
    for (int x = 0; x < Canvas::kPanelX; ++x)
      n += p.white(x, line) != (c.panel_pixel(x, line) == Color::White);
  return n;
}

}  // namespace inkpanel::test
