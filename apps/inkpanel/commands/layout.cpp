// A screen laid out by `inkpanel text` (layout.h).
#include "apps/inkpanel/commands/layout.h"

#include <algorithm>

namespace inkpanel::command {

namespace {

// A target far larger than the panel that keeps only the box of what is
// drawn on it: the items are drawn here first, shifted by kOrigin, to learn
// where they land, the parts beyond the panel included.
class InkBounds final : public DrawTarget {
 public:
  // Shapes from -8192 to 8191 in canvas coordinates fit on the target: x 10 is drawn at 8202, and
  // box() takes 8192 off again.
  static constexpr int kOrigin = 1 << 13;
  int width() const override { return 2 * kOrigin; }
  int height() const override { return 2 * kOrigin; }
  void set_pixel(int x, int y, Color) override { add(x, y, x, y); }
  void fill_rect(int x, int y, int w, int h, Color) override {
    // The last pixel is x + w - 1, so x 0 with w 250 covers 0..249. An empty rectangle adds
    // nothing, which leaves any_ false.
    if (w > 0 && h > 0) add(x, y, x + w - 1, y + h - 1);
  }
  // Clearing the flag is enough: the next add() overwrites all four corners instead of widening
  // them.
  void reset() { any_ = false; }
  // The box in canvas coordinates, into p; false when nothing was drawn.
  bool box(Placed &p) const {
    if (!any_) return false;
    p.x0 = x0_ - kOrigin;
    p.y0 = y0_ - kOrigin;
    p.x1 = x1_ - kOrigin;
    p.y1 = y1_ - kOrigin;
    return true;
  }

 private:
  void add(int x0, int y0, int x1, int y1) {
    // Clipped to the target first. A box wholly outside comes out with its end before its start
    // and is dropped, so it does not count as drawn.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width() - 1), y1 = std::min(y1, height() - 1);
    if (x1 < x0 || y1 < y0) return;
    if (!any_) {
      x0_ = x0, y0_ = y0, x1_ = x1, y1_ = y1;
      any_ = true;
      return;
    }
    x0_ = std::min(x0_, x0), y0_ = std::min(y0_, y0);
    x1_ = std::max(x1_, x1), y1_ = std::max(y1_, y1);
  }
  bool any_ = false;
  int x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

TextStyle style_of(const LayoutItem &t) {
  TextStyle s;
  s.color = t.color;
  s.scale = t.scale;
  s.align = t.align;
  s.background = t.transparent ? Blend::BlackOnly : Blend::Opaque;
  return s;
}

// x is the unshifted canvas position, so the measuring pass and the real drawing wrap a text at
// the same places. With no width given, x 10 on the 250 wide panel leaves 240.
int wrap_width(const LayoutItem &t, int x) { return t.width > 0 ? t.width : kLandscapeWidth - x; }

// Draws one item with its origin shifted by (dx, dy); returns a text's height.
int draw_item(DrawTarget &target, const LayoutItem &it, const Placed &at, int dx, int dy,
              const FontOf &font_of) {
  // A shape carries its own coordinates and takes nothing from `at`; only a text is drawn where
  // `at` says.
  const auto &s = it.shape;
  switch (it.kind) {
    case LayoutItem::Kind::Text:
      return target.text_box(at.x + dx, at.y + dy, wrap_width(it, at.x), it.text.c_str(), font_of(it),
                             style_of(it));
    case LayoutItem::Kind::Line:
      target.line(s[0] + dx, s[1] + dy, s[2] + dx, s[3] + dy, it.color);
      break;
    case LayoutItem::Kind::Rect:
      // Only the corner is shifted; s[2] and s[3] are a width and a height here, not a second
      // point as for a line.
      target.rect(s[0] + dx, s[1] + dy, s[2], s[3], it.color);
      break;
    case LayoutItem::Kind::FillRect:
      target.fill_rect(s[0] + dx, s[1] + dy, s[2], s[3], it.color);
      break;
  }
  return 0;
}

// "text 2 \"Humidity 40 %\" at 10,110", "rect 0,0,250,123".
std::string name_of(const LayoutItem &it, std::size_t text_number, const Placed &p) {
  const auto &s = it.shape;
  const std::string shape = std::to_string(s[0]) + "," + std::to_string(s[1]) + "," + std::to_string(s[2]) +
                            "," + std::to_string(s[3]);
  switch (it.kind) {
    case LayoutItem::Kind::Line:
      return "--line " + shape;
    case LayoutItem::Kind::Rect:
      return "--rect " + shape;
    case LayoutItem::Kind::FillRect:
      return "--fill-rect " + shape;
    case LayoutItem::Kind::Text:
      break;
  }
  // At most 24 characters of the text (whole UTF-8 sequences), then "...".
  std::string shown;
  std::size_t chars = 0, i = 0;
  // Each round takes one lead byte and the continuation bytes (10xxxxxx) after it, so a two-byte
  // letter counts as one character and is not cut in half.
  for (; i < it.text.size() && chars < 24; ++chars) {
    std::size_t n = 1;
    while (i + n < it.text.size() && (static_cast<unsigned char>(it.text[i + n]) & 0xC0) == 0x80) ++n;
    shown.append(it.text, i, n);
    i += n;
  }
  // Bytes are left over only when the limit of 24 stopped the loop; a text of exactly 24
  // characters gets no dots.
  if (i < it.text.size()) shown += "...";
  return "text " + std::to_string(text_number) + " \"" + shown + "\" at " + std::to_string(p.x) + "," +
         std::to_string(p.y);
}

}  // namespace

// Runs each item through draw_item() on an InkBounds, the same routine draw_layout() uses, so the
// box found is that of the real drawing. The result has one entry per item, at the same index.
std::vector<Placed> place(const std::vector<LayoutItem> &items, const FontOf &font_of) {
  std::vector<Placed> out;
  InkBounds bounds;
  // Set by texts only: a line or rectangle between two texts does not move the second one.
  std::optional<Placed> last_text;
  for (const LayoutItem &it : items) {
    Placed p;
    if (it.kind == LayoutItem::Kind::Text) {
      if (it.at) {
        p.x = it.at->first;
        p.y = it.at->second;
      } else if (last_text) {
        p.x = last_text->x;
        // A text at 10,20 whose lines take 32 puts the next one at 10,52.
        p.y = last_text->y + last_text->height;
      }
    }
    // The one target serves every item, so the box of the item before must be forgotten first.
    bounds.reset();
    p.height = draw_item(bounds, it, p, InkBounds::kOrigin, InkBounds::kOrigin, font_of);
    p.draws = bounds.box(p);
    // A text longer than the bounds' target: its lines say where it ends.
    if (p.draws && it.kind == LayoutItem::Kind::Text && p.y1 >= InkBounds::kOrigin - 1)
      p.y1 = std::max(p.y1, p.y + p.height - 1);
    // A text that draws nothing is remembered too, so the next one still starts from its position.
    if (it.kind == LayoutItem::Kind::Text) last_text = p;
    out.push_back(p);
  }
  return out;
}

// Needs the fonts that place() was given; with others the lines could wrap differently from the
// boxes measured. Should the lists differ in length, the surplus is ignored.
void draw_layout(Canvas &canvas, const std::vector<LayoutItem> &items, const std::vector<Placed> &placed,
                 const FontOf &font_of) {
  for (std::size_t i = 0; i < items.size() && i < placed.size(); ++i)
    (void)draw_item(canvas, items[i], placed[i], 0, 0, font_of);
}

std::vector<std::string> outside_notes(const std::vector<LayoutItem> &items,
                                       const std::vector<Placed> &placed) {
  std::vector<std::string> notes;
  std::size_t texts = 0;
  const int right = kLandscapeWidth - 1, bottom = kLandscapeHeight - 1;
  for (std::size_t i = 0; i < items.size() && i < placed.size(); ++i) {
    const LayoutItem &it = items[i];
    const Placed &p = placed[i];
    // Counted before anything is skipped, so the number in a note is the text's place among all
    // texts, those that draw nothing included.
    if (it.kind == LayoutItem::Kind::Text) ++texts;
    if (!p.draws) continue;
    std::vector<std::string> edges;
    if (p.x0 < 0) edges.emplace_back("left");
    if (p.y0 < 0) edges.emplace_back("top");
    if (p.x1 > right) edges.emplace_back("right");
    if (p.y1 > bottom) edges.emplace_back("bottom");
    if (edges.empty()) continue;
    // One side wholly past its edge is enough: x 260..300 starts beyond 249, so nothing shows,
    // while x 240..300 is only cut off.
    const bool none_on = p.x1 < 0 || p.y1 < 0 || p.x0 > right || p.y0 > bottom;
    std::string where;
    // Joins the edges as "left", "left and top" or "left, top and right".
    for (std::size_t e = 0; e < edges.size(); ++e)
      where += (e == 0 ? "" : e + 1 == edges.size() ? " and " : ", ") + edges[e];
    const std::string box = "(x " + std::to_string(p.x0) + ".." + std::to_string(p.x1) + ", y " +
                            std::to_string(p.y0) + ".." + std::to_string(p.y1) + "; the panel is x 0.." +
                            std::to_string(right) + ", y 0.." + std::to_string(bottom) + ")";
    notes.push_back(name_of(it, texts, p) +
                    (none_on ? " lies beyond the panel's " + where + " edge " + box + ": not shown"
                             : " reaches past the panel's " + where + " edge " + box +
                                   ": what lies beyond is not shown"));
  }
  return notes;
}

}  // namespace inkpanel::command
