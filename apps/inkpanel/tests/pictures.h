// Test pictures made on the spot: PNG through the imaging library, JPEG
// through libturbojpeg, and damaged or lying files cut from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkpanel/imaging.h"

namespace inkpanel::testpics {

// A photo-like grey picture: smooth gradients, a bright disc, dark stripes.
imaging::GreyImage photo(int width, int height);

// Black inside a white frame of a tenth of each side.
imaging::GreyImage framed(int width, int height);

// A 250 x 122 picture of black and white only: checks, bars and a diagonal.
imaging::GreyImage black_and_white();

void write_jpeg(const std::string &path, const imaging::GreyImage &image, int quality = 90);

// A colour photo as a camera gives one: sky, a sun, green hills with fine
// texture, a red roof, and the sensor's grain (about +-12 levels in each
// channel) from a fixed seed, so every run has the same pixels. RGB, three
// bytes a pixel, rows top down.
std::vector<std::uint8_t> colour_photo(int width, int height, std::uint32_t seed = 1);
// RGB pixels as a JPEG with 4:2:0 chroma subsampling, as cameras and phones write them.
void write_jpeg_rgb(const std::string &path, const std::vector<std::uint8_t> &rgb, int width, int height,
                    int quality = 90);
void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> read_bytes(const std::string &path);

// The first `keep` of the bytes of a file (a transfer cut short).
void truncate_copy(const std::string &from, const std::string &to, double keep);

// A PNG whose header declares width x height (valid signature and CRCs), with
// a few bytes of picture data that could never fill it.
void write_png_header_only(const std::string &path, std::uint32_t width, std::uint32_t height);

}  // namespace inkpanel::testpics
