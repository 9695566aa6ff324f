// Exit statuses of the inkpanel command, and the failures of opening and
// using a panel that end it with one. Each failure kind's status is in the
// failure table (inkpanel/failure.h); the statuses are printed by `inkpanel
// --help` and listed in apps/inkpanel/README.md.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "inkpanel/failure.h"
#include "inkpanel/kio_error.h"

namespace inkpanel::app {

// 0 to 6 from the failure table: ok; failed otherwise (an output file could
// not be written, ...); usage (an unknown command or option, a bad option
// value); bad input (the picture is missing, unreadable, damaged or too
// large); no device (SPI, GPIO, bcm2835, the virtual panel's folder missing
// or not to be used); BUSY time-out; locked (another invocation holds the
// panel and did not let go in time).
enum Status : int {
  kOk = exit_status(FailureKind::None),
  kFailed = exit_status(FailureKind::Failed),
  kUsage = exit_status(FailureKind::BadSetting),
  kBadInput = exit_status(FailureKind::BadInput),
  kNoDevice = exit_status(FailureKind::NoDevice),
  kBusyTimeout = exit_status(FailureKind::BusyTimeout),
  kLocked = exit_status(FailureKind::Locked),
  kInterrupt = 130,  // SIGINT (128 + 2); the panel was put to sleep first
  kTerminate = 143,  // SIGTERM (128 + 15); the panel was put to sleep first
};

// The table for --help, one "  N  meaning" a line.
const char *status_table();

// The settings a message names, and the four front ends' names for them
// (inkpanel/failure.h): the command "--wait SECONDS", Python "wait=SECONDS",
// a program of one's own "OpenOptions::wait_s", the demo "INKPANEL_PINS".
using inkpanel::kCommandNames;
using inkpanel::kProgramNames;
using inkpanel::kPythonNames;
using inkpanel::Setting;
using inkpanel::SettingNames;

// A failure with the exit status it ends the command with. Its kind is a row
// of the failure table (inkpanel/failure.h), which gives the status and the
// Python exception; a failure made from a status alone has the kind of that
// status. The message is one line for stderr, saying what to do next where
// there is something to do.
// A failure of the kernel I/O library keeps it as its cause (kind, errno,
// hint). A failed system call outside that library (the panel's lock, the
// virtual panel's folder, an output file) keeps just its errno.
class Failure : public std::runtime_error {
 public:
  Failure(Status status, const std::string &message, int sys_errno = 0)
      : std::runtime_error(message), status_(status), kind_(kind_of_status(status)), sys_errno_(sys_errno) {}
  // A failure of a known kind met elsewhere (the service's, in its answer).
  Failure(FailureKind kind, Status status, const std::string &message, int sys_errno = 0)
      : std::runtime_error(message), status_(status), kind_(kind), sys_errno_(sys_errno) {}
  // The kernel I/O library's failure, worded by the front end (kio::words).
  Failure(const std::string &message, kio::Error cause)
      : std::runtime_error(message),
        status_(static_cast<Status>(cause.exit_status())),
        kind_(cause.kind),
        cause_(std::move(cause)) {}
  // A message that names a setting between its two parts; what() names it
  // as the command does, in_words_of() as another front end does.
  Failure(Status status, std::string before, Setting setting, std::string after, int sys_errno = 0)
      : std::runtime_error(before + kCommandNames.name(setting, true) + after),
        status_(status),
        kind_(kind_of_status(status)),
        sys_errno_(sys_errno),
        setting_(setting),
        before_(std::move(before)),
        after_(std::move(after)) {}
  Status status() const { return status_; }
  FailureKind kind() const { return kind_; }
  // Kind None when the failure is not the kernel I/O library's.
  const kio::Error &cause() const { return cause_; }
  // The errno of the failed call: the cause's, else the one given; 0 if none.
  int sys_errno() const { return cause_ ? cause_.sys_errno : sys_errno_; }
  // The setting the message names (Setting::None: none).
  Setting setting() const { return setting_; }
  // The same failure with the setting its message names as `names` name it.
  Failure in_words_of(const SettingNames &names) const {
    Failure f = *this;
    if (setting_ != Setting::None)
      static_cast<std::runtime_error &>(f) =
          std::runtime_error(before_ + names.name(setting_, true) + after_);
    return f;
  }

 private:
  Status status_;
  FailureKind kind_;
  kio::Error cause_;
  int sys_errno_ = 0;
  Setting setting_ = Setting::None;
  std::string before_, after_;
};

}  // namespace inkpanel::app
