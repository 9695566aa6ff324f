// The kinds of failure, their exit statuses, and the words of the hints that
// are the same for every front end.
#include "inkpanel/kio_error.h"

namespace inkpanel::kio {

int exit_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return 0;
    case ErrorKind::BadSetting:
      return 2;
    case ErrorKind::NoSpiNode:
      return 3;
    case ErrorKind::Permission:
      return 4;
    case ErrorKind::NoChip:
      return 5;
    case ErrorKind::LineBusy:
      return 6;
    case ErrorKind::Transfer:
      return 7;
  }
  return 1;
}

int Error::exit_status() const { return kio::exit_status(kind); }

const char *kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return "no error";
    case ErrorKind::BadSetting:
      return "bad setting";
    case ErrorKind::NoSpiNode:
      return "no SPI node";
    case ErrorKind::Permission:
      return "no permission";
    case ErrorKind::NoChip:
      return "no GPIO chip";
    case ErrorKind::LineBusy:
      return "line in use";
    case ErrorKind::Transfer:
      return "transfer failed";
  }
  return "unknown";
}

const char *env_name(Setting setting) {
  switch (setting) {
    case Setting::None:
      return "";
    case Setting::Spidev:
      return "INKPANEL_SPIDEV";
    case Setting::Gpiochip:
      return "INKPANEL_GPIOCHIP";
    case Setting::Pins:
      return "INKPANEL_PINS";
    case Setting::SpiHz:
      return "INKPANEL_SPI_HZ";
  }
  return "";
}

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

}  // namespace inkpanel::kio
