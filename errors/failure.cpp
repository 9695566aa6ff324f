// The table of failure kinds, and the front ends' names of the settings.
#include "inkpanel/failure.h"

namespace inkpanel {

// A lossy inverse of exit_status(): several kinds share a status, so the row order of kFailures
// decides which one comes back.
FailureKind kind_of_status(int status) {
  // Tested before the table, whose Interrupted row holds just 128: a status of 130 (signal 2)
  // would match no row and come out as Failed.
  if (status >= 128) return FailureKind::Interrupted;
  // Status 4 stops at NoDevice, so NoSpiNode, Permission, NoChip, LineBusy and Transfer can't be
  // recovered from it; 0 gives None.
  for (const FailureInfo &f : kFailures)
    if (f.status == status) return f.kind;
  return FailureKind::Failed;
}

const char *env_name(Setting setting) {
  switch (setting) {
    case Setting::Spidev:
      return "INKPANEL_SPIDEV";
    case Setting::Gpiochip:
      return "INKPANEL_GPIOCHIP";
    case Setting::Pins:
      return "INKPANEL_PINS";
    case Setting::SpiHz:
      return "INKPANEL_SPI_HZ";
    // Listed one by one with no default, so a compiler that checks enum switches can point here
    // when a Setting is added.
    case Setting::None:
    case Setting::Wait:
    case Setting::Backend:
    case Setting::LinuxBackend:
    case Setting::TrustOut:
      break;
  }
  return "";
}

namespace {

// The unnamed bool is there to fit SettingNames::name; an option is spelled the same whether or
// not it was given.
const char *command_name(Setting s, bool) {
  switch (s) {
    case Setting::Spidev:
      return "--spi";
    case Setting::Gpiochip:
      return "--gpiochip";
    case Setting::Pins:
      return "--pins";
    case Setting::SpiHz:
      return "--spi-hz";
    case Setting::Wait:
      return "--wait SECONDS";
    case Setting::Backend:
      return "--backend";
    case Setting::LinuxBackend:
      return "--backend linux";
    case Setting::TrustOut:
      return "--trust-out";
    case Setting::None:
      break;
  }
  return "";
}

// inkpanel.open()'s arguments, as a hint names them ("pins=") and as a bad
// value is labelled ("pins: ...").
const char *python_label(Setting s) {
  switch (s) {
    case Setting::Spidev:
      return "spi";
    case Setting::Gpiochip:
      return "gpiochip";
    case Setting::Pins:
      return "pins";
    case Setting::SpiHz:
      return "spi_hz";
    // Settings without a label of their own give "", not a null pointer.
    default:
      break;
  }
  return "";
}

const char *python_name(Setting s, bool) {
  switch (s) {
    case Setting::Spidev:
      return "spi=";
    case Setting::Gpiochip:
      return "gpiochip=";
    case Setting::Pins:
      return "pins=";
    case Setting::SpiHz:
      return "spi_hz=";
    case Setting::Wait:
      return "wait=SECONDS";
    case Setting::Backend:
      return "backend=";
    case Setting::LinuxBackend:
      return "backend=\"linux\"";
    case Setting::TrustOut:
      return "trust_out=True";
    case Setting::None:
      break;
  }
  return "";
}

// A program of one's own names the OpenOptions field it set; one it did not
// set is named by the variable it can be set with.
const char *program_name(Setting s, bool given) {
  // Only the four settings with an INKPANEL_* variable depend on given: Pins is
  // "OpenOptions::pins" when true, "INKPANEL_PINS" when false. The others have no variable to fall
  // back on, so they name their field either way.
  switch (s) {
    case Setting::Spidev:
      return given ? "OpenOptions::spidev" : env_name(s);
    case Setting::Gpiochip:
      return given ? "OpenOptions::gpiochip" : env_name(s);
    case Setting::Pins:
      return given ? "OpenOptions::pins" : env_name(s);
    case Setting::SpiHz:
      return given ? "OpenOptions::spi_hz" : env_name(s);
    case Setting::Wait:
      return "OpenOptions::wait_s";
    case Setting::Backend:
      return "OpenOptions::backend";
    case Setting::LinuxBackend:
      return "OpenOptions::backend = Backend::Linux";
    case Setting::TrustOut:
      return "OpenOptions::trust_out_dir = true";
    case Setting::None:
      break;
  }
  return "";
}

// Gives "" for Wait, Backend, LinuxBackend and TrustOut, which env_name() has no variable for.
const char *variable_name(Setting s, bool) { return env_name(s); }

}  // namespace

// The extern declarations in the header give these const objects external linkage; without them
// each would be local to this file.
const SettingNames kCommandNames{command_name};
const SettingNames kPythonNames{python_name, python_label};
const SettingNames kProgramNames{program_name};
// The null label is spelled out only to reach the third member, variables.
const SettingNames kVariableNames{variable_name, nullptr, true};

}  // namespace inkpanel
