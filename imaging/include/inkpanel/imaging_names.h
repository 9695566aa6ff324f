// The names of the imaging library's choices, one table per set, in the
// order they are offered to people: the inkpanel command's options
// (--fit, --dither) and the Python module's arguments read them from here,
// and each words its own messages about them. The turns (--rotate,
// rotation=) are the panel's facts (inkpanel/panel_facts.h).
#pragma once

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
    {Fit::none, "none"},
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

// The turns' degrees (the panel's facts, inkpanel/panel_facts.h), in their order.
inline std::vector<int> rotation_degrees() {
  std::vector<int> degrees;
  for (const RotationDegrees &t : kRotationDegrees) degrees.push_back(t.degrees);
  return degrees;
}

}  // namespace inkpanel::imaging
