#include "util/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace inkpanel::numbers {

namespace {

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
  // The settings' one form (real_form): strtod also takes blanks, '+' and hex.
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
  // The settings' one form (read_whole), with a '-' before a decimal one for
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

}  // namespace inkpanel::numbers
