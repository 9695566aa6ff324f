// The names of the imaging library's choices, one table per set, in the
// order they are offered to people: the inkpanel command's options
// (--fit, --dither, --rotate) and the Python module's arguments read them
// from here, and each words its own messages about them.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inkpanel/imaging.h"

namespace inkpanel::imaging {

struct FitName {
  Fit fit;
  const char *name;
};
inline constexpr FitName kFitNames[] = {
    {Fit::contain, "contain"},
    {Fit::cover, "cover"},
    {Fit::stretch, "stretch"},
};

struct DitherName {
  Dither dither;
  const char *name;
};
inline constexpr DitherName kDitherNames[] = {
    {Dither::floyd_steinberg, "floyd-steinberg"},
    {Dither::atkinson, "atkinson"},
    {Dither::ordered, "ordered"},
    {Dither::threshold, "threshold"},
};

// The quarter turns, clockwise, in degrees: the n-th is the n-th value of a
// rotation enum (Rotation here, and the canvas's, both count r0 to r270).
inline constexpr int kRotationDegrees[] = {0, 90, 180, 270};

inline std::vector<std::string> fit_names() {
  std::vector<std::string> names;
  for (const FitName &f : kFitNames) names.emplace_back(f.name);
  return names;
}

inline std::optional<Fit> fit_from_name(std::string_view name) {
  for (const FitName &f : kFitNames)
    if (name == f.name) return f.fit;
  return std::nullopt;
}

inline std::vector<std::string> dither_names() {
  std::vector<std::string> names;
  for (const DitherName &d : kDitherNames) names.emplace_back(d.name);
  return names;
}

inline std::optional<Dither> dither_from_name(std::string_view name) {
  for (const DitherName &d : kDitherNames)
    if (name == d.name) return d.dither;
  return std::nullopt;
}

inline std::vector<int> rotation_degrees() {
  return {std::begin(kRotationDegrees), std::end(kRotationDegrees)};
}

// The rotation of `degrees` as a value of the enum R (imaging::Rotation or
// the canvas's Rotation); none for a degree that is no quarter turn.
template <typename R>
std::optional<R> rotation_from_degrees(int degrees) {
  for (std::size_t i = 0; i < std::size(kRotationDegrees); ++i)
    if (kRotationDegrees[i] == degrees) return static_cast<R>(i);
  return std::nullopt;
}

}  // namespace inkpanel::imaging
