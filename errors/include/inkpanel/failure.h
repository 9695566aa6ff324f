// What can go wrong for a user of the panel, in the categories a user acts on
// differently, and what each is to every front end: ONE table from each kind
// to its exit status (the inkpanel command's, the demo programs' too), the
// Python exception class it raises, and its name in words. A new kind is a
// new row; nothing else maps kinds (tests/errors/failure_table_test.cpp
// fails on a kind without a row).
//
// The settings a failure's hint names are here too, as data: each front end
// names them its own way (the command its options, Python the arguments of
// inkpanel.open(), the demo its INKPANEL_* variables, a program of one's own
// its OpenOptions fields) through one SettingNames it passes once.
#pragma once

#include <cstddef>

namespace inkpanel {

enum class FailureKind {
  None,
  Failed,       // anything else: an output that could not be written, a closed panel
  BadSetting,   // an unknown command or option, a value of an option, argument or INKPANEL_* that cannot be
                // used
  BadInput,     // the picture is missing, unreadable, damaged, too large or no picture
  NoDevice,     // the device (bcm2835 peripherals, the virtual panel's folder) is missing or may not be used
  NoSpiNode,    // the spidev node does not exist: SPI not enabled
  Permission,   // a node exists but may not be opened: group spi or gpio
  NoChip,       // no GPIO chip with those line names (or the given chip is missing)
  LineBusy,     // a line is already requested by another consumer
  Transfer,     // an ioctl on an open node failed (SPI set-up, transfer, line set or get)
  BusyTimeout,  // the panel did not become ready: BUSY stayed high
  Locked,       // another process holds the panel and did not let go in time
  Interrupted,  // a signal ended the wait or the run (the status is 128 + the signal)
};

// The built-in Python exception a kind's class also derives from, so that a
// Python user catches it as the kind of thing it is.
enum class PythonBase { None, ValueError, FileNotFoundError, PermissionError, OSError, TimeoutError };

struct FailureInfo {
  FailureKind kind;
  int status;                // the exit status; for Interrupted 128 + the signal, this is 128
  const char *name;          // "no SPI node", in messages and the kernel I/O library's errors
  const char *python_class;  // "NoDeviceError": inkpanel.<python_class>; "Error" is the base of all
  PythonBase python_base;
  const char *python_doc;  // the class's doc string (once for each class, on its first row)
};

// Every kind, in the order of the enum, None first.
// Statuses 0 to 6 are the inkpanel command's (apps/inkpanel/README.md);
// every kind of the kernel I/O library that is about the device is 4 there.
inline constexpr FailureInfo kFailures[] = {
    {FailureKind::None, 0, "no error", "", PythonBase::None, ""},
    {FailureKind::Failed, 1, "failed", "Error", PythonBase::None,
     "Any failure of the panel or its back end."},
    {FailureKind::BadSetting, 2, "bad setting", "SettingError", PythonBase::ValueError,
     "A setting (pins, device path, environment) that cannot be used."},
    {FailureKind::BadInput, 3, "bad input", "SettingError", PythonBase::ValueError, ""},
    {FailureKind::NoDevice, 4, "no device", "NoDeviceError", PythonBase::FileNotFoundError,
     "The panel's device is missing: SPI not enabled, no GPIO chip, no virtual folder."},
    {FailureKind::NoSpiNode, 4, "no SPI node", "NoDeviceError", PythonBase::FileNotFoundError, ""},
    {FailureKind::Permission, 4, "no permission", "DevicePermissionError", PythonBase::PermissionError,
     "The device exists but this user may not open it (groups spi, gpio)."},
    {FailureKind::NoChip, 4, "no GPIO chip", "NoDeviceError", PythonBase::FileNotFoundError, ""},
    {FailureKind::LineBusy, 4, "line in use", "LineBusyError", PythonBase::OSError,
     "A GPIO line of the panel is held by another program."},
    {FailureKind::Transfer, 4, "transfer failed", "TransferError", PythonBase::OSError,
     "A transfer to the panel failed on an open device."},
    {FailureKind::BusyTimeout, 5, "BUSY time-out", "BusyTimeoutError", PythonBase::TimeoutError,
     "The panel did not become ready: BUSY stayed high."},
    {FailureKind::Locked, 6, "locked", "PanelLockedError", PythonBase::None,
     "Another process holds the panel and did not let go in time."},
    {FailureKind::Interrupted, 128, "interrupted", "Error", PythonBase::None, ""},
};
inline constexpr std::size_t kFailureCount = sizeof kFailures / sizeof kFailures[0];

// Each row at its kind's place, so failure_info() is an index.
constexpr bool failures_in_order() {
  for (std::size_t i = 0; i < kFailureCount; ++i)
    if (static_cast<std::size_t>(kFailures[i].kind) != i) return false;
  return true;
}
static_assert(failures_in_order(), "kFailures: one row a kind, in the order of FailureKind");
static_assert(kFailureCount == static_cast<std::size_t>(FailureKind::Interrupted) + 1,
              "kFailures: a row for every kind");

constexpr const FailureInfo &failure_info(FailureKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kFailureCount ? kFailures[i] : kFailures[static_cast<std::size_t>(FailureKind::Failed)];
}
constexpr int exit_status(FailureKind kind) { return failure_info(kind).status; }
constexpr const char *kind_name(FailureKind kind) { return failure_info(kind).name; }

// The kind an exit status of the inkpanel command stands for when a failure
// is made from its status alone (Failure(kNoDevice, ...)): the first row
// with that status; Interrupted for 128 and above, Failed for any other.
FailureKind kind_of_status(int status);

// A setting that a failure's hint names.
enum class Setting {
  None,
  // The kernel back end's four, each with its INKPANEL_* variable.
  Spidev,    // INKPANEL_SPIDEV
  Gpiochip,  // INKPANEL_GPIOCHIP
  Pins,      // INKPANEL_PINS
  SpiHz,     // INKPANEL_SPI_HZ
  // The panel's.
  Wait,          // how long to wait for a panel another process holds
  Backend,       // which back end to use
  LinuxBackend,  // the kernel back end (spidev and GPIO character device)
  TrustOut,      // use the virtual panel's folder although others could have made or could swap it
};

// The environment variable of a setting ("INKPANEL_PINS"); "" for the ones without.
const char *env_name(Setting setting);

// How a front end names its settings, given once (OpenOptions::names, the
// demo's): name(s, given) is the front end's word for a setting, given
// telling whether the caller gave the value (a program of one's own names
// the OpenOptions field it set, else the variable it can be set with).
// A value the caller did not give but the environment did is named by its
// variable, whatever the front end (kio::hint_words).
struct SettingNames {
  const char *(*name)(Setting setting, bool given);
  // The setting a bad value was given as, before the message ("pins: ..."
  // in Python, where the hint says "pins="); none: name(s, true).
  const char *(*label)(Setting setting) = nullptr;
  // The front end's settings are the environment's (the demo): the hints
  // say "set INKPANEL_GPIOCHIP to ..." rather than "give ... with --gpiochip".
  bool variables = false;
};

// The four front ends' names.
extern const SettingNames kCommandNames;   // "--spi", "--wait SECONDS", "--backend linux", "--trust-out"
extern const SettingNames kPythonNames;    // "spi=", "wait=SECONDS", "backend=\"linux\"", "trust_out=True"
extern const SettingNames kProgramNames;   // "OpenOptions::spidev", "OpenOptions::wait_s", ...
extern const SettingNames kVariableNames;  // the demo programs: "INKPANEL_SPIDEV", ...

}  // namespace inkpanel
