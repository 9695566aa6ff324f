// The words of the hints, once for every front end: what is done on the
// machine, and the settings each front end names its own way.
#include "inkpanel/kio_error.h"

#include <cstdlib>

namespace inkpanel::kio {

// Holds only what is done on the machine. The hints whose whole remedy is a setting give an empty
// string, and hint_words() builds their text.
const char *machine_steps(Hint hint) {
  switch (hint) {
    case Hint::EnableSpi:
      return "enable SPI (dtparam=spi=on in /boot/firmware/config.txt, or raspi-config: Interface Options, "
             "SPI), reboot";
    case Hint::JoinSpiGroup:
      return "add yourself to group spi (sudo usermod -aG spi $USER) and log in again";
    case Hint::JoinGpioGroup:
      return "add yourself to group gpio (sudo usermod -aG gpio $USER) and log in again";
    case Hint::FreeLine:
      return "free it (dtoverlay, another program)";
    case Hint::RaiseBufsiz:
      return "raise it with spidev.bufsiz=4096 on the kernel command line (cmdline.txt) and reboot, or "
             "reload the module with modprobe spidev bufsiz=4096";
    case Hint::None:
    case Hint::NameChip:
    case Hint::CheckPins:
    case Hint::NameChipAndPins:
      return "";
  }
  return "";
}

std::string with_hint(const Error &e, const std::string &todo) {
  if (todo.empty()) return e.message;
  // The bufsiz message explains itself after a colon already.
  return e.message + (e.hint == Hint::RaiseBufsiz ? "; " : ": ") + todo;
}

// Setting::None and anything else without a flag counts as not given.
bool Given::of(Setting s) const {
  switch (s) {
    case Setting::Spidev:
      return spidev;
    case Setting::Gpiochip:
      return gpiochip;
    case Setting::Pins:
      return pins;
    case Setting::SpiHz:
      return spi_hz;
    default:
      break;
  }
  return false;
}

// Picks the name under which the user will recognise the setting. A value given directly wins,
// then a variable that is set and not empty, as in config_from_env(); otherwise names chooses,
// told whether the value was given. The environment is read at the time of the call, so the
// variables must still be as they were when the config was filled.
std::string setting_word(Setting s, const SettingNames &names, const Given &given) {
  const char *var = env_name(s);
  const char *value = *var != '\0' ? std::getenv(var) : nullptr;
  const bool gave = given.of(s);
  if (!gave && value != nullptr && *value != '\0') return var;
  return names.name(s, gave);
}

// Joins the machine steps with the settings that offer another way out. The hints that no setting
// can help with leave the switch and return the steps alone, which are empty for None.
std::string hint_words(const Error &e, const SettingNames &names, const Given &given) {
  const std::string steps = machine_steps(e.hint);
  const auto word = [&](Setting s) { return setting_word(s, names, given); };
  // The demo's settings are variables, set before it starts; the others'
  // are given to the command, the call or the options.
  const bool set = names.variables;
  switch (e.hint) {
    case Hint::EnableSpi:
      return steps + (set ? ", or set " : ", or give the node with ") + word(Setting::Spidev);
    case Hint::NameChip:
      return set ? "set " + word(Setting::Gpiochip) + " to one of /dev/gpiochip*"
                 : "give one of /dev/gpiochip* with " + word(Setting::Gpiochip);
    case Hint::CheckPins:
      return "check " + word(Setting::Pins);
    case Hint::NameChipAndPins:
      // The parentheses matter: + binds tighter than ?:, so without them the "set " case would
      // lose the names of both settings.
      return (set ? "set " : "give the chip and its lines with ") + word(Setting::Gpiochip) + " and " +
             word(Setting::Pins);
    case Hint::FreeLine:
      return steps + " or pick other lines with " + word(Setting::Pins);
    case Hint::None:
    case Hint::JoinSpiGroup:
    case Hint::JoinGpioGroup:
    case Hint::RaiseBufsiz:
      break;
  }
  return steps;
}

// Builds the whole line: label, message, then hint. Bad pins from the environment come out as
// "INKPANEL_PINS: pins '17,25': expected ...".
std::string words(const Error &e, const SettingNames &names, const Given &given) {
  std::string line = with_hint(e, hint_words(e, names, given));
  if (e.setting != Setting::None) {
    // A value from the environment is labelled with its variable. Otherwise the front end's own
    // label function is used if it has one, else the name for a given setting.
    const char *label = e.from_env               ? env_name(e.setting)
                        : names.label != nullptr ? names.label(e.setting)
                                                 : names.name(e.setting, true);
    line = std::string(label) + ": " + line;
  }
  return line;
}

}  // namespace inkpanel::kio
