// Exit statuses of the inkpanel command, and the failures of opening and
// using a panel that map to them. The table is printed by `inkpanel --help`
// and listed in apps/inkpanel/README.md.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "inkpanel/kio_error.h"

namespace inkpanel::app {

enum Status : int {
  kOk = 0,
  kFailed = 1,       // anything else: an output file could not be written, ...
  kUsage = 2,        // unknown command or option, bad option value
  kBadInput = 3,     // the picture file is missing, unreadable, damaged, too large or no picture
  kNoDevice = 4,     // the panel's device is missing or may not be used (SPI, GPIO, virtual folder)
  kBusyTimeout = 5,  // the panel did not become ready (BUSY stayed high)
  kLocked = 6,       // another invocation holds the panel and did not let go in time
  kInterrupt = 130,  // SIGINT (128 + 2); the panel was put to sleep first
  kTerminate = 143,  // SIGTERM (128 + 15); the panel was put to sleep first
};

// The table for --help, one "  N  meaning" a line.
const char *status_table();

// A setting that a failure's hint names, for each front end to name as its
// users give it (the command "--wait SECONDS", Python "wait=SECONDS").
enum class Named {
  None,
  Wait,          // how long to wait for a panel another process holds
  Backend,       // which back end to use
  LinuxBackend,  // the kernel back end (spidev and GPIO character device)
  TrustOut,      // use the virtual panel's folder although others could have made or could swap it
};

// The command's name of a setting: "--wait SECONDS", "--backend",
// "--backend linux".
const char *command_name(Named named);
// A program of one's own names the fields of its OpenOptions:
// "OpenOptions::wait_s", "OpenOptions::backend",
// "OpenOptions::backend = Backend::Linux".
const char *program_name(Named named);

// A failure with the exit status it ends the command with. The message is one
// line for stderr, saying what to do next where there is something to do.
// A failure of the kernel I/O library keeps it as its cause (kind, errno,
// hint), so another front end can tell the kinds apart and word the hint
// for its own users (kio_words.h has the command's words). A failed system
// call outside that library (the panel's lock, the virtual panel's folder)
// keeps just its errno.
class Failure : public std::runtime_error {
 public:
  Failure(Status status, const std::string &message) : std::runtime_error(message), status_(status) {}
  Failure(Status status, const std::string &message, kio::Error cause)
      : std::runtime_error(message), status_(status), cause_(std::move(cause)) {}
  Failure(Status status, const std::string &message, int sys_errno)
      : std::runtime_error(message), status_(status), sys_errno_(sys_errno) {}
  // A message that names a setting between its two parts; what() names it
  // as the command does.
  Failure(Status status, std::string before, Named named, std::string after, int sys_errno = 0)
      : std::runtime_error(before + command_name(named) + after),
        status_(status),
        sys_errno_(sys_errno),
        named_(named),
        before_(std::move(before)),
        after_(std::move(after)) {}
  Status status() const { return status_; }
  // Kind None when the failure is not the kernel I/O library's.
  const kio::Error &cause() const { return cause_; }
  // The errno of the failed call: the cause's, else the one given; 0 if none.
  int sys_errno() const { return cause_ ? cause_.sys_errno : sys_errno_; }
  // The setting the message names, and the message with it named as another
  // front end names it (what() when it names none).
  Named named() const { return named_; }
  std::string worded(const std::string &name) const {
    return named_ == Named::None ? std::string(what()) : before_ + name + after_;
  }
  // The same failure with what() naming the setting as name does.
  Failure named_as(const std::string &name) const {
    Failure f = *this;
    if (named_ != Named::None) static_cast<std::runtime_error &>(f) = std::runtime_error(worded(name));
    return f;
  }

 private:
  Status status_;
  kio::Error cause_;
  int sys_errno_ = 0;
  Named named_ = Named::None;
  std::string before_, after_;
};

}  // namespace inkpanel::app
