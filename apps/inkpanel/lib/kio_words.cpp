#include "inkpanel/kio_words.h"

#include <cstdlib>

namespace inkpanel::app {

namespace {

using kio::Hint;
using kio::Setting;

// A program of one's own: the OpenOptions field it set.
const char *field_name(Setting s) {
  switch (s) {
    case Setting::Spidev:
      return "OpenOptions::spidev";
    case Setting::Gpiochip:
      return "OpenOptions::gpiochip";
    case Setting::Pins:
      return "OpenOptions::pins";
    case Setting::SpiHz:
      return "OpenOptions::spi_hz";
    case Setting::None:
      break;
  }
  return "";
}

bool option_given(Setting s, const OpenOptions &o) {
  switch (s) {
    case Setting::Spidev:
      return !o.spidev.empty();
    case Setting::Gpiochip:
      return !o.gpiochip.empty();
    case Setting::Pins:
      return !o.pins.empty();
    case Setting::SpiHz:
      return o.spi_hz != 0;
    case Setting::None:
      break;
  }
  return false;
}

// The variable when the value came from it (none given, the variable set),
// else the caller's option; a program of one's own (no option names): the
// field it set, else the variable it can be set with.
std::string setting_name(Setting s, const OpenOptions &o) {
  const char *var = kio::env_name(s);
  const char *value = std::getenv(var);
  const bool given = option_given(s, o);
  if (!given && value != nullptr && *value != '\0') return var;
  if (o.option_of != nullptr) return o.option_of(s);
  return given ? field_name(s) : var;
}

}  // namespace

const char *option_name(Setting s) {
  switch (s) {
    case Setting::Spidev:
      return "--spi";
    case Setting::Gpiochip:
      return "--gpiochip";
    case Setting::Pins:
      return "--pins";
    case Setting::SpiHz:
      return "--spi-hz";
    case Setting::None:
      break;
  }
  return "";
}

Status status_of(kio::ErrorKind kind) {
  switch (kind) {
    case kio::ErrorKind::None:
      return kOk;
    case kio::ErrorKind::BadSetting:
      return kUsage;
    case kio::ErrorKind::NoSpiNode:
    case kio::ErrorKind::Permission:
    case kio::ErrorKind::NoChip:
    case kio::ErrorKind::LineBusy:
    case kio::ErrorKind::Transfer:  // an ioctl on the open node failed: the device may not be used
      return kNoDevice;
  }
  return kNoDevice;
}

std::string todo_naming(const kio::Error &e, const std::function<std::string(Setting)> &name_of) {
  const std::string steps = kio::machine_steps(e.hint);
  switch (e.hint) {
    case Hint::EnableSpi:
      return steps + ", or give the node with " + name_of(Setting::Spidev);
    case Hint::NameChip:
      return "give one of /dev/gpiochip* with " + name_of(Setting::Gpiochip);
    case Hint::CheckPins:
      return "check " + name_of(Setting::Pins);
    case Hint::NameChipAndPins:
      return "give the chip and its lines with " + name_of(Setting::Gpiochip) + " and " +
             name_of(Setting::Pins);
    case Hint::FreeLine:
      return steps + " or pick other lines with " + name_of(Setting::Pins);
    case Hint::None:
    case Hint::JoinSpiGroup:
    case Hint::JoinGpioGroup:
    case Hint::RaiseBufsiz:
      break;
  }
  return steps;
}

std::string kio_words(const kio::Error &e, const OpenOptions &o) {
  std::string line = kio::with_hint(e, todo_naming(e, [&](Setting s) { return setting_name(s, o); }));
  if (e.setting != Setting::None)
    line = std::string(e.from_env               ? kio::env_name(e.setting)
                       : o.option_of != nullptr ? o.option_of(e.setting)
                                                : field_name(e.setting)) +
           ": " + line;
  return line;
}

Failure kio_failure(const kio::Error &e, const OpenOptions &o) {
  return {status_of(e.kind), kio_words(e, o), e};
}

}  // namespace inkpanel::app
