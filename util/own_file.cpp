/*
 * Names, opens and checks the files and folders a program reads or writes, and clears out leftover
 * temporaries. A Place turns into a Folder, which holds one descriptor, and later calls go
 * relative to that descriptor, so a folder renamed in between stays the same folder. Both readers
 * share read_checked, which opens first and then judges the open file. The two safe_folder forms
 * likewise share one set of tests. temporary_name and is_temporary_name must agree on one form,
 * because remove_stale_temporaries deletes by what the second recognises.
 */
#include "util/own_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace inkpanel::files {

namespace {

void put_escaped(std::string &out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
  out += hex;
}

// Length of the valid UTF-8 sequence at s[i] that is not a control
// character, 0 when there is none.
std::size_t utf8_length(const std::string &s, std::size_t i) {
  // Bytes are compared as unsigned: where char is signed, 0xC2 would be negative and match none of
  // the ranges below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  // The lead byte gives the length. 0x80 to 0xC1 and 0xF5 upwards fall through to 0: continuation
  // bytes, overlong two-byte forms and values beyond Unicode.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  // This must come before the loop, which reads up to n - 1 bytes past i.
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

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can be opened as a folder in
// each case.
std::string dir_name(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// At most ten digits, so the std::stol in is_temporary_name stays within a 64-bit long.
bool all_digits(const std::string &s) {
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

// Signal 0 delivers nothing and just tests that the process exists; EPERM means it does, under
// another user. The pid > 0 test matters because kill takes 0 and negative numbers as process
// groups.
bool process_runs(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

// Makes text fit for a one-line message: an escape byte 0x1B comes out as the four characters
// \x1b, while valid UTF-8 passes unchanged.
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
      // One byte is escaped at a time, so a broken sequence cannot swallow a good character that
      // follows it.
      put_escaped(out, c);
      ++i;
    }
  }
  return out;
}

// On failure the Folder comes back not open, and *err is set; on success *err is left untouched.
Folder Folder::open(const std::string &path, bool follow_last, int *err) {
  Folder f;
  // O_PATH: a folder one may write in but not list (a drop box, mode 1733)
  // is a folder to write in too; the calls made through it (openat,
  // renameat, unlinkat, fstatat, fstat) need no more. With O_NOFOLLOW a
  // link as the last name is not a folder: ENOTDIR.
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.empty() ? "." : path.c_str(), flags);
  if (fd < 0) {
    if (err) *err = errno;
    return f;
  }
  // Copies of a Folder share this descriptor, and the last one to go closes it.
  f.fd_ = std::shared_ptr<const int>(new int(fd), [](const int *p) {
    ::close(*p);
    delete p;
  });
  f.path_ = path.empty() ? "." : path;
  return f;
}

std::string Folder::file(const std::string &name) const {
  if (path_ == ".") return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

Place::Place(const std::string &path) : dir_(dir_name(path)), name_(base_name(path)) {}
Place::Place(const char *path) : Place(std::string(path)) {}
// With an open folder given, folder() and path() use it and dir_ plays no part.
Place::Place(Folder folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

// A Place made from a path opens its folder anew at each call, so a caller needing several steps
// in one folder must keep the result. A link to a folder is followed here.
Folder Place::folder(int *err) const {
  if (folder_.is_open()) return folder_;
  return Folder::open(dir_, true, err);
}

std::string Place::path() const {
  if (folder_.is_open()) return folder_.file(name_);
  return dir_ == "." ? name_ : (dir_ == "/" ? "/" : dir_ + "/") + name_;
}

std::string owner_name(uid_t uid) {
  std::string s = "uid " + std::to_string(uid);
  struct passwd pw {};
  struct passwd *found = nullptr;
  std::vector<char> buf(4096);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    s += " (" + printable(found->pw_name) + ")";
  return s;
}

namespace {

// The one reader of both: `own` adds the checks of a file this program wrote
// (no link, this user's or root's, one name).
OwnRead read_checked(const Place &file, std::size_t max_bytes, bool own) {
  OwnRead r;
  const std::string name = printable(file.path());
  int err = 0;
  const Folder dir = file.folder(&err);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
  // below then refuses it.
  const int flags = O_RDONLY | O_NONBLOCK | (own ? O_NOFOLLOW : 0) | O_NOCTTY | O_CLOEXEC;
  const int fd = dir.is_open() ? ::openat(dir.fd(), file.name().c_str(), flags) : -1;
  if (fd < 0) {
    const int e = dir.is_open() ? errno : err;
    // A missing file or folder is no refusal: r goes back as constructed, without a reason.
    if (e == ENOENT) return r;
    r.status = ReadStatus::Refused;
    r.why =
        own && e == ELOOP ? name + " is a symbolic link" : "cannot open " + name + ": " + std::strerror(e);
    return r;
  }
  // Refused is set ahead, so each failing branch need only give its reason; a completed read alone
  // turns it into Ok.
  r.status = ReadStatus::Refused;
  struct stat st {};
  // The descriptor is examined, not the name, so the checks hold for the very file that is read
  // even if the name is replaced meanwhile.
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
    // For a size of 10 the buffer has 11 bytes: reading 11 means the file grew and is refused,
    // while 8 means it shrank and those 8 are returned.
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

OwnRead read_own_file(const Place &file, std::size_t max_bytes) {
  return read_checked(file, max_bytes, true);
}

OwnRead read_regular_file(const std::string &path, std::size_t max_bytes) {
  return read_checked(Place(path), max_bytes, false);
}

namespace {

bool safe_folder_stat(const struct stat &st, const std::string &name, std::string *why) {
  const auto refuse = [&](const std::string &reason) {
    if (why) *why = reason;
    return false;
  };
  if (S_ISLNK(st.st_mode)) return refuse(name + " is a symbolic link: not used");
  if (!S_ISDIR(st.st_mode)) return refuse(name + " is not a folder: not used");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return refuse(name + " belongs to another user (" + owner_name(st.st_uid) + "): not used");
  // In a sticky folder (mode 1777) users cannot rename or remove each other's files, so it passes;
  // mode 0777 is refused.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return refuse(name + " is writable by everyone and not sticky: not used");
  return true;
}

}  // namespace

bool safe_folder(const std::string &dir, std::string *why) {
  const std::string name = printable(dir);
  struct stat st {};
  // lstat, not stat, so that a link is seen as one and refused by the shared tests.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (why) *why = "cannot use " + name + ": " + std::strerror(errno);
    return false;
  }
  return safe_folder_stat(st, name, why);
}

bool safe_folder(const Folder &dir, std::string *why) {
  const std::string name = printable(dir.path());
  struct stat st {};
  if (!dir.is_open() || ::fstat(dir.fd(), &st) != 0) {
    // errno says nothing when the folder was never open, so EBADF stands in for it.
    if (why) *why = "cannot use " + name + ": " + std::strerror(dir.is_open() ? errno : EBADF);
    return false;
  }
  return safe_folder_stat(st, name, why);
}

namespace {

constexpr const char *kTempMark = ".inkpanel-";
constexpr const char *kTempEnd = ".part";

}  // namespace

std::string temporary_name(const std::string &name, long pid, const std::string &random) {
  const std::string tail = std::string(kTempMark) + std::to_string(pid) + "-" + random + kTempEnd;
  // A file name holds at most NAME_MAX (255) bytes; the output's name is only
  // there for a person who finds a leftover, so a long one is cut (never
  // inside a UTF-8 character).
  std::size_t keep = name.size();
  // With a four-digit pid and an eight-character tag the tail is 10 + 4 + 1 + 8 + 5 = 28 bytes,
  // leaving 226 for the name after the leading dot.
  const std::size_t room = 255 - 1 - tail.size();
  if (keep > room) {
    // name[keep] is the first byte dropped; while it is a continuation byte the cut moves back,
    // until the whole character is dropped.
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + name.substr(0, keep) + tail;
}

bool is_temporary_name(const std::string &n, long *pid) {
  const std::string end = kTempEnd;
  if (n.size() < 2 || n[0] != '.' || n.size() <= end.size() ||
      n.compare(n.size() - end.size(), end.size(), end) != 0)
    return false;
  const std::string stem = n.substr(0, n.size() - end.size());  // ".<name>.inkpanel-<pid>-<tag>"
  // The last mark counts, since the output's own name may contain the same text. A mark at 0 lacks
  // the separate leading dot that temporary_name puts in front.
  const auto mark = stem.rfind(kTempMark);
  if (mark == std::string::npos || mark == 0) return false;
  const std::string rest = stem.substr(mark + std::strlen(kTempMark));  // "<pid>-<tag>"
  const auto dash = rest.find('-');
  if (dash == std::string::npos || !all_digits(rest.substr(0, dash)) || !is_tag(rest.substr(dash + 1)))
    return false;
  if (pid) *pid = std::stol(rest.substr(0, dash));
  return true;
}

void remove_stale_temporaries(const Folder &dir) {
  if (!dir.is_open()) return;
  // A descriptor of its own for the listing: closedir closes it.
  const int list_fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR *d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return;
  }
  // Names are gathered first and removed after the listing ends, because removing entries during
  // readdir may change what it returns.
  std::vector<std::string> stale;
  while (const dirent *e = ::readdir(d)) {
    long id = 0;
    if (!is_temporary_name(e->d_name, &id)) continue;
    // A live process may still be writing its temporary. If an unrelated process has taken the
    // number, the leftover just stays until a later call.
    if (id == ::getpid() || process_runs(id)) continue;
    stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto &n : stale) {
    struct stat st {};
    // In a shared folder, another user's entry is left alone whatever its name; a link is judged
    // by its own owner, not its target's.
    if (::fstatat(dir.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISDIR(st.st_mode)) continue;
    ::unlinkat(dir.fd(), n.c_str(), 0);
  }
}

}  // namespace inkpanel::files
