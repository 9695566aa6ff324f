// A screen laid out by `inkpanel text`: texts and shapes in the order given,
// each text with its own position, font, size, scale, alignment, wrap width,
// colour and background; lines and rectangles for a dashboard's boxes. What
// falls outside the panel is named in a note.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inkpanel/canvas.h"
#include "apps/inkpanel/commands/text_options.h"

namespace inkpanel::command {

// One thing to draw.
struct LayoutItem {
  enum class Kind { Text, Line, Rect, FillRect };
  Kind kind = Kind::Text;
  // Shapes: X0,Y0,X1,Y1 of a line, X,Y,W,H of a rectangle.
  std::array<int, 4> shape{};
  // Texts.
  std::string text;
  std::optional<std::pair<int, int>> at;  // none: below the text before, at its x
  std::string font;                       // --font (empty: the library's fonts by size)
  int size = 16, scale = 1;
  bool size_given = false;  // --size was given for it (else the font's own size, 16 for a family)
  Align align = Align::Left;
  int width = 0;  // wrap width from x; 0: to the panel's right edge
  Color color = Color::Black;
  bool transparent = false;  // ink only: what lies behind the glyph cells stays
};

using FontOf = std::function<const GlyphSource &(const LayoutItem &)>;

// Where an item lands: a text's top-left corner and the height its lines
// take; and the box of everything it draws (glyph cells included when
// opaque), in canvas coordinates, which may reach past the panel.
struct Placed {
  int x = 0, y = 0, height = 0;
  bool draws = false;  // false: nothing at all (an empty text, a rectangle of width 0)
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

// Places the items in order (a text without --at goes below the text before,
// at its x; the first at 0,0).
std::vector<Placed> place(const std::vector<LayoutItem> &items, const FontOf &font_of);

// Draws the items in order where place() put them.
void draw_layout(Canvas &canvas, const std::vector<LayoutItem> &items, const std::vector<Placed> &placed,
                 const FontOf &font_of);

// A note for each item that does not lie wholly on the panel, naming it:
// "text 2 \"Humidity 40 %\" at 10,110 reaches past the panel's bottom edge
// (x 10..89, y 110..125; the panel is x 0..249, y 0..121): what lies beyond
// is not shown".
std::vector<std::string> outside_notes(const std::vector<LayoutItem> &items,
                                       const std::vector<Placed> &placed);

}  // namespace inkpanel::command
