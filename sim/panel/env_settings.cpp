#include "sim/panel/env_settings.h"

#include <cstdio>
#include <cstdlib>

#include "util/own_file.h"

namespace inkpanel::sim {

std::optional<std::string> EnvSettings::text(const char *key) const {
  const char *v = std::getenv((prefix_ + key).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

double EnvSettings::number(const char *key, double fallback, double min, double max) const {
  const auto v = text(key);
  if (!v) return fallback;
  std::string why;
  const auto d = numbers::parse_real(*v, min, max, why);
  if (!d) bad(key, *v, why.c_str());
  return *d;
}

long long EnvSettings::integer(const char *key, long long fallback, long long min, long long max) const {
  const auto v = text(key);
  if (!v) return fallback;
  std::string why;
  const auto i = numbers::parse_integer(*v, min, max, why);
  if (!i) bad(key, *v, why.c_str());
  return *i;
}

void EnvSettings::bad(const char *key, const std::string &value, const char *why) const {
  // A value pasted by mistake can be long: show its start only.
  // Escaped: it comes from outside and goes to a terminal.
  const std::string v = files::printable(value.size() > 64 ? value.substr(0, 64) + "..." : value);
  std::fprintf(stderr, "%s: %s%s=%s: %s\n", tool_.c_str(), prefix_.c_str(), key, v.c_str(), why);
  std::exit(kBadSettingStatus);
}

void EnvSettings::read_live_panel(panel::LivePanelOptions &options) const {
  if (auto v = text("OUT")) options.out_dir = *v;
  auto &t = options.timing;
  // BUSY times up to an hour: far beyond a real panel, well inside 32 bits.
  constexpr double kMaxBusyUs = 3.6e9;
  t.power_on_us = static_cast<std::uint32_t>(number("BUSY_POWER_ON_US", t.power_on_us, 0, kMaxBusyUs));
  t.full_us = static_cast<std::uint32_t>(number("BUSY_FULL_US", t.full_us, 0, kMaxBusyUs));
  t.partial_us = static_cast<std::uint32_t>(number("BUSY_PARTIAL_US", t.partial_us, 0, kMaxBusyUs));
  options.busy_stuck = integer("BUSY_STUCK", 0, 0, 1) != 0;
  options.png_scale = static_cast<int>(integer("SCALE", 1, 1, 64));
}

}  // namespace inkpanel::sim
