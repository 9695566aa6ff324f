// The settings of the kernel I/O library: which SPI node, which GPIO chip,
// which lines and how fast, with the parsers the environment and the
// front ends' options share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "inkpanel/kio_error.h"

namespace inkpanel::kio {

inline constexpr const char *kDefaultSpidev = "/dev/spidev0.0";  // SPI0, CE0
inline constexpr std::uint32_t kDefaultSpiHz = 4'000'000;
inline constexpr const char *kBufsizPath = "/sys/module/spidev/parameters/bufsiz";
inline constexpr std::size_t kDefaultBufsiz = 4096;  // spidev's own default
inline constexpr const char *kConsumer = "inkpanel";

// Line offsets on the GPIO chip. On a Pi these are the Broadcom GPIO numbers.
struct Pins {
  unsigned rst = 17;   // header pin 11
  unsigned dc = 25;    // header pin 22
  unsigned busy = 24;  // header pin 18
};

struct Config {
  std::string spidev = kDefaultSpidev;
  // Empty: every /dev/gpiochipN is searched for the chip whose lines are
  // named "GPIO<rst>", "GPIO<dc>" and "GPIO<busy>" (the names the Pi's device
  // tree gives the header pins: gpiochip0 on most Pis, gpiochip4 on a Pi 5
  // with an older kernel).
  std::string gpiochip;
  Pins pins;
  std::uint32_t spi_hz = kDefaultSpiHz;
};

// Parsers shared by the environment and by command-line options. A bad value
// gives a BadSetting error with its setting (Pins, SpiHz).
Error parse_pins(const std::string &text, Pins &pins);  // "17,25,24": RST, DC, BUSY
Error parse_spi_hz(const std::string &text, std::uint32_t &hz);

// Applies INKPANEL_SPIDEV (a path), INKPANEL_GPIOCHIP (a path), INKPANEL_PINS
// and INKPANEL_SPI_HZ where set and not empty; the config keeps its values
// otherwise. A bad value gives a BadSetting error marked from_env.
Error config_from_env(Config &config);

}  // namespace inkpanel::kio
