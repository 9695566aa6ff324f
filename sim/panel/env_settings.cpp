#include "sim/panel/env_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "util/numbers.h"
#include "util/own_file.h"

namespace inkpanel::sim {

namespace {

// Ten significant digits keep limits readable in messages: 64 prints as "64" and 3.6e9 as
// "3600000000", without an exponent.
std::string shown(double v) {
  char t[40];
  std::snprintf(t, sizeof t, "%.10g", v);
  return t;
}

}  // namespace

std::optional<double> parse_real(const std::string &text, double min, double max, std::string &why) {
  char *end = nullptr;
  errno = 0;
  const double d = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0') {
    why = "not a number";
    return std::nullopt;
  }
  // ERANGE with a result of 1 or less is an underflow: a tiny, finite value.
  if (!std::isfinite(d) || (errno == ERANGE && std::fabs(d) > 1)) {
    why = "not a finite number";
    return std::nullopt;
  }
  // The settings' one form (numbers.h): strtod also takes blanks, '+' and hex.
  if (!numbers::real_form(text)) {
    why = "not a number";
    return std::nullopt;
  }
  if (d < min) {
    why = "below " + shown(min);
    return std::nullopt;
  }
  if (d > max) {
    why = "above " + shown(max);
    return std::nullopt;
  }
  return d;
}

std::optional<long long> parse_integer(const std::string &text, long long min, long long max,
                                       std::string &why) {
  // The settings' one form (numbers.h), with a '-' before a decimal one for
  // the settings that take a value below zero.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  const bool hex = digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X');
  std::uint64_t v = 0;
  if ((negative && hex) || !numbers::read_whole(digits, ~std::uint64_t{0}, v)) {
    why = "not a whole number";
    return std::nullopt;
  }
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;  // the magnitude of LLONG_MIN
  long long value = 0;
  bool fits = true;
  if (!negative) {
    fits = v < kTop;
    value = static_cast<long long>(v);
  } else if (v == kTop) {
    value = std::numeric_limits<long long>::min();
  } else {
    fits = v < kTop;
    value = -static_cast<long long>(v);
  }
  if (!fits || value < min || value > max) {
    why = "outside " + std::to_string(min) + ".." + std::to_string(max);
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> EnvSettings::text(const char *key) const {
  const char *v = std::getenv((prefix_ + key).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

double EnvSettings::number(const char *key, double fallback, double min, double max) const {
  const auto v = text(key);
  if (!v) return fallback;
  std::string why;
  const auto d = parse_real(*v, min, max, why);
  // bad() does not return, so the dereference below has a value.
  if (!d) bad(key, *v, why.c_str());
  return *d;
}

long long EnvSettings::integer(const char *key, long long fallback, long long min, long long max) const {
  const auto v = text(key);
  if (!v) return fallback;
  std::string why;
  const auto i = parse_integer(*v, min, max, why);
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

void EnvSettings::read_session(panel::LivePanelOptions &options) const {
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
