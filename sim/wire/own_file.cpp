/*
 * Reads files under checks of type, size and ownership, judges folders, and clears temporaries
 * left by processes that are gone. Both public readers share read_checked(), which opens the file
 * first and then examines the open descriptor, so checks and content concern the same file even if
 * the name is moved meanwhile. Failures to read come back as a status with a reason, not as an
 * exception. Names pass through printable() before they enter a reason, so control characters in
 * them do not reach a terminal or log.
 */
#include "own_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace inkpanel::files {

namespace {

// One byte becomes four characters: 0x1B gives \x1b.
void put_escaped(std::string &out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
  out += hex;
}

// Length of the valid UTF-8 sequence at s[i] that is not a control
// character, 0 when there is none.
std::size_t utf8_length(const std::string &s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes from 0xF5 on lie above U+10FFFF,
  // so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  // Has to come before b(1) and later bytes are read: a sequence cut off by the end of the string
  // stops here.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  if (c == 0xC2 && b(1) < 0xA0) return 0;   // U+0080..U+009F: the C1 controls
  if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(1) >= 0xA0) return 0;  // UTF-16 surrogates
  if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
  return n;
}

std::string base_name(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_name(const std::string &path) {
  const auto slash = path.rfind('/');
  // A bare name lies in the current folder; "/x" gives "/", where cutting at the slash would leave
  // an empty string.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool all_digits(const std::string &s) {
  // Ten digits at most keep the value within a 64-bit long, so std::stol in
  // remove_stale_temporaries() does not throw there.
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The random part of a temporary's name: eight of [0-9a-z].
bool is_tag(const std::string &s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Signal 0 sends nothing and only tests whether the process exists; EPERM means it does but
// belongs to someone else. Zero and negative numbers would address process groups, hence the first
// test.
bool process_runs(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

std::string printable(const std::string &text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n' && keep_newlines) {
      out += '\n';
      ++i;
    } else if (std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0; n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      // Just this byte is escaped and the scan goes on at the next one: the bytes C3 28 give \xc3
      // followed by a plain "(".
      put_escaped(out, c);
      ++i;
    }
  }
  return out;
}

namespace {

// The one reader of both: `own` adds the checks of a file this program wrote
// (no link, this user's or root's, one name).
OwnRead read_checked(const std::string &path, std::size_t max_bytes, bool own) {
  OwnRead r;
  const std::string name = printable(path);
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type check below then
  // turns the FIFO away. O_NOFOLLOW makes a link as the last path component fail with ELOOP.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | (own ? O_NOFOLLOW : 0) | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // A missing file is not a refusal: r goes back with its initial status and no reason.
    if (e == ENOENT) return r;
    r.status = ReadStatus::Refused;
    r.why = e == ELOOP ? name + " is a symbolic link" : "cannot open " + name + ": " + std::strerror(e);
    return r;
  }
  // Refused stands until the whole content is in; the failing branches below need only fill in
  // why.
  r.status = ReadStatus::Refused;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.why = "cannot examine " + name + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.why = name + " is not a regular file";
  } else if (own && st.st_uid != ::geteuid() && st.st_uid != 0) {
    r.why = name + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if (own && st.st_nlink != 1) {
    r.why = name + " has other names (hard links)";
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    r.why = name + " is larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    // The size may change after fstat: read at most one byte more than it
    // said, and take the file only when that byte is not there.
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string data(size + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, &data[got], data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.why = "cannot read " + name + ": " + std::strerror(errno);
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // If fstat said 100 bytes, the buffer holds 101. Getting 101 means the file grew and it is
    // refused; getting 80 means it shrank, and those 80 are accepted.
    if (!failed && got > size) {
      r.why = name + " changed while it was read";
    } else if (!failed) {
      data.resize(got);
      r.data = std::move(data);
      r.status = ReadStatus::Ok;
    }
  }
  ::close(fd);
  return r;
}

}  // namespace

OwnRead read_own_file(const std::string &path, std::size_t max_bytes) {
  return read_checked(path, max_bytes, true);
}

OwnRead read_regular_file(const std::string &path, std::size_t max_bytes) {
  return read_checked(path, max_bytes, false);
}

bool safe_folder(const std::string &dir, std::string *why) {
  const std::string name = printable(dir);
  struct stat st {};
  const auto refuse = [&](const std::string &reason) {
    if (why) *why = reason;
    return false;
  };
  // lstat looks at the name itself, so a link to a good folder is seen as a link. The caller may
  // pass a null why.
  if (::lstat(dir.c_str(), &st) != 0) return refuse("cannot use " + name + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return refuse(name + " is a symbolic link: not used");
  if (!S_ISDIR(st.st_mode)) return refuse(name + " is not a folder: not used");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return refuse(name + " belongs to another user (uid " + std::to_string(st.st_uid) + "): not used");
  // In a sticky folder such as /tmp others cannot rename or delete a user's files, so being
  // writable by everyone is accepted there.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return refuse(name + " is writable by everyone and not sticky: not used");
  return true;
}

// Goes through the whole folder of path: names with a random tag match for any output, the two
// older forms for this path alone. It is best effort, and a folder that cannot be opened is passed
// over silently.
void remove_stale_temporaries(const std::string &path) {
  const std::string dir = dir_name(path), base = base_name(path);
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  const std::string prefix = base + ".";
  const std::string part = ".part";
  while (const dirent *e = ::readdir(d)) {
    const std::string n = e->d_name;
    std::string pid;
    if (n == base + ".tmp") {
      pid = "0";  // the fixed name of older versions: no process of its own
    } else if (n.size() > part.size() && n.compare(n.size() - part.size(), part.size(), part) == 0) {
      const std::string stem = n.substr(0, n.size() - part.size());
      const auto dot = stem.rfind('.');
      const std::string tag = dot == std::string::npos ? std::string() : stem.substr(dot + 1);
      // With dot at 0, dot - 1 would wrap round and search the whole stem.
      const auto dot2 = dot == std::string::npos || dot == 0 ? std::string::npos : stem.rfind('.', dot - 1);
      // "log.txt.123.ab12cd34.part" has the tag ab12cd34 and the pid 123. "out.png.4711.part"
      // fails here, as 4711 is not eight characters, and matches the older form below when path
      // ends in out.png.
      if (is_tag(tag) && dot2 != std::string::npos && all_digits(stem.substr(dot2 + 1, dot - dot2 - 1))) {
        pid = stem.substr(dot2 + 1, dot - dot2 - 1);  // "<any output>.<pid>.<random>.part"
      } else if (stem.compare(0, prefix.size(), prefix) == 0 && all_digits(stem.substr(prefix.size()))) {
        pid = stem.substr(prefix.size());  // "<path>.<pid>.part" of older versions
      }
    }
    if (pid.empty()) continue;
    const long id = std::stol(pid);
    // This process's own temporaries stay, as they may still be in use. A pid taken over by a new
    // process also keeps its file.
    const bool stale = id == 0 || (id != ::getpid() && !process_runs(id));
    if (!stale) continue;
    struct stat st {};
    // Asked through the open folder and without following links, so a link is judged by its own
    // owner. Unlike in the readers, files of root are left alone unless the program runs as root.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISDIR(st.st_mode)) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace inkpanel::files
