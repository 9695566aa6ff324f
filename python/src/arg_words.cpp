/*
 * Turns a kernel I/O failure into the text of a Python exception. arg_words gives the hint builder
 * a callback that names a setting by its environment variable when the argument was not given and
 * the variable is non-empty, otherwise by its keyword and "=". The line is then prefixed with the
 * place the bad value came from.
 */
#include "python/src/arg_words.h"

#include <cstdlib>

#include "python/src/core.h"
#include "inkpanel/kio_words.h"

namespace inkpanel::py {

namespace {

using kio::Setting;

const char *arg_name(Setting s) {
  switch (s) {
    case Setting::Spidev:
      return "spi";
    case Setting::Gpiochip:
      return "gpiochip";
    case Setting::Pins:
      return "pins";
    case Setting::SpiHz:
      return "spi_hz";
    case Setting::None:
      break;
  }
  return "";
}

// Empty strings and a zero spi_hz count as not given, so an explicit spi_hz=0 reads like leaving
// it out.
bool arg_given(Setting s, const OpenSettings &given) {
  switch (s) {
    case Setting::Spidev:
      return !given.spidev.empty();
    case Setting::Gpiochip:
      return !given.gpiochip.empty();
    case Setting::Pins:
      return !given.pins.empty();
    case Setting::SpiHz:
      return given.spi_hz != 0;
    case Setting::None:
      break;
  }
  return false;
}

}  // namespace

std::string arg_words(const kio::Error &e, const OpenSettings &given) {
  const auto name_of = [&](Setting s) {
    const char *var = kio::env_name(s);
    const char *value = std::getenv(var);
    if (!arg_given(s, given) && value != nullptr && *value != '\0') return std::string(var);
    return std::string(arg_name(s)) + "=";
  };
  std::string line = kio::with_hint(e, app::todo_naming(e, name_of));
  // The prefix follows e.from_env, carried by the error, not the environment lookup in name_of.
  if (e.setting != Setting::None)
    line = std::string(e.from_env ? kio::env_name(e.setting) : arg_name(e.setting)) + ": " + line;
  return line;
}

}  // namespace inkpanel::py
