// vorlane-art: draws the demo's full-screen picture, a lake below the
// mountains at sunset, with an empty sky the demo writes its text on, as a 250 x 122
// grey PNG in the landscape view (left edge = panel line 249, top = panel X 0).
//
// Everything is drawn from shapes, four by four samples a pixel. Ink is pure
// black; the far ridge is a flat grey that img2ram --dither turns into an
// even stipple, so it reads as further away than the black near ridge.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/img2ram/picture.h"

namespace {

constexpr int kWidth = 250;
constexpr int kHeight = 122;
constexpr int kSamples = 4;             // per axis
constexpr double kShore = 90.0;         // water line, in rows
constexpr std::uint8_t kFarGrey = 168;  // the far ridge, about a third black once dithered

struct P {
  double x, y;
};

double len(double x, double y) { return std::sqrt(x * x + y * y); }

// Distance from p to the segment a-b, less r: negative inside a round-ended stroke.
double capsule(P p, P a, P b, double r) {
  const double bx = b.x - a.x, by = b.y - a.y;
  const double px = p.x - a.x, py = p.y - a.y;
  const double t = std::clamp((px * bx + py * by) / (bx * bx + by * by), 0.0, 1.0);
  return len(px - t * bx, py - t * by) - r;
}

// ---------------------------------------------------------------------------
// The landscape.

// A small deterministic wobble so ridges are not straight lines.
double wobble(double x, double seed) {
  return 1.6 * std::sin(x * 0.31 + seed) + 0.9 * std::sin(x * 0.77 + 2.1 * seed) +
         0.5 * std::sin(x * 1.9 + seed * 3.7);
}

struct Peak {
  double x, y, slope;
};

double ridge(const std::vector<Peak> &peaks, double x, double seed) {
  double top = 1e9;
  for (const Peak &pk : peaks) top = std::min(top, pk.y + pk.slope * std::fabs(x - pk.x));
  return top + wobble(x, seed);
}

const std::vector<Peak> kFar = {{28, 50, 0.55}, {98, 44, 0.5}, {172, 40, 0.62}, {236, 50, 0.5}};
const std::vector<Peak> kNear = {
    {-4, 62, 0.45}, {64, 56, 0.62}, {134, 27, 0.78}, {212, 60, 0.6}, {262, 58, 0.5}};

double near_top(double x) { return ridge(kNear, x, 0.7); }
double far_top(double x) { return ridge(kFar, x, 2.3); }

// Snow on the high peak: from the crest down to a jagged line, inside a
// black rim so the white does not run into the sky.
bool snow(P p) {
  const double crest = near_top(p.x);
  if (p.y < crest + 2.2) return false;
  const double dx = p.x - 134.0;
  const double line =
      27.0 + 17.0 - 0.25 * std::fabs(dx) + 3.5 * std::fabs(std::sin(p.x * 0.55)) + 2.0 * std::sin(p.x * 0.21);
  if (p.y > line) return false;
  // A dark gully down the middle of the cap.
  if (std::fabs(dx - 0.35 * (p.y - 27.0)) < 1.0 && p.y > 33.0) return false;
  return true;
}

// Spurs: thin white lines running down the black ridge from its peaks.
bool spur(P p) {
  struct Line {
    P a, b;
  };
  static const Line lines[] = {{{134, 44}, {108, 70}}, {{108, 70}, {96, 86}}, {{140, 45}, {160, 66}},
                               {{160, 66}, {168, 84}}, {{64, 60}, {84, 78}},  {{212, 64}, {196, 80}},
                               {{30, 72}, {40, 84}}};
  if (p.y < near_top(p.x) + 3.0) return false;
  for (const Line &l : lines) {
    const double bend = 1.2 * std::sin(p.y * 0.5);
    if (capsule({p.x + bend, p.y}, l.a, l.b, 0.55) < 0) return true;
  }
  return false;
}

// Pine trees: stacked tiers on a trunk. Returns the signed distance to the ink.
struct Tree {
  double x, base, height;
};

const std::vector<Tree> kTrees = {{9, 92, 44},  {21, 93, 33},  {33, 92, 52}, {46, 93, 30},
                                  {56, 92, 22}, {229, 92, 30}, {241, 93, 42}};

double tree(P p, const Tree &t) {
  const double top = t.base - t.height;
  double d = capsule(p, {t.x, t.base - 6}, {t.x, t.base}, 1.2);
  const int tiers = 4;
  for (int i = 0; i < tiers; ++i) {
    const double y0 = top + t.height * 0.82 * i / tiers;          // tier tip
    const double y1 = y0 + t.height * (0.34 + 0.08 * i / tiers);  // tier skirt
    const double half = t.height * (0.12 + 0.07 * i);
    if (p.y < y0 || p.y > y1) continue;
    const double k = (p.y - y0) / (y1 - y0);
    d = std::min(d, (std::fabs(p.x - t.x) - half * k) * 0.8);
  }
  return d;
}

double trees(P p) {
  double d = 1e9;
  for (const Tree &t : kTrees) d = std::min(d, tree(p, t));
  return d;
}

// The sun: a black disc cut by white bands that widen towards the horizon.
bool sun(P p) {
  const P c{199, 37};
  const double r = 19.0;
  if (len(p.x - c.x, p.y - c.y) > r) return false;
  const double below = p.y - (c.y - 2.0);
  if (below <= 0) return true;
  const double band = 6.0;
  const double cut = 1.0 + below * 0.16;  // white part of each band
  return std::fmod(below, band) > cut;
}

// Birds over the lake: two short wing strokes each.
bool birds(P p) {
  static const P at[] = {{151, 17}, {163, 11}, {170, 20}, {141, 9}};
  static const double span[] = {3.6, 3.0, 2.6, 2.4};
  for (int i = 0; i < 4; ++i) {
    const P c = at[i];
    const double w = span[i];
    if (capsule(p, {c.x - w, c.y - w * 0.55}, c, 0.62) < 0 ||
        capsule(p, c, {c.x + w, c.y - w * 0.55}, 0.62) < 0) {
      return true;
    }
  }
  return false;
}

// The scene above the water: 0 black, 255 white, other values grey.
double scene(P p) {
  if (p.y >= kShore) {
    return 255;
  }
  double v = 255;
  if (sun(p) || birds(p)) v = 0;
  if (p.y > far_top(p.x)) v = kFarGrey;
  if (p.y > near_top(p.x)) v = snow(p) || spur(p) ? 255 : 0;
  // The trees stand in front with a thin white halo, so they read on the black ridge too.
  const double t = trees(p);
  if (t < 1.1 && v < 128) v = 255;
  if (t < 0) v = 0;
  return v;
}

// Water: the scene mirrored in the shore line, drawn as broken horizontal
// strokes that thin out towards the viewer, with a calm white band near the shore.
double water(P p, int row) {
  const double depth = p.y - kShore;
  const double phase = std::sin(p.x * 0.23 + row * 2.4) + 0.6 * std::sin(p.x * 0.071 + row * 0.9);
  if (row % 2 == 0) return 255;
  // The reflection, broken into strokes that open up towards the viewer.
  const P m{p.x + 1.2 * std::sin(row * 1.7), 2 * kShore - p.y};
  const double mirrored = scene(m);
  if (mirrored < 128 && phase > -1.0 + depth * 0.06) return 0;
  if (mirrored < 200 && mirrored >= 128 && phase > 0.9) return 0;
  // The sun's glitter path, far out on the water.
  if (std::fabs(p.x - 199) < 4 + depth * 0.45 && phase > 0.55) return 0;
  // Small ripples in the foreground.
  if (depth > 14 && std::sin(p.x * 0.13 + row * 5.1) > 0.93) return 0;
  return 255;
}

double shade(P p, int row) {
  // The shore: a black line of land below the trees.
  if (p.y >= kShore - 1.0 && p.y < kShore + 1.5) return 0;
  if (p.y >= kShore) return water(p, row);
  return scene(p);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorlane-art OUTPUT.png\n");
    return 2;
  }
  img2ram::GreyPicture picture(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Each pixel takes the tone most of its samples have: ink edges stay
      // crisp, and only the far ridge's grey is left to the dithering.
      int count[3] = {0, 0, 0};  // black, grey, white
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double v = shade({x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples}, y);
          ++count[v < 64 ? 0 : v < 224 ? 1 : 2];
        }
      }
      static const std::uint8_t tone[3] = {0, kFarGrey, 255};
      int pick = 0;
      for (int i = 1; i < 3; ++i) {
        if (count[i] > count[pick]) pick = i;
      }
      picture.at(x, y) = tone[pick];
    }
  }
  try {
    img2ram::write_png(argv[1], picture);
  } catch (const img2ram::Error &e) {
    std::fprintf(stderr, "vorlane-art: %s\n", e.what());
    return 1;
  }
  return 0;
}
