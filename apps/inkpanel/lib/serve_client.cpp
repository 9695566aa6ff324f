/*
 * Reaches the service that holds a panel through a Unix stream socket, and makes that socket for
 * the service itself. On the client's side, ask turns the options into a place, lets
 * connect_service connect to it and check who answers, and has exchange send one framed request
 * and read one framed answer. On the service's side, listen_at clears away a dead socket and binds
 * a new one. Not reaching a service is a quiet -1 or nullopt; trouble after the connection stands,
 * or in listen_at, is thrown as a Failure.
 */
#include "inkpanel/serve_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "inkpanel/cache.h"
#include "inkpanel/lock.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"
#include "util/own_file.h"

namespace inkpanel::serve {

using app::Failure;

namespace {

// A closing descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// The address of `path`. A path longer than sun_path takes (a deep --out
// folder) is reached through its folder opened here: /proc/self/fd/N/name.
struct Address {
  sockaddr_un sa{};
  socklen_t len = 0;
  // Must stay open as long as the address is used: the /proc/self/fd path in sa resolves through
  // this descriptor.
  Fd dir;
  bool set(const std::string &path) {
    sa.sun_family = AF_UNIX;
    std::string p = path;
    // Equal is already too long, as the closing NUL must fit in sun_path too.
    if (p.size() >= sizeof sa.sun_path) {
      const auto slash = p.rfind('/');
      if (slash == std::string::npos) return false;
      dir.fd = ::open(p.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir.fd < 0) return false;
      // With the folder open as descriptor 7, /deep/folder/panel.sock becomes
      // /proc/self/fd/7/panel.sock; substr(slash) keeps the slash.
      p = "/proc/self/fd/" + std::to_string(dir.fd) + p.substr(slash);
      if (p.size() >= sizeof sa.sun_path) return false;
    }
    std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    return true;
  }
};

// The pid holding the panel's lock; 0 when nobody does (or it cannot be told).
long lock_holder_of(const std::string &lock) {
  // O_NONBLOCK keeps the open from waiting should the path be a FIFO, and O_NOFOLLOW refuses a
  // symbolic link.
  Fd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.fd < 0) return 0;
  return app::lock_holder_pid(fd.fd);
}

// Sends all of s, going on after a short send. MSG_NOSIGNAL makes a peer that has gone an EPIPE
// here instead of a SIGPIPE. A noted signal ends it with false, which exchange then turns into the
// matching stop.
bool write_all(int fd, const std::string &s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      if (app::pending_signal()) return false;
      continue;
    }
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly n bytes; false at the end of the stream or an error (errno).
bool read_all(int fd, std::uint8_t *p, std::size_t n) {
  std::size_t at = 0;
  while (at < n) {
    const ssize_t r = ::recv(fd, p + at, n - at, 0);
    if (r < 0 && errno == EINTR) {
      app::stop_if_signalled("while the service had the request (it may still be carried out)");
      continue;
    }
    // recv leaves errno alone at the end of the stream, so it is cleared here; exchange tells a
    // closed connection from an error by that 0.
    if (r == 0) errno = 0;
    if (r <= 0) return false;
    at += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Both sides must derive the same paths from the same options, or a client would miss a running
// service. The virtual panel keeps socket and lock in its output folder; a real one has its socket
// in the runtime folder, named after the device.
Place place_of(const app::OpenOptions &o) {
  const app::Choice c = app::choose_backend(o);
  Place p;
  if (c.backend == app::Backend::Virtual) {
    const std::string dir = o.out_dir.empty() ? app::kDefaultVirtualDir : o.out_dir;
    p.socket = dir + "/panel.sock";
    p.lock = dir + "/lock";
    return p;
  }
  const std::string node = c.backend == app::Backend::Linux ? c.config.spidev : "/dev/spidev0.0";
  const std::string key = c.backend == app::Backend::Linux ? app::device_key(node) : "spidev0.0";
  const std::string dir = app::runtime_dir();
  // Without a runtime folder the socket stays empty, which connect_service takes as no service.
  if (!dir.empty()) p.socket = dir + "/" + key + ".sock";
  p.node = node;
  // The node itself is the lock file, except for the bcm2835 backend on a system without that
  // node: there a file in the runtime folder stands in, if there is such a folder.
  p.lock = c.backend == app::Backend::Bcm2835 && !app::node_exists(node) && !dir.empty()
               ? dir + "/spidev0.0.lock"
               : node;
  return p;
}

// Returns a non-blocking listening socket that the caller must close; each failure throws through
// fail, which never returns.
int listen_at(const std::string &path, long gid) {
  const std::string shown = files::printable(path);
  auto fail = [&](const std::string &why, int e = 0) -> int {
    throw Failure(app::kNoDevice, "cannot listen on " + shown + ": " + why, e);
  };
  Address addr;
  if (!addr.set(path)) fail("the path is too long for a socket");
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Only a socket of ours is ever removed: a link, a file or another
    // user's socket planted there is left as it is.
    if (!S_ISSOCK(st.st_mode)) fail("it is there and is no socket; remove it if it is not needed");
    if (st.st_uid != geteuid()) fail("a socket of uid " + std::to_string(st.st_uid) + " is there");
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd < 0) fail(std::strerror(errno), errno);
    // The probe tells a live socket from a dead one: a connection means a listener is there,
    // ECONNREFUSED means the file outlived its program and may be unlinked.
    if (::connect(probe.fd, reinterpret_cast<const sockaddr *>(&addr.sa), addr.len) == 0)
      fail("a program answers on it");
    if (errno != ECONNREFUSED) fail(std::strerror(errno), errno);
    // A service that died (SIGKILL, power cut of a /tmp on disk) left it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(std::strerror(errno), errno);
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) fail(std::strerror(errno), errno);
  // 0660 from the start: there is no moment when anyone else may connect.
  const mode_t old = ::umask(0117);
  // bind creates the socket file with mode 0777 & ~0117 = 0660. The umask belongs to the whole
  // process, so it is put back right after.
  const int bound = ::bind(fd.fd, reinterpret_cast<const sockaddr *>(&addr.sa), addr.len);
  const int bind_errno = errno;
  ::umask(old);
  if (bound != 0) fail(std::strerror(bind_errno), bind_errno);
  // The group of the panel's node, so its users may connect; not through a
  // name someone swapped meanwhile (lchown does not follow a link).
  if (gid >= 0 && ::lchown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0 &&
      errno != EPERM) {
    // Saved first, as unlink may overwrite errno. EPERM does not come here: the socket then keeps
    // the group it was made with.
    const int e = errno;
    ::unlink(path.c_str());
    fail(std::string("cannot give it the node's group: ") + std::strerror(e), e);
  }
  if (::listen(fd.fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    fail(std::strerror(e), e);
  }
  return fd.release();
}

// Returns a connected descriptor the caller must close, or -1 for whatever reason the service
// cannot be used, so that the caller can treat them all as no service.
int connect_service(const Place &place) {
  if (place.socket.empty()) return -1;
  struct stat st {};
  if (lstat(place.socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  Address addr;
  if (!addr.set(place.socket)) return -1;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return -1;
  for (;;) {
    if (::connect(fd.fd, reinterpret_cast<const sockaddr *>(&addr.sa), addr.len) == 0) break;
    if (errno == EINTR && !app::pending_signal()) continue;
    return -1;  // nobody listens (a service that died), or not ours to use
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return -1;
  const uid_t me = geteuid();
  const bool owner_ok = st.st_uid == 0 || st.st_uid == me || st.st_uid == peer.uid;
  // The socket file must belong to root, to this user or to the user of the listening process.
  // That process must run as root or as this user, or else be the very one that holds the panel's
  // lock, which lets a service under an account of its own be used.
  const bool peer_ok = peer.uid == 0 || peer.uid == me || lock_holder_of(place.lock) == peer.pid;
  if (!owner_ok || !peer_ok) return -1;
  return fd.release();
}

// One request, one answer; fd stays the caller's to close. The header is checked before the body
// is read, so the length allocated is at most kMaxAnswerBytes.
Answer exchange(int fd, const Request &r) {
  auto broken = [](const std::string &why) -> Failure {
    return Failure(app::kFailed, "the panel's service " + why);
  };
  if (!write_all(fd, encode(r))) {
    // Comes before the throw so that a signal that cut the sending short is reported as that
    // signal and not as a broken service.
    app::stop_if_signalled("before the service had the request");
    throw broken(std::string("did not take the request: ") + std::strerror(errno));
  }
  std::uint8_t head[kHeaderBytes];
  if (!read_all(fd, head, sizeof head))
    throw broken(errno == 0 ? "ended the connection without an answer (see its log)"
                            : std::string("could not be read: ") + std::strerror(errno));
  const Header h = read_header(head, sizeof head, kAnswerKind, kMaxAnswerBytes);
  if (!h.ok) throw broken("answered with what is no answer: " + h.why);
  std::string body(h.length, '\0');
  if (!read_all(fd, reinterpret_cast<std::uint8_t *>(body.data()), body.size()))
    throw broken("ended its answer early");
  std::string why;
  std::optional<Answer> a =
      decode_answer(reinterpret_cast<const std::uint8_t *>(body.data()), body.size(), why);
  if (!a) throw broken("answered with what is no answer: " + why);
  return *a;
}

std::string local_time(std::int64_t since) {
  // The "?" stays if localtime_r cannot convert the time.
  char text[64] = "?";
  const std::time_t t = static_cast<std::time_t>(since);
  std::tm tm{};
  if (localtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
  return text;
}

// nullopt means that no usable service was found; a service that was reached but broke off throws
// instead.
std::optional<Answer> ask(const app::OpenOptions &o, const Request &r) {
  Fd fd(connect_service(place_of(o)));
  if (fd.fd < 0) return std::nullopt;
  return exchange(fd.fd, r);
}

}  // namespace inkpanel::serve
