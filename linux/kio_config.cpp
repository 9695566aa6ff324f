// The settings: the pins and clock parsers and the INKPANEL_* variables.
#include "inkpanel/kio_config.h"

#include <cstdlib>

#include "linux/kio_sys.h"

namespace inkpanel::kio {

namespace {

// Highest offset accepted in a setting: chips have far fewer lines.
constexpr unsigned kMaxOffset = 65535;

// Tags the error with its setting, which words() later turns into the label in front of the
// message.
Error bad_setting(Setting setting, std::string message) {
  Error e = detail::make_error(ErrorKind::BadSetting, std::move(message));
  e.setting = setting;
  return e;
}

}  // namespace

// The numbers are gathered in v and copied to pins only after every check, so a failed parse
// leaves the caller's pins as they were.
Error parse_pins(const std::string &text, Pins &pins) {
  unsigned long long v[3] = {};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',', start);
    const bool last = i == 2;
    // Fields one and two need a comma after them and the third must have none: "17,25" fails at i
    // = 1, "17,25,24,5" at i = 2. For the last field comma is npos, and substr cuts the huge count
    // down to the end of the text.
    if (last != (comma == std::string::npos) ||
        !detail::parse_unsigned(text.substr(start, comma - start), kMaxOffset, v[i]))
      return bad_setting(Setting::Pins,
                         "pins '" + text + "': expected RST,DC,BUSY line offsets, e.g. 17,25,24");
    start = comma + 1;
  }
  if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2])
    return bad_setting(Setting::Pins, "pins '" + text + "': RST, DC and BUSY need three different lines");
  pins.rst = static_cast<unsigned>(v[0]);
  pins.dc = static_cast<unsigned>(v[1]);
  pins.busy = static_cast<unsigned>(v[2]);
  return {};
}

Error parse_spi_hz(const std::string &text, std::uint32_t &hz) {
  unsigned long long v = 0;
  // spidev takes a 32-bit clock; below 1 kHz a full screen would take minutes.
  if (!detail::parse_unsigned(text, 0xFFFFFFFFull, v) || v < 1000)
    return bad_setting(Setting::SpiHz,
                       "SPI clock '" + text + "': expected Hz, a whole number of 1000 or more");
  hz = static_cast<std::uint32_t>(v);
  return {};
}

// A bad pins value ends the parsing, so the clock is then not looked at; paths already copied stay
// in config.
Error config_from_env(Config &config) {
  auto get = [](Setting s) -> const char * {
    const char *v = std::getenv(env_name(s));
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char *v = get(Setting::Spidev)) config.spidev = v;
  if (const char *v = get(Setting::Gpiochip)) config.gpiochip = v;
  Error e;
  if (const char *v = get(Setting::Pins)) e = parse_pins(v, config.pins);
  if (!e) {
    if (const char *v = get(Setting::SpiHz)) e = parse_spi_hz(v, config.spi_hz);
  }
  // Set here because the parsers also serve command-line options and cannot tell where the text
  // came from.
  e.from_env = static_cast<bool>(e);
  return e;
}

}  // namespace inkpanel::kio
