#include "inkpanel/cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "out_file.h"
#include "own_file.h"

namespace inkpanel::app {

namespace {

// 2: bound to a state ("inkpanel-shown 1" files, bound to none, are not used).
constexpr const char *kMagic = "inkpanel-shown 2";
constexpr const char *kSystemDir = "/run/inkpanel";

std::uint32_t fnv1a(const std::uint8_t *p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

bool usable_dir(const std::string &dir) { return access(dir.c_str(), W_OK | X_OK) == 0; }

// A folder that is there, safe and ours to write in; else empty, and *why
// (when not set yet) says why it was not used.
std::string checked_dir(const std::string &dir, std::string *why) {
  std::string reason;
  const bool safe = files::safe_folder(dir, &reason);
  if (safe && usable_dir(dir)) return dir;
  if (safe) reason = "cannot write in " + files::printable(dir) + ": " + std::strerror(errno);
  if (why && why->empty()) *why = reason;
  return {};
}

// <base>/inkpanel, created with mode 0700.
std::string sub_dir(const std::string &base, std::string *why) {
  if (base.empty() || base[0] != '/') return {};
  std::string dir = base + "/inkpanel";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why && why->empty()) *why = "cannot create " + files::printable(dir) + ": " + std::strerror(errno);
    return {};
  }
  return checked_dir(dir, why);
}

// /tmp/inkpanel-<uid>: anyone may create names in /tmp, so the folder must be
// a real directory, owned by us, closed to others.
std::string private_tmp_dir(std::string *why) {
  const std::string dir = "/tmp/inkpanel-" + std::to_string(getuid());
  // Its reason goes after the one the folders before it gave.
  auto refuse = [&](const std::string &reason) {
    if (why) *why = why->empty() ? reason : *why + "; " + reason;
    return std::string();
  };
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return refuse("cannot create " + dir + ": " + std::strerror(errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return refuse(dir + " is not a private folder of this user: not used");
  return dir;
}

std::vector<std::string> all_runtime_dirs() {
  std::vector<std::string> dirs;
  dirs.emplace_back(kSystemDir);
  if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dirs.push_back(std::string(x) + "/inkpanel");
  dirs.push_back("/run/user/" + std::to_string(getuid()) + "/inkpanel");
  dirs.push_back("/tmp/inkpanel-" + std::to_string(getuid()));
  return dirs;
}

}  // namespace

StateTag state_tag(const std::string &text) {
  // FNV-1a, 64 bits: the tag tells one of this user's own states from
  // another (every file trusted is ours), it is no defence against a forger.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h == kUnkeptState ? 1 : h;
}

std::string format_shown(const ShownPicture &picture, StateTag state) {
  char line[32];
  std::snprintf(line, sizeof line, "state %016llx\n", static_cast<unsigned long long>(state));
  std::string s = std::string(kMagic) + "\n" + line;
  // The checksum covers the state line and the picture.
  std::string body = line;
  body.append(reinterpret_cast<const char *>(picture.data()), picture.size());
  char sum[32];
  std::snprintf(
      sum, sizeof sum, "fnv1a %08lx\n",
      static_cast<unsigned long>(fnv1a(reinterpret_cast<const std::uint8_t *>(body.data()), body.size())));
  s += sum;
  s.append(reinterpret_cast<const char *>(picture.data()), picture.size());
  return s;
}

namespace {

// Lower-case hex digits as written, into *out; false on anything else.
template <typename Int>
bool parse_hex(const std::string &d, std::size_t at, std::size_t n, Int *out) {
  Int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const char c = d[i];
    const int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (x < 0) return false;
    v = static_cast<Int>(v << 4 | static_cast<Int>(x));
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<ShownRecord> parse_shown(const std::string &d) {
  const std::string head = std::string(kMagic) + "\n";
  if (d.size() != kShownFileBytes || d.compare(0, head.size(), head) != 0) return std::nullopt;
  // "state " and sixteen lower-case hex digits, then "fnv1a " and eight.
  const std::size_t state_at = head.size();
  if (d.compare(state_at, 6, "state ") != 0 || d[state_at + 22] != '\n') return std::nullopt;
  ShownRecord r;
  if (!parse_hex(d, state_at + 6, 16, &r.state)) return std::nullopt;
  const std::size_t at = state_at + 23;
  if (d.compare(at, 6, "fnv1a ") != 0 || d[at + 14] != '\n') return std::nullopt;
  std::uint32_t sum = 0;
  if (!parse_hex(d, at + 6, 8, &sum)) return std::nullopt;
  std::memcpy(r.picture.data(), d.data() + at + 15, r.picture.size());
  std::string body = d.substr(state_at, 23);
  body.append(d, at + 15, std::string::npos);
  if (fnv1a(reinterpret_cast<const std::uint8_t *>(body.data()), body.size()) != sum) return std::nullopt;
  return r;
}

std::string runtime_dir_from(const std::string &system_dir, std::string *why) {
  std::string reason;
  // The system's folder (made by tmpfiles.d, not by us) first: all users of
  // the panel meet there, so one user's update drops what the others cached.
  struct stat st {};
  if (lstat(system_dir.c_str(), &st) == 0) {
    if (std::string d = checked_dir(system_dir, &reason); !d.empty()) return d;
  }
  std::string d;
  if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    // The folder named by XDG_RUNTIME_DIR, or why not (info shows it).
    if (x[0] != '/' && reason.empty())
      reason = "XDG_RUNTIME_DIR " + files::printable(x) + " is not an absolute path: not used";
    d = sub_dir(x, &reason);
  }
  if (d.empty()) d = private_tmp_dir(&reason);
  if (why) *why = reason;
  return d;
}

std::string runtime_dir(std::string *why) { return runtime_dir_from(kSystemDir, why); }

ShownCache::ShownCache(std::string file, std::vector<std::string> stale, NoteFn note)
    : file_(std::move(file)), stale_(std::move(stale)), note_(std::move(note)) {}

std::optional<ShownPicture> ShownCache::load(StateTag state) const {
  if (file_.empty()) return std::nullopt;
  const files::OwnRead r = files::read_own_file(file_, kShownFileBytes);
  if (r.status == files::ReadStatus::Refused) {
    if (note_) note_(r.why + ": picture cache not used, full refresh");
    return std::nullopt;
  }
  if (r.status != files::ReadStatus::Ok) return std::nullopt;
  std::optional<ShownRecord> record = parse_shown(r.data);
  if (!record) return std::nullopt;
  if (record->state != state) {
    // Written for another state of the panel: a run killed before it kept
    // its state, or an older file put back.
    if (note_)
      note_(files::printable(file_) +
            " names a picture of another state of the panel: picture cache not used, full refresh");
    return std::nullopt;
  }
  return record->picture;
}

void ShownCache::drop() const {
  // Another user's file in a sticky folder cannot be removed: it keeps
  // naming a picture the panel no longer shows, for that user.
  if (!file_.empty() && ::unlink(file_.c_str()) != 0 && errno != ENOENT && note_)
    note_("cannot remove " + files::printable(file_) + " (" + std::strerror(errno) +
          "): its owner's next update may build on a picture the panel no longer shows; the folder should "
          "not be sticky (see tmpfiles.d/inkpanel.conf)");
  for (const auto &f : stale_) ::unlink(f.c_str());
}

bool ShownCache::store(const ShownPicture &picture, StateTag state) const {
  if (file_.empty()) return false;
  try {
    files::OutFile out(file_, 0644);
    out.stream() << format_shown(picture, state);
    out.commit();
    return true;
  } catch (const std::runtime_error &) {
    return false;  // no cache: the next update is a full refresh
  }
}

ShownCache cache_for_device(const std::string &key, NoteFn note) {
  const std::string name = "/" + key + ".shown";
  std::string dir = runtime_dir();
  std::vector<std::string> stale;
  for (const auto &d : all_runtime_dirs())
    if (d != dir) stale.push_back(d + name);
  if (dir.empty()) return ShownCache({}, stale, std::move(note));
  return ShownCache(dir + name, stale, std::move(note));
}

ShownCache cache_in_folder(const std::string &dir, NoteFn note) {
  return ShownCache(dir + "/shown.cache", {}, std::move(note));
}

}  // namespace inkpanel::app
