// How every setting reads a number: command options, INKPANEL_* variables,
// the virtual panel's settings and the Python module's arguments given as
// text all take the same forms, so " 5", "+5" or "" is refused by each of
// them, never taken by one and refused by another. Header only: the kernel
// I/O library includes it without linking anything.
#pragma once

#include <cstdint>
#include <string_view>

namespace inkpanel::numbers {

// A whole number: decimal digits, or 0x (0X) and hex digits. No sign, no
// blank before or after, not empty. False when the text is not one or the
// value is above max.
inline bool read_whole(std::string_view text, std::uint64_t max, std::uint64_t &out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  if (text.empty()) return false;
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t v = 0;
  for (const char c : text) {
    std::uint64_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint64_t>(c - 'a') + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint64_t>(c - 'A') + 10;
    } else {
      return false;
    }
    if (v > (max - d) / base) return false;  // v * base + d > max, without wrapping
    v = v * base + d;
  }
  out = v;
  return true;
}

// Whether the text has the form of a real number as settings write one: an
// optional '-', digits with an optional fraction (at least one digit in all),
// an optional exponent (e or E, an optional sign, digits). No blank, no '+',
// no hex, inf or nan: the forms strtod takes beyond these.
inline bool real_form(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&]() {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  std::size_t n = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    n += digits();
  }
  if (n == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

}  // namespace inkpanel::numbers
