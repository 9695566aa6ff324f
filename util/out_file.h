// One checked way to write an output file: the content goes to a temporary
// name beside it and takes the file's name only when every byte is written,
// flushed and the file closed without error. A full disk, a read-only folder
// or an error mid-way is an exception that names the file, and leaves neither
// a truncated file nor an old file that looks like this run's: the old one is
// removed first.
//
// The folder may be shared with other users, so nothing is written through a
// name someone else could have made: the temporary,
// ".<name>.inkpanel-<pid>-<random>.part" (files::temporary_name), is created
// with O_CREAT | O_EXCL | O_NOFOLLOW (a planted file or symbolic link of that
// name makes the open fail, and another name is tried), and the rename
// replaces whatever <name> is, a planted link included, without following
// it (a character device named as the output, /dev/null, is written as it
// is, never removed). All of it goes through one descriptor of the folder (openat,
// renameat, unlinkat): a folder swapped meanwhile is not written. The
// temporaries that a killed run of this program left there are removed
// first (files::remove_stale_temporaries), never reused.
#pragma once

#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <sys/types.h>

#include "util/own_file.h"

namespace inkpanel::files {

// A file that could not be written (made, written, flushed, renamed or
// removed): the message names it and says why in words, and the errno of
// the call that failed stays with it for the caller (Python's OSError.errno
// and strerror; 0 when no call reported one, a write that wrote nothing).
class WriteError : public std::runtime_error {
 public:
  WriteError(const std::string &message, int sys_errno)
      : std::runtime_error(message), sys_errno_(sys_errno) {}
  int sys_errno() const { return sys_errno_; }

 private:
  int sys_errno_;
};

// The errno an exception carries: a WriteError's; 0 for any other.
int sys_errno_of(const std::exception &e);

// An output stream buffer over a file descriptor; keeps the first error.
class FdBuf : public std::streambuf {
 public:
  FdBuf();
  void attach(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  int error() const { return error_; }
  // Writes what is buffered and closes; false (error() set) when either fails.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;

 private:
  bool drain();
  bool write_all(const char *p, std::size_t n);
  int fd_ = -1;
  int error_ = 0;
  char buf_[1 << 14];
};

class OutFile {
 public:
  // Removes path (an earlier run's file) and the temporaries a killed run
  // left beside it, and creates the temporary with `mode` (less the umask).
  // Throws WriteError "cannot write <path>: <reason>" (each failure here
  // and below is a WriteError with the errno of the failed call).
  explicit OutFile(const Place &where, mode_t mode = 0666);
  // Without commit() the temporary is removed: nothing half-written stays.
  // A temporary that cannot be removed then is left for the next writer of
  // this name to remove (remove_stale_temporaries): a destructor cannot say.
  ~OutFile();
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;

  std::ostream &stream() { return out_; }
  const std::string &path() const { return path_; }
  // The temporary's name (tests).
  const std::string &temporary() const { return temp_; }
  // Flushes, closes and renames; throws naming the file when anything failed.
  void commit();
  // Throws naming the file when a write has failed so far (call it in long
  // writes to stop early on a full disk).
  void check();

 private:
  [[noreturn]] void fail(const char *what, int err);
  void discard();
  Folder dir_;
  std::string name_, temp_name_;
  std::string path_, temp_;
  FdBuf buf_;
  std::ostream out_;
  bool done_ = false;
  bool device_ = false;  // a character device written as it is
};

// Removes an earlier run's file (an empty folder of that name too); a file
// that cannot be removed is an error naming it (WriteError; a missing one is
// not). A symbolic link is removed, not followed.
void remove_old(const Place &file);

// A log written as it goes (a simulator's call log, read while it runs): the
// earlier run's file is removed and a new one made with O_CREAT | O_EXCL |
// O_NOFOLLOW, so a link or another user's file planted under the name is
// never written through. A character device (/dev/stdout) is opened as it
// is. -1 with errno set when it cannot be made.
int create_fresh(const Place &file, mode_t mode = 0666);

}  // namespace inkpanel::files
