// Rotation, fitting and the area-averaging resize.
#include <algorithm>
#include <cmath>

#include "inkpanel/imaging.h"

namespace inkpanel {
namespace imaging {
namespace {

// One output pixel's share of the source along one axis: source pixels
// first..first+count-1, the first and last weighted by how much of them it
// covers, those between fully (a box filter). The weights sum to 1.
struct Taps {
  int first = 0;
  int count = 1;
  float w_first = 1, w_mid = 0, w_last = 0;

  template <typename Get>
  float apply(Get get) const {
    if (count == 1) return w_first * get(first);
    float mid = 0;
    for (int j = first + 1; j < first + count - 1; ++j) mid += get(j);
    return w_first * get(first) + w_mid * mid + w_last * get(first + count - 1);
  }
};

// Output pixel i covers source [start + i * step, start + (i + 1) * step).
std::vector<Taps> box_taps(double start, double length, int out, int limit) {
  std::vector<Taps> taps(static_cast<std::size_t>(out));
  const double step = length / out;
  for (int i = 0; i < out; ++i) {
    const double a = std::clamp(start + i * step, 0.0, static_cast<double>(limit));
    const double b = std::clamp(start + (i + 1) * step, a, static_cast<double>(limit));
    const int lo = std::clamp(static_cast<int>(std::floor(a)), 0, limit - 1);
    const int hi = std::clamp(static_cast<int>(std::ceil(b)) - 1, lo, limit - 1);
    Taps &t = taps[static_cast<std::size_t>(i)];
    t.first = lo;
    t.count = hi - lo + 1;
    const double total = b - a;
    if (t.count == 1 || total <= 0) {
      t.count = 1;
      t.w_first = 1;
      continue;
    }
    const double first = std::min(b, lo + 1.0) - a;
    const double last = b - std::max(a, static_cast<double>(hi));
    t.w_first = static_cast<float>(first / total);
    t.w_mid = static_cast<float>(1.0 / total);
    t.w_last = static_cast<float>(last / total);
  }
  return taps;
}

// The source rectangle [x0, x0 + w) x [y0, y0 + h) averaged onto out_w x out_h.
GreyImage resample(const GreyImage &src, double x0, double y0, double w, double h, int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0) return GreyImage(std::max(out_w, 0), std::max(out_h, 0));
  const bool whole = x0 == 0 && y0 == 0 && w == src.width && h == src.height;
  if (whole && out_w == src.width && out_h == src.height) return src;

  const std::vector<Taps> across = box_taps(x0, w, out_w, src.width);
  const std::vector<Taps> down = box_taps(y0, h, out_h, src.height);

  // Horizontal pass of a source row, then vertical, one output row at a
  // time: a few rows of out_w in memory, not every source row that
  // contributes (a 1 x 250000 picture stretched to 250 wide would need
  // 250 MB). The sums are Taps::apply's, in its order.
  const auto across_row = [&](int r, float *out) {
    const std::uint8_t *line = &src.pixels[static_cast<std::size_t>(r) * src.width];
    for (int i = 0; i < out_w; ++i) {
      out[i] =
          across[static_cast<std::size_t>(i)].apply([line](int j) { return static_cast<float>(line[j]); });
    }
  };
  std::vector<float> first(static_cast<std::size_t>(out_w));
  std::vector<float> last(static_cast<std::size_t>(out_w));
  std::vector<float> mid(static_cast<std::size_t>(out_w));
  std::vector<float> row(static_cast<std::size_t>(out_w));
  GreyImage result(out_w, out_h);
  for (int j = 0; j < out_h; ++j) {
    const Taps &t = down[static_cast<std::size_t>(j)];
    across_row(t.first, first.data());
    if (t.count > 1) {
      std::fill(mid.begin(), mid.end(), 0.0f);
      for (int r = t.first + 1; r < t.first + t.count - 1; ++r) {
        across_row(r, row.data());
        for (int i = 0; i < out_w; ++i) mid[static_cast<std::size_t>(i)] += row[static_cast<std::size_t>(i)];
      }
      across_row(t.first + t.count - 1, last.data());
    }
    for (int i = 0; i < out_w; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const float sum =
          t.count == 1 ? t.w_first * first[k] : t.w_first * first[k] + t.w_mid * mid[k] + t.w_last * last[k];
      result.at(i, j) = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  return result;
}

bool quarter_turn(Rotation r) { return r == Rotation::R90 || r == Rotation::R270; }

void check_canvas(int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("canvas size " + std::to_string(width) + " x " + std::to_string(height) +
                                " is not positive");
  }
}

}  // namespace

GreyImage resize(const GreyImage &image, int width, int height) {
  check_canvas(width, height);
  if (image.width <= 0 || image.height <= 0) throw std::invalid_argument("cannot resize an empty picture");
  return resample(image, 0, 0, image.width, image.height, width, height);
}

GreyImage rotate(const GreyImage &image, Rotation rotation) {
  const int w = image.width;
  const int h = image.height;
  switch (rotation) {
    case Rotation::R0:
      return image;
    case Rotation::R180: {
      GreyImage out = image;
      std::reverse(out.pixels.begin(), out.pixels.end());
      return out;
    }
    case Rotation::R90: {  // clockwise: the left column becomes the top row
      GreyImage out(h, w);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) out.at(h - 1 - y, x) = image.at(x, y);
      }
      return out;
    }
    case Rotation::R270: {
      GreyImage out(h, w);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) out.at(y, w - 1 - x) = image.at(x, y);
      }
      return out;
    }
  }
  return image;
}

double fit_scale(int source_width, int source_height, int width, int height, Fit mode, Rotation rotation) {
  check_canvas(width, height);
  if (source_width <= 0 || source_height <= 0) return 1.0;
  const double rw = quarter_turn(rotation) ? source_height : source_width;
  const double rh = quarter_turn(rotation) ? source_width : source_height;
  const double sx = width / rw;
  const double sy = height / rh;
  if (mode == Fit::none) return 1.0;
  return mode == Fit::contain ? std::min(sx, sy) : std::max(sx, sy);
}

GreyImage fit(const GreyImage &image, int width, int height, Fit mode, Rotation rotation,
              std::uint8_t background) {
  check_canvas(width, height);
  if (image.width <= 0 || image.height <= 0) throw std::invalid_argument("cannot fit an empty picture");
  const bool turned = quarter_turn(rotation);
  // Sizes as the picture lies after the turn.
  const double rw = turned ? image.height : image.width;
  const double rh = turned ? image.width : image.height;

  int cw = width;  // the picture's place on the canvas
  int ch = height;
  double crop_x = 0;  // and the part of the turned picture it shows
  double crop_y = 0;
  double crop_w = rw;
  double crop_h = rh;
  if (mode == Fit::contain) {
    const double s = std::min(width / rw, height / rh);
    cw = std::clamp(static_cast<int>(std::lround(rw * s)), 1, width);
    ch = std::clamp(static_cast<int>(std::lround(rh * s)), 1, height);
  } else if (mode == Fit::none) {
    // Pixel for pixel: the part that fits, from the middle, on whole pixels.
    cw = std::min(static_cast<int>(rw), width);
    ch = std::min(static_cast<int>(rh), height);
    crop_w = cw;
    crop_h = ch;
    crop_x = std::floor((rw - cw) / 2);
    crop_y = std::floor((rh - ch) / 2);
  } else if (mode == Fit::cover) {
    const double s = std::max(width / rw, height / rh);
    crop_w = std::min(rw, width / s);
    crop_h = std::min(rh, height / s);
    crop_x = (rw - crop_w) / 2;
    crop_y = (rh - crop_h) / 2;
  }

  // The crop in the unturned picture's coordinates.
  double sx = crop_x;
  double sy = crop_y;
  double sw = crop_w;
  double sh = crop_h;
  const double w = image.width;
  const double h = image.height;
  switch (rotation) {
    case Rotation::R0:
      break;
    case Rotation::R90:
      sx = crop_y, sy = h - (crop_x + crop_w), sw = crop_h, sh = crop_w;
      break;
    case Rotation::R180:
      sx = w - (crop_x + crop_w), sy = h - (crop_y + crop_h);
      break;
    case Rotation::R270:
      sx = w - (crop_y + crop_h), sy = crop_x, sw = crop_h, sh = crop_w;
      break;
  }
  const GreyImage placed =
      rotate(resample(image, sx, sy, sw, sh, turned ? ch : cw, turned ? cw : ch), rotation);

  if (cw == width && ch == height) return placed;
  GreyImage canvas(width, height, background);
  const int ox = (width - cw) / 2;
  const int oy = (height - ch) / 2;
  for (int y = 0; y < ch; ++y) {
    std::copy_n(&placed.pixels[static_cast<std::size_t>(y) * cw], cw,
                &canvas.pixels[static_cast<std::size_t>(oy + y) * width + ox]);
  }
  return canvas;
}

}  // namespace imaging
}  // namespace inkpanel
