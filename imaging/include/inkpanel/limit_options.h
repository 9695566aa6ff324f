// The decoder's limits as command-line options, for the programs that take
// pictures on the command line (inkpanel, img2ram). Header-only, over CLI11;
// not installed with the library.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include "util/numbers.h"  // the settings' one number reader

namespace inkpanel::imaging {

// The most --max-memory takes, in MiB: 64 GiB.
constexpr std::uint64_t kMaxMemoryMib = 65536;

// A whole number in [min, max], read as every setting reads one
// (numbers::read_whole): no sign, blank or exponent, no wrap
// (CLI::PositiveNumber printed a 300-digit bound for 0 and took 2^64).
inline CLI::Validator whole_range(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](std::string &v) -> std::string {
        std::uint64_t n = 0;
        if (!numbers::read_whole(v, max, n) || n < min)
          return "'" + v + "' is not a whole number in " + std::to_string(min) + ".." + std::to_string(max);
        return {};
      },
      max == std::numeric_limits<std::uint64_t>::max()
          ? "at least " + std::to_string(min)
          : "in [" + std::to_string(min) + " - " + std::to_string(max) + "]");
}

}  // namespace inkpanel::imaging
