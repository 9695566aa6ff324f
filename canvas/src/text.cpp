// Text layout onto any drawing target: UTF-8 to glyphs of a GlyphSource,
// lines split at '\n' and (in a box) wrapped at spaces, aligned, drawn through
// the target's set_pixel and fill_rect so rotation and clipping are the
// target's own.
#include <string.h>

#include "inkpanel/draw_target.h"

namespace inkpanel {

namespace {

constexpr int kFar = 0x7FFF;
int clamp(int v) { return v < -kFar ? -kFar : v > kFar ? kFar : v; }
int clamp_scale(int scale) { return scale < 1 ? 1 : scale > 255 ? 255 : scale; }
int clamp_int(long long v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int>(v);
}
Color other(Color c) { return c == Color::Black ? Color::White : Color::Black; }

// One line of a text: bytes [begin, end) are drawn, the next line starts at
// `next`; advance is the pen's travel over the drawn part, in pixels.
struct Line {
  const char *begin;
  const char *end;
  const char *next;
  long long advance;
};

// The next line from p: up to a '\n', or with wrap > 0 up to the last space
// before the line grows wider than wrap (the run of spaces there is dropped);
// a word that alone is wider is broken before the glyph that does not fit.
// Every line but an empty one takes at least one code point, so a text of n
// bytes has at most n + 1 lines.
Line next_line(const char *p, const char *end, const GlyphSource &font, int scale, long long wrap) {
  Line l{p, end, end, 0};
  long long w = 0;
  const char *space_at = nullptr, *after_spaces = nullptr;
  long long width_at_space = 0;
  bool in_spaces = false;
  const char *q = p;
  while (q < end) {
    const char *at = q;
    const char32_t cp = utf8_next(q, end);
    if (cp == '\n') {
      l.end = at;
      l.next = q;
      l.advance = w;
      return l;
    }
    const long long adv = static_cast<long long>(font.glyph(cp).advance) * scale;
    if (cp == ' ') {
      if (!in_spaces) {
        space_at = at;
        width_at_space = w;
      }
      after_spaces = q;
      in_spaces = true;
    } else {
      if (wrap > 0 && w + adv > wrap && at > p) {
        if (space_at && space_at > p) {
          l.end = space_at;
          l.advance = width_at_space;
          l.next = after_spaces;
        } else if (space_at == p && in_spaces) {
          // Only spaces before this word: the word starts the next line.
          l.end = p;
          l.advance = 0;
          l.next = after_spaces;
        } else {
          l.end = at;
          l.advance = w;
          l.next = at;
        }
        return l;
      }
      in_spaces = false;
    }
    w += adv;
  }
  l.advance = w;
  return l;
}

long long align_offset(Align a, long long line_advance, long long box) {
  // box < 0: aligned against x itself.
  const long long room = box < 0 ? -line_advance : box - line_advance;
  switch (a) {
    case Align::Left:
      return 0;
    case Align::Centre:
      return room / 2;
    case Align::Right:
      return room;
  }
  return 0;
}

// Walks the lines of a text, calling f(line, index, x offset of the line).
template <typename F>
int for_each_line(const char *s, const GlyphSource &font, const TextStyle &style, int scale, long long box,
                  bool wrap, F &&f) {
  const char *end = s ? s + strlen(s) : nullptr;
  const char *p = s;
  int n = 0;
  if (!s) return 0;
  for (;;) {
    const Line l = next_line(p, end, font, scale, wrap ? box : 0);
    f(l, n, align_offset(style.align, l.advance, box));
    ++n;
    // A '\n' at the very end still opens a last, empty line.
    const bool newline = l.end < end && *l.end == '\n' && l.next == l.end + 1;
    if (l.next >= end && !newline) break;
    p = l.next;
  }
  return n;
}

void draw_glyph(DrawTarget &t, long long pen, int baseline, int line_top, const GlyphView &g,
                const TextStyle &style, int scale, int line_height) {
  const int w = t.width(), h = t.height();
  if (style.background == Blend::Opaque && g.advance > 0) {
    const long long x0 = pen, x1 = pen + static_cast<long long>(g.advance) * scale;
    const long long y0 = line_top,
                    y1 = static_cast<long long>(line_top) + static_cast<long long>(line_height);
    // Clipped to the canvas first: the loops run in int.
    const int cx0 = x0 < 0 ? 0 : x0 > w ? w : static_cast<int>(x0);
    const int cx1 = x1 < 0 ? 0 : x1 > w ? w : static_cast<int>(x1);
    const int cy0 = y0 < 0 ? 0 : y0 > h ? h : static_cast<int>(y0);
    const int cy1 = y1 < 0 ? 0 : y1 > h ? h : static_cast<int>(y1);
    t.fill_rect(cx0, cy0, cx1 - cx0, cy1 - cy0, other(style.color));
  }
  const long long gx = pen + static_cast<long long>(g.left) * scale;
  const long long gy = static_cast<long long>(baseline) - static_cast<long long>(g.top) * scale;
  if (gx >= w || gy >= h || gx + static_cast<long long>(g.width) * scale <= 0 ||
      gy + static_cast<long long>(g.height) * scale <= 0)
    return;
  // Some of the box is on the canvas, so its corner lies within a glyph's
  // size (255 x 255 pixels at most) of it: int from here, which a 32-bit
  // MCU handles in one instruction where 64-bit sums take several.
  const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
  for (int row = 0; row < g.height; ++row) {
    const int py = y0 + row * scale;
    if (py >= h) break;
    if (py + scale <= 0) continue;
    for (int col = 0; col < g.width; ++col) {
      const int px = x0 + col * scale;
      if (px >= w) break;
      if (px + scale <= 0 || !g.ink(col, row)) continue;
      if (scale == 1)
        t.set_pixel(px, py, style.color);
      else
        t.fill_rect(px, py, scale, scale, style.color);
    }
  }
}

int layout_text(DrawTarget &t, int x, int y, int box_width, const char *s, const GlyphSource &font,
                const TextStyle &style, Anchor anchor, bool wrap) {
  const int scale = clamp_scale(style.scale);
  x = clamp(x), y = clamp(y);
  const int line_height = font.line_height() * scale;
  const long long pitch = static_cast<long long>(line_height) + clamp(style.line_spacing);
  const long long first_baseline =
      anchor == Anchor::Baseline ? y
                                 : static_cast<long long>(y) + static_cast<long long>(font.ascent()) * scale;
  long long last_pen = x;
  const int lines =
      for_each_line(s, font, style, scale, box_width, wrap, [&](const Line &l, int i, long long off) {
        const long long baseline = first_baseline + pitch * i;
        const long long top = baseline - static_cast<long long>(font.ascent()) * scale;
        long long pen = static_cast<long long>(x) + off;
        last_pen = pen + l.advance;
        // A line wholly above or below the canvas (with room for tall glyphs) costs nothing.
        const long long margin = 256LL * scale;
        if (top > t.height() + margin || top + line_height < -margin) return;
        const int bl = clamp_int(baseline), lt = clamp_int(top);
        const char *p = l.begin;
        while (p < l.end && pen < t.width() + margin) {
          const GlyphView g = font.glyph(utf8_next(p, l.end));
          draw_glyph(t, pen, bl, lt, g, style, scale, line_height);
          pen += static_cast<long long>(g.advance) * scale;
        }
      });
  if (wrap) return clamp_int(lines > 0 ? pitch * (lines - 1) + line_height : 0);
  return clamp_int(last_pen);
}

}  // namespace

int DrawTarget::text(int x, int y, const char *s, const GlyphSource &font, const TextStyle &style,
                     Anchor anchor) {
  return layout_text(*this, x, y, -1, s, font, style, anchor, false);
}

int DrawTarget::text_box(int x, int y, int width, const char *s, const GlyphSource &font,
                         const TextStyle &style, Anchor anchor) {
  return layout_text(*this, x, y, width < 1 ? 1 : clamp(width), s, font, style, anchor, true);
}

TextMetrics DrawTarget::measure(const char *s, const GlyphSource &font, const TextStyle &style,
                                int wrap_width) {
  const int scale = clamp_scale(style.scale);
  const bool wrap = wrap_width > 0;
  const long long box = wrap ? clamp(wrap_width) : -1;
  const long long pitch = static_cast<long long>(font.line_height()) * scale + clamp(style.line_spacing);
  long long x0 = 0, x1 = 0, y0 = 0, y1 = 0, widest = 0;
  bool any = false;
  auto add = [&](long long a0, long long a1, long long b0, long long b1) {
    if (a0 >= a1 || b0 >= b1) return;
    if (!any || a0 < x0) x0 = a0;
    if (!any || a1 > x1) x1 = a1;
    if (!any || b0 < y0) y0 = b0;
    if (!any || b1 > y1) y1 = b1;
    any = true;
  };
  const int lines = for_each_line(s, font, style, scale, box, wrap, [&](const Line &l, int i, long long off) {
    const long long baseline = pitch * i;
    if (l.advance > widest) widest = l.advance;
    // The line's box, then each glyph's.
    add(off, off + (l.advance > 0 ? l.advance : 1), baseline - static_cast<long long>(font.ascent()) * scale,
        baseline + static_cast<long long>(font.descent()) * scale);
    long long pen = off;
    const char *p = l.begin;
    while (p < l.end) {
      const GlyphView g = font.glyph(utf8_next(p, l.end));
      const long long gx = pen + static_cast<long long>(g.left) * scale;
      const long long gy = baseline - static_cast<long long>(g.top) * scale;
      add(gx, gx + static_cast<long long>(g.width) * scale, gy,
          gy + static_cast<long long>(g.height) * scale);
      pen += static_cast<long long>(g.advance) * scale;
    }
  });
  TextMetrics m;
  m.lines = lines;
  if (!any) return m;
  m.left = clamp_int(x0);
  m.width = clamp_int(x1 - x0);
  m.ascent = clamp_int(-y0);
  m.height = clamp_int(y1 - y0);
  m.descent = clamp_int(y1 - pitch * (lines - 1));
  m.advance = clamp_int(widest);
  return m;
}

}  // namespace inkpanel
