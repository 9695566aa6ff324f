#include "util/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "util/own_file.h"

namespace inkpanel::files {

FdBuf::FdBuf() { setp(buf_, buf_ + sizeof buf_); }

bool FdBuf::write_all(const char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (error_ == 0) error_ = w < 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool FdBuf::drain() {
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  setp(buf_, buf_ + sizeof buf_);
  if (error_ != 0 || fd_ < 0) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  return write_all(buf_, n);
}

FdBuf::int_type FdBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int FdBuf::sync() { return drain() ? 0 : -1; }

std::streamsize FdBuf::xsputn(const char *s, std::streamsize n) {
  const auto room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (!drain() || !write_all(s, static_cast<std::size_t>(n))) return 0;
  return n;
}

bool FdBuf::close() {
  if (fd_ < 0) return error_ == 0;
  bool ok = drain();
  if (::close(fd_) != 0 && error_ == 0) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  return ok && error_ == 0;
}

namespace {

[[noreturn]] void cannot(const std::string &what, const std::string &path, int err) {
  throw WriteError(what + " " + printable(path) + ": " + std::strerror(err), err);
}

}  // namespace

int sys_errno_of(const std::exception &e) {
  const auto *w = dynamic_cast<const WriteError *>(&e);
  return w != nullptr ? w->sys_errno() : 0;
}

void remove_old(const Place &file) {
  int err = 0;
  const Folder dir = file.folder(&err);
  if (!dir.is_open()) {
    if (err == ENOENT) return;
    cannot("cannot remove", file.path() + " of an earlier run", err);
  }
  if (::unlinkat(dir.fd(), file.name().c_str(), 0) == 0 || errno == ENOENT) return;
  err = errno;
  if (err == EISDIR && ::unlinkat(dir.fd(), file.name().c_str(), AT_REMOVEDIR) == 0) return;
  if (err == EISDIR) err = errno;
  throw WriteError("cannot remove " + printable(file.path()) + " of an earlier run: " + std::strerror(err),
                   err);
}

int create_fresh(const Place &file, mode_t mode) {
  int err = 0;
  const Folder dir = file.folder(&err);
  if (!dir.is_open()) {
    errno = err;
    return -1;
  }
  const char *name = file.name().c_str();
  struct stat st {};
  if (::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISCHR(st.st_mode))
    return ::openat(dir.fd(), name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (::unlinkat(dir.fd(), name, 0) != 0 && errno != ENOENT) return -1;
  return ::openat(dir.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

OutFile::OutFile(const Place &where, mode_t mode) : name_(where.name()), path_(where.path()), out_(&buf_) {
  int err = 0;
  dir_ = where.folder(&err);
  if (!dir_.is_open()) {
    done_ = true;
    cannot("cannot write", path_, err);
  }
  // A character device named as the output (-o /dev/null, /dev/stdout) is
  // written as it is: it is no file to replace (removing /dev/null as root
  // would break the system), and only root can make one.
  struct stat st {};
  if (::fstatat(dir_.fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISCHR(st.st_mode)) {
    const int dev = ::openat(dir_.fd(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (dev < 0) {
      done_ = true;
      cannot("cannot write", path_, errno);
    }
    device_ = true;
    temp_ = path_;
    buf_.attach(dev);
    return;
  }
  // The finished file is renamed over the old one, so that a process killed
  // at any moment leaves either the old file or the new one, never neither
  // (a state file gone is a panel that starts fresh). Only a folder in its
  // place must go first: a rename cannot replace one that holds files.
  if (::fstatat(dir_.fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    try {
      remove_old(Place(dir_, name_));
    } catch (...) {
      done_ = true;
      throw;
    }
  }
  remove_stale_temporaries(dir_);
  std::random_device random;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  int fd = -1;
  err = EEXIST;
  // A name someone else made (a planted file or link) fails with EEXIST:
  // another random name then, never that one.
  for (int attempt = 0; fd < 0 && err == EEXIST && attempt < 100; ++attempt) {
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += kDigits[random() % (sizeof kDigits - 1)];
    temp_name_ = temporary_name(name_, ::getpid(), tag);
    temp_ = dir_.file(temp_name_);
    fd = ::openat(dir_.fd(), temp_name_.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    err = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    done_ = true;
    cannot("cannot write", path_, err);
  }
  buf_.attach(fd);
}

OutFile::~OutFile() {
  if (!done_) discard();
}

void OutFile::discard() {
  // What is given up needs no error of its own: the failure that made the
  // caller give it up is the one reported. A temporary left behind has our
  // form of name and is removed by the next writer in this folder.
  (void)buf_.close();
  if (!device_) (void)::unlinkat(dir_.fd(), temp_name_.c_str(), 0);
  done_ = true;
}

void OutFile::fail(const char *what, int err) {
  discard();
  std::string reason = err != 0 ? std::strerror(err) : "write error";
  throw WriteError(std::string(what) + " " + printable(path_) + ": " + reason, err);
}

void OutFile::check() {
  if (!out_ || buf_.error() != 0) fail("error writing", buf_.error());
}

void OutFile::commit() {
  if (done_) return;
  if (!out_ || buf_.error() != 0) fail("error writing", buf_.error());
  out_.flush();
  if (!out_ || buf_.error() != 0) fail("error writing", buf_.error());
  if (!buf_.close()) fail("error writing", buf_.error());
  if (device_) {
    done_ = true;
    return;
  }
  if (::renameat(dir_.fd(), temp_name_.c_str(), dir_.fd(), name_.c_str()) != 0)
    fail("cannot rename the finished", errno);
  done_ = true;
}

}  // namespace inkpanel::files
