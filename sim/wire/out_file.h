// One checked way to write an output file: the content goes to a temporary
// name beside it (<path>.<pid>.part) and takes the file's name only when every
// byte is written, flushed and the file closed without error. A full disk, a
// read-only folder or an error mid-way is an exception that names the file,
// and leaves neither a truncated file nor an old file that looks like this
// run's: the old one is removed first.
#pragma once

#include <fstream>
#include <string>

namespace inkpanel::files {

class OutFile {
 public:
  // Removes path (an earlier run's file) and opens the temporary. Throws
  // std::runtime_error "cannot write <path>: <reason>".
  explicit OutFile(std::string path);
  // Without commit() the temporary is removed: nothing half-written stays.
  ~OutFile();
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;

  std::ostream &stream() { return out_; }
  const std::string &path() const { return path_; }
  // Flushes, closes and renames; throws naming the file when anything failed.
  void commit();
  // Throws naming the file when a write has failed so far (call it in long
  // writes to stop early on a full disk).
  void check();

 private:
  [[noreturn]] void fail(const char *what, int err);
  std::string path_, temp_;
  std::ofstream out_;
  bool done_ = false;
};

// Removes an earlier run's file; a file that cannot be removed is an error
// naming it (a missing one is not).
void remove_old(const std::string &path);

}  // namespace inkpanel::files
