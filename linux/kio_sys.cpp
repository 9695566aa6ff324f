// The system-call helpers the parts of the kernel I/O library share.
#include "linux/kio_sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/numbers.h"

namespace inkpanel::kio::detail {

// Stateless helpers that retry interrupted system calls, build error values and parse bounded
// numbers.
std::string errno_text(int e) { return std::strerror(e); }

Error make_error(ErrorKind kind, std::string message, int e, Hint hint) {
  Error err;
  err.kind = kind;
  err.message = std::move(message);
  err.sys_errno = e;
  err.hint = hint;
  return err;
}

// Only EINTR repeats the call; any other failure returns at once, with errno still set for the
// caller.
int xioctl(int fd, unsigned long request, void *arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

int open_node(const std::string &path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool parse_unsigned(const std::string &text, unsigned long long max, unsigned long long &out) {
  // uint64_t may be a distinct type from unsigned long long, so the result goes through a local;
  // on failure out stays untouched.
  std::uint64_t v = 0;
  if (!numbers::read_whole(text, max, v)) return false;
  out = v;
  return true;
}

}  // namespace inkpanel::kio::detail
