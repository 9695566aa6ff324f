#include "out_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace inkpanel::files {

void remove_old(const std::string &path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + path + " of an earlier run: " + std::strerror(errno));
}

OutFile::OutFile(std::string path)
    : path_(std::move(path)), temp_(path_ + "." + std::to_string(::getpid()) + ".part") {
  remove_old(path_);
  errno = 0;
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) fail("cannot write", errno);
}

OutFile::~OutFile() {
  if (done_) return;
  out_.close();
  std::remove(temp_.c_str());  // NOLINT(cert-err33-c): best effort on the error path
}

void OutFile::fail(const char *what, int err) {
  out_.close();
  std::remove(temp_.c_str());  // NOLINT(cert-err33-c): best effort on the error path
  done_ = true;
  std::string reason = err != 0 ? std::strerror(err) : "write error";
  throw std::runtime_error(std::string(what) + " " + path_ + ": " + reason);
}

void OutFile::check() {
  if (!out_) fail("error writing", errno);
}

void OutFile::commit() {
  if (done_) return;
  // errno is not cleared here: a write that failed earlier (a full disk) left
  // its reason in it, and the stream has not written since.
  if (!out_) fail("error writing", errno);
  out_.flush();
  if (!out_) fail("error writing", errno);
  out_.close();
  if (out_.fail()) fail("error writing", errno);
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail("cannot rename the finished", errno);
  done_ = true;
}

}  // namespace inkpanel::files
