// Assertions over recorded wire events, with mismatches printed as
// "event k: expected ... got ...".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recboard/recboard.h"

namespace inkpanel::test {

// Compares token lists (see recboard::tokens) and names the first difference.
inline ::testing::AssertionResult same_tokens(const std::vector<std::string> &expected,
                                              const std::vector<std::string> &actual) {
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (expected[k] != actual[k]) {
      std::string around;
      for (std::size_t j = (k > 4 ? k - 4 : 0); j < std::min(actual.size(), k + 5); ++j)
        around += actual[j] + " ";
      return ::testing::AssertionFailure() << "event " << k << ": expected " << expected[k] << " got "
                                           << actual[k] << " (actual around it: " << around << ")";
    }
  }
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "event " << n << ": expected " << (n < expected.size() ? expected[n] : "end") << " got "
           << (n < actual.size() ? actual[n] : "end") << " (" << expected.size() << " events expected, "
           << actual.size() << " recorded)";
  }
  return ::testing::AssertionSuccess();
}

// Parses the notation "44 00 0F | 45 F9 00 00 00": the first byte of each
// group goes out with DC low, the others with DC high.
inline std::vector<recboard::WireByte> parse_groups(const std::string &text) {
  std::vector<recboard::WireByte> out;
  bool first = true;
  for (const auto &tok : recboard::split(text)) {
    if (tok == "|") {
      first = true;
      continue;
    }
    out.push_back({first ? 0 : 1, static_cast<std::uint8_t>(std::stoul(tok, nullptr, 16))});
    first = false;
  }
  return out;
}

inline std::vector<std::string> byte_tokens(const std::vector<recboard::WireByte> &bytes) {
  std::vector<std::string> out;
  char tok[8];
  for (const auto &b : bytes) {
    std::snprintf(tok, sizeof tok, "%c%02X", b.dc ? 'd' : 'c', b.value);
    out.emplace_back(tok);
  }
  return out;
}

// Wire bytes with their DC level against the group notation above.
inline ::testing::AssertionResult same_bytes(const std::string &expected_groups,
                                             const std::vector<wire::Event> &events) {
  return same_tokens(byte_tokens(parse_groups(expected_groups)), byte_tokens(recboard::wire_bytes(events)));
}

}  // namespace inkpanel::test
