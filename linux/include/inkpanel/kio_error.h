// What went wrong in the kernel I/O library, as data: the kind (a row of the
// failure table, inkpanel/failure.h: its exit status, its Python class), the
// errno of the failed call, and what the user can do about it. The library
// states the fact; the hint's words are here too, once for every front end,
// each naming its own settings through the SettingNames it passes (the
// command with its options, Python with its arguments, the demo program with
// its environment variables), as libgpiod leaves the names to its tools.
#pragma once

#include <string>

#include "inkpanel/failure.h"

namespace inkpanel::kio {

// What went wrong: this library makes the kinds None, BadSetting, NoSpiNode,
// Permission, NoChip, LineBusy and Transfer of the failure table.
using ErrorKind = FailureKind;

// What to do about a failure; the setting a hint names is in brackets.
enum class Hint {
  None,
  EnableSpi,        // no SPI node: enable SPI and reboot, or give another node (the SPI node setting)
  JoinSpiGroup,     // the SPI node may not be opened: join group spi
  JoinGpioGroup,    // a GPIO chip may not be opened: join group gpio
  NameChip,         // the chip given is missing: give one of /dev/gpiochip* (the chip setting)
  CheckPins,        // a line is not on the chip given (the pins setting)
  NameChipAndPins,  // no chip names the lines: give the chip and the lines
  FreeLine,         // a line is held by another consumer: free it, or pick other lines (the pins setting)
  RaiseBufsiz,      // spidev's buffer is too small for a transfer: raise spidev.bufsiz
};

// The settings a hint names: this library's are the four of Config
// (Spidev, Gpiochip, Pins, SpiHz).
using Setting = inkpanel::Setting;

struct Error {
  ErrorKind kind = ErrorKind::None;
  // What went wrong, one line without the line end; the hint is not in it.
  std::string message;
  int sys_errno = 0;  // errno of the failed call, 0 if none
  Hint hint = Hint::None;
  // A value that could not be read (BadSetting from parse_pins, parse_spi_hz
  // and config_from_env): which setting it was, and whether it came from
  // the setting's environment variable rather than from the caller.
  Setting setting = Setting::None;
  bool from_env = false;
  explicit operator bool() const { return kind != ErrorKind::None; }
  // The failure table's: 0 for None, 2 BadSetting, 4 for the others (the
  // inkpanel command's statuses).
  int exit_status() const { return inkpanel::exit_status(kind); }
};

using inkpanel::env_name;   // "INKPANEL_PINS"
using inkpanel::kind_name;  // "bad setting", "no SPI node", ...

// The part of a hint that is done on the machine and names no setting, the
// same words for every front end: "enable SPI (dtparam=spi=on ...), reboot",
// "add yourself to group gpio (sudo usermod -aG gpio $USER) and log in
// again", "free it (dtoverlay, another program)", "raise it with
// spidev.bufsiz=4096 ...". "" for the hints that only name settings.
const char *machine_steps(Hint hint);

// The one line a front end prints: the message, then what to do as the
// front end words the hint (none when todo is empty), joined as the hint
// reads on ("message: todo", or "message; todo" after a message that has
// its own colon).
std::string with_hint(const Error &e, const std::string &todo);

// Which of the four settings the caller gave itself (an option, an argument,
// an OpenOptions field), rather than leaving them to INKPANEL_* or the default.
struct Given {
  bool spidev = false, gpiochip = false, pins = false, spi_hz = false;
  bool of(Setting s) const;
};

// The setting as a hint names it: its variable when the caller did not give
// it and the variable is set (that is where the value came from), else the
// front end's own name.
std::string setting_word(Setting s, const SettingNames &names, const Given &given);

// What to do, as the front end words it: machine_steps and the settings the
// hint names. "" when there is nothing to do.
std::string hint_words(const Error &e, const SettingNames &names, const Given &given = {});

// The one line a front end prints for e: a bad value after the setting it
// came from (its variable when from_env, else the front end's label), then
// the message and what to do (with_hint).
std::string words(const Error &e, const SettingNames &names, const Given &given = {});

}  // namespace inkpanel::kio
