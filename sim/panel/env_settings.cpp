#include "env_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace inkpanel::sim {

std::optional<std::string> EnvSettings::text(const char *key) const {
  const char *v = std::getenv((prefix_ + key).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

double EnvSettings::number(const char *key, double fallback, double min) const {
  const auto v = text(key);
  if (!v) return fallback;
  char *end = nullptr;
  errno = 0;
  const double d = std::strtod(v->c_str(), &end);
  if (errno != 0 || end == v->c_str() || *end != '\0') bad(key, *v, "not a number");
  if (d < min) bad(key, *v, "too small");
  return d;
}

void EnvSettings::bad(const char *key, const std::string &value, const char *why) const {
  std::fprintf(stderr, "%s: %s%s=%s: %s\n", tool_.c_str(), prefix_.c_str(), key, value.c_str(), why);
  std::exit(kBadSettingStatus);
}

void EnvSettings::read_session(panel::SessionOptions &options) const {
  if (auto v = text("OUT")) options.out_dir = *v;
  auto &t = options.timing;
  t.power_on_us = static_cast<std::uint32_t>(number("BUSY_POWER_ON_US", t.power_on_us, 0));
  t.full_us = static_cast<std::uint32_t>(number("BUSY_FULL_US", t.full_us, 0));
  t.partial_us = static_cast<std::uint32_t>(number("BUSY_PARTIAL_US", t.partial_us, 0));
  options.busy_stuck = number("BUSY_STUCK", 0, 0) != 0;
  options.png_scale = static_cast<int>(number("SCALE", 1, 1));
}

}  // namespace inkpanel::sim
