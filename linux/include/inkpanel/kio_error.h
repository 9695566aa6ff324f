// What went wrong in the kernel I/O library, as data: the kind (one exit
// status each), the errno of the failed call, and what the user can do about
// it. The library states the fact; each front end words the hint for its own
// interface (the command with its options, Python with its arguments, the
// demo program with its environment variables), as libgpiod leaves the words
// to its tools.
#pragma once

#include <string>

namespace inkpanel::kio {

// What went wrong, in the categories a user acts on differently. Each has its
// own exit status (exit_status below; documented in linux/README.md).
enum class ErrorKind {
  None,
  BadSetting,  // a value of INKPANEL_* or of an option cannot be used
  NoSpiNode,   // the spidev node does not exist: SPI not enabled
  Permission,  // a node exists but may not be opened: group spi or gpio
  NoChip,      // no GPIO chip with those line names (or the given chip is missing)
  LineBusy,    // a line is already requested by another consumer
  Transfer,    // an ioctl on an open node failed (SPI set-up, transfer, line set or get)
};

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

// The four settings of Config.
enum class Setting {
  None,
  Spidev,    // INKPANEL_SPIDEV
  Gpiochip,  // INKPANEL_GPIOCHIP
  Pins,      // INKPANEL_PINS
  SpiHz,     // INKPANEL_SPI_HZ
};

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
  int exit_status() const;
};

// 0 for None; 2 BadSetting, 3 NoSpiNode, 4 Permission, 5 NoChip, 6 LineBusy,
// 7 Transfer.
int exit_status(ErrorKind kind);
const char *kind_name(ErrorKind kind);  // "bad setting", "no SPI node", ...

// The environment variable of a setting ("INKPANEL_PINS"); "" for None.
const char *env_name(Setting setting);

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

}  // namespace inkpanel::kio
