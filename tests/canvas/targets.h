// Drawing targets of the tests' own: a program's framebuffer (one byte a
// pixel, row after row, with a fill_rect of its own) and a recorder that
// keeps every call it gets and sets pixels through the interface's own
// fill_rect. Both also read back, so a test can compare them with a canvas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/draw_target.h"

namespace inkpanel::test {

class Framebuffer final : public DrawTarget {
 public:
  Framebuffer(int w, int h)
      : w_(w), h_(h), px_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 1) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  void set_pixel(int x, int y, Color c = Color::Black) override {
    if (in_bounds(x, y)) px_[index(x, y)] = c == Color::White ? 1 : 0;
  }
  // Row spans at once, as a program with a memset-able buffer would.
  void fill_rect(int x, int y, int w, int h, Color c = Color::Black) override {
    ++fills;
    const long long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const long long x1 = static_cast<long long>(x) + w > w_ ? w_ : static_cast<long long>(x) + w;
    const long long y1 = static_cast<long long>(y) + h > h_ ? h_ : static_cast<long long>(y) + h;
    for (long long yy = y0; yy < y1; ++yy)
      for (long long xx = x0; xx < x1; ++xx)
        px_[index(static_cast<int>(xx), static_cast<int>(yy))] = c == Color::White;
  }
  Color pixel(int x, int y) const {
    return in_bounds(x, y) && px_[index(x, y)] == 0 ? Color::Black : Color::White;
  }
  int fills = 0;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x);
  }
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

// Every set_pixel and fill_rect call as it came, and the pixels they set
// (fill_rect is the interface's own, pixel by pixel through set_pixel).
class Recorder final : public DrawTarget {
 public:
  struct Call {
    bool fill;
    int x, y, w, h;
    Color c;
  };
  Recorder(int w, int h) : fb_(w, h) {}
  int width() const override { return fb_.width(); }
  int height() const override { return fb_.height(); }
  void set_pixel(int x, int y, Color c = Color::Black) override {
    calls.push_back({false, x, y, 1, 1, c});
    fb_.set_pixel(x, y, c);
  }
  void fill_rect(int x, int y, int w, int h, Color c = Color::Black) override {
    calls.push_back({true, x, y, w, h, c});
    DrawTarget::fill_rect(x, y, w, h, c);
  }
  Color pixel(int x, int y) const { return fb_.pixel(x, y); }
  int pixel_calls() const {
    int n = 0;
    for (const Call &k : calls) n += !k.fill;
    return n;
  }
  std::vector<Call> calls;

 private:
  Framebuffer fb_;
};

// The first pixel where two targets' pictures differ, as "(x, y): a # b ."; empty when none.
template <typename A, typename B>
std::string first_difference(const A &a, const B &b, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        return "(" + std::to_string(x) + ", " + std::to_string(y) +
               "): " + (a.pixel(x, y) == Color::Black ? "#" : ".") + " against " +
               (b.pixel(x, y) == Color::Black ? "#" : ".");
  return "";
}

}  // namespace inkpanel::test
