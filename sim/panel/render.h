// Pictures of the panel as a person holds it in the demo: landscape, 250
// wide and 122 high, panel line 249 at the left edge and panel X 0 at the
// top. PNG through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/own_file.h"
#include "sim/panel/panel.h"

namespace inkpanel::panel {

constexpr int kLandscapeWidth = kVisibleLines;   // 250
constexpr int kLandscapeHeight = kVisibleWidth;  // 122

// Landscape pixel (col, row) is panel line 249 - col, panel X row.
inline bool landscape_white(const Picture &p, int col, int row) {
  return p.white(row, kVisibleLines - 1 - col);
}

// 1-bit greyscale PNG, each pixel scale x scale. Throws std::runtime_error.
void write_png(const files::Place &path, const Picture &p, int scale = 1);

// The same picture as PNG bytes in memory (1-bit, scale 1), for pages that
// carry their pictures inline. Throws std::runtime_error.
std::string png_bytes(const Picture &p);
// Any 1-bit greyscale picture: rows of (width + 7) / 8 bytes, MSB first, 1 = white.
std::string png_bytes_1bit(int width, int height, std::vector<std::vector<std::uint8_t>> &rows);

// Reads a landscape PNG of exactly 250 x 122 (any bit depth or colour type;
// a pixel is white when its grey level is at least half). Throws on a missing
// file, a bad PNG or a wrong size.
Picture read_png(const std::string &path);

// Colour picture of the differences: black and white pixels that agree are
// drawn dimmed, pixels that differ in red. Scale as for write_png.
void write_diff_png(const files::Place &path, const Picture &expected, const Picture &actual, int scale = 1);

// Most frames one contact sheet shows: beyond it, the first and the last
// half of them, so the sheet stays a picture a viewer opens (and within
// libpng's limits) whatever the length of the run.
constexpr std::size_t kSheetMaxFrames = 64;
constexpr std::size_t kSheetMaxFramesHalf = kSheetMaxFrames / 2;

// The frames of a run in one greyscale PNG: a grid, frames in order, each
// with a small label above it (frame number, F for full or P for partial).
// Frames left out (more than kSheetMaxFrames, or numbers that jump because
// the run kept only some) get one cell labelled with the numbers missing,
// "33-99968", over a dashed line.
void write_contact_sheet(const files::Place &path, const std::vector<Frame> &frames, int columns = 4);

}  // namespace inkpanel::panel
