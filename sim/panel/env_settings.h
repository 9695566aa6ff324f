// Settings of the simulated back ends, read from environment variables that
// share a prefix per back end (INKPANEL_BCM2835_..., INKPANEL_WPI_...). A bad
// value ends the process with status 64 and a line naming the variable.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>

#include "session.h"

namespace inkpanel::sim {

constexpr int kBadSettingStatus = 64;

class EnvSettings {
 public:
  // tool: how messages name the back end ("bcm2835 sim"); prefix: "INKPANEL_BCM2835_".
  EnvSettings(std::string tool, std::string prefix) : tool_(std::move(tool)), prefix_(std::move(prefix)) {}

  // The variable prefix + key, when set and not empty.
  std::optional<std::string> text(const char *key) const;
  // A number at least min, or fallback when unset.
  double number(const char *key, double fallback, double min) const;
  [[noreturn]] void bad(const char *key, const std::string &value, const char *why) const;

  // What every back end's session takes: OUT, BUSY_POWER_ON_US, BUSY_FULL_US,
  // BUSY_PARTIAL_US, BUSY_STUCK and SCALE.
  void read_session(panel::SessionOptions &options) const;

 private:
  std::string tool_, prefix_;
};

inline std::uint64_t seconds_to_us(double s) { return static_cast<std::uint64_t>(s * 1e6 + 0.5); }

}  // namespace inkpanel::sim
