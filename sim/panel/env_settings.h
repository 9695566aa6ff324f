// Settings of the simulated back ends, read from environment variables that
// share a prefix per back end (INKPANEL_BCM2835_..., INKPANEL_WPI_...). A bad
// value ends the process with status 64 and a line naming the variable.
//
// Numbers are read strictly, here and in inkpanel-vpanel's options: the whole
// text is one finite number inside the setting's range. NaN, infinity, a
// trailing unit or a value the setting's type cannot hold is refused, not
// clamped or cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>

#include "sim/panel/live_panel.h"

namespace inkpanel::sim {

constexpr int kBadSettingStatus = 64;

// The whole text as a finite number in [min, max]; otherwise nullopt and the
// reason in why ("not a number", "not finite", "above 64", ...).
std::optional<double> parse_real(const std::string &text, double min, double max, std::string &why);
// The whole text as a whole number in [min, max], decimal or 0x hex.
std::optional<long long> parse_integer(const std::string &text, long long min, long long max,
                                       std::string &why);

class EnvSettings {
 public:
  // tool: how messages name the back end ("bcm2835 sim"); prefix: "INKPANEL_BCM2835_".
  EnvSettings(std::string tool, std::string prefix) : tool_(std::move(tool)), prefix_(std::move(prefix)) {}

  // The variable prefix + key, when set and not empty.
  std::optional<std::string> text(const char *key) const;
  // A finite number in [min, max], or fallback when unset.
  double number(const char *key, double fallback, double min, double max) const;
  // A whole number in [min, max], or fallback when unset.
  long long integer(const char *key, long long fallback, long long min, long long max) const;
  [[noreturn]] void bad(const char *key, const std::string &value, const char *why) const;

  // What every back end's session takes: OUT, BUSY_POWER_ON_US, BUSY_FULL_US,
  // BUSY_PARTIAL_US, BUSY_STUCK and SCALE.
  void read_session(panel::LivePanelOptions &options) const;

 private:
  std::string tool_, prefix_;
};

// Longest time a setting in seconds may give (a run limit, the clock stage):
// a day, far beyond any demo run, and a bound on what a run records.
constexpr double kMaxSeconds = 86'400;

// Settings hold at most kMaxSeconds, so the rounded value fits.
inline std::uint64_t seconds_to_us(double s) { return static_cast<std::uint64_t>(std::llround(s * 1e6)); }

}  // namespace inkpanel::sim
