#include "inkpanel/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "util/out_file.h"
#include "util/own_file.h"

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

// How many names a device's file may take in a shared folder: "<key>.shown",
// then "<key>.2.shown" and so on when a folder is planted under the first.
constexpr int kShownNames = 3;

std::vector<std::string> shown_names(const std::string &key) {
  std::vector<std::string> names = {key + ".shown"};
  for (int i = 2; i <= kShownNames; ++i) names.push_back(key + "." + std::to_string(i) + ".shown");
  return names;
}

std::string base_of(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_of(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A runtime folder opened without following a link as its last name, and
// checked by its descriptor (files::safe_folder): the folder checked is the
// one used. Not open when it is missing or not safe.
files::Folder open_checked(const std::string &dir) {
  int err = 0;
  files::Folder f = files::Folder::open(dir, false, &err);
  if (!f.is_open() || !files::safe_folder(f)) return {};
  return f;
}

// Removes `path` only through its folder opened as above: a folder planted
// as a link (to a victim's folder that has a file of that name) is not
// followed, and another user's folder is not touched.
void drop_stale(const std::string &path) {
  const files::Folder dir = open_checked(dir_of(path));
  if (!dir.is_open()) return;
  struct stat dir_st {};
  if (::fstat(dir.fd(), &dir_st) != 0 || (dir_st.st_uid != ::geteuid() && dir_st.st_uid != 0)) return;
  ::unlinkat(dir.fd(), base_of(path).c_str(), 0);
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
    : file_(std::move(file)), stale_(std::move(stale)), note_(std::move(note)) {
  if (!file_.empty()) names_ = {file_};
}

ShownCache::ShownCache(const files::Folder &dir, std::vector<std::string> names,
                       std::vector<std::string> stale, NoteFn note)
    : dir_(std::make_shared<const files::Folder>(dir)),
      names_(std::move(names)),
      stale_(std::move(stale)),
      note_(std::move(note)) {
  if (!names_.empty()) file_ = dir.file(names_.front());
}

namespace {

// A name of the cache as the writer and reader take it: in the folder opened
// once, or a path.
files::Place place_of(const std::shared_ptr<const files::Folder> &dir, const std::string &name) {
  return dir ? files::Place(*dir, name) : files::Place(name);
}

bool is_folder(const std::shared_ptr<const files::Folder> &dir, const std::string &name) {
  struct stat st {};
  const int r =
      dir ? ::fstatat(dir->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : ::lstat(name.c_str(), &st);
  return r == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ShownCache::current_file() const {
  for (const auto &n : names_)
    if (!is_folder(dir_, n)) return place_of(dir_, n).path();
  return file_;
}

std::optional<ShownPicture> ShownCache::load(StateTag state) const {
  if (file_.empty()) return std::nullopt;
  // The first name that is not a planted folder: the one store() wrote.
  const std::string *name = nullptr;
  for (const auto &n : names_)
    if (!is_folder(dir_, n)) {
      name = &n;
      break;
    }
  if (!name) {
    if (note_)
      note_(files::printable(file_) +
            " and the names after it are folders: picture cache not used, full refresh");
    return std::nullopt;
  }
  const files::OwnRead r = files::read_own_file(place_of(dir_, *name), kShownFileBytes);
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
      note_(files::printable(place_of(dir_, *name).path()) +
            " names a picture of another state of the panel: picture cache not used, full refresh");
    return std::nullopt;
  }
  return record->picture;
}

void ShownCache::drop() const {
  // Every name the file may have taken; a folder under one is left (unlinkat
  // does not remove folders). Another user's file in a sticky folder cannot
  // be removed: it keeps naming a picture the panel no longer shows, for
  // that user.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const files::Place p = place_of(dir_, names_[i]);
    int err = 0;
    const files::Folder dir = p.folder(&err);
    if (!dir.is_open()) continue;
    if (::unlinkat(dir.fd(), p.name().c_str(), 0) == 0 || errno == ENOENT || errno == EISDIR) continue;
    if (i == 0 && note_)
      note_("cannot remove " + files::printable(p.path()) + " (" + std::strerror(errno) +
            "): its owner's next update may build on a picture the panel no longer shows; the folder should "
            "not be sticky (see tmpfiles.d/inkpanel.conf)");
  }
  for (const auto &f : stale_) drop_stale(f);
}

bool ShownCache::store(const ShownPicture &picture, StateTag state) const {
  if (file_.empty()) return false;
  std::string first_failure;
  for (const auto &n : names_) {
    if (is_folder(dir_, n)) continue;  // planted: the next name
    try {
      files::OutFile out(place_of(dir_, n), 0644);
      out.stream() << format_shown(picture, state);
      out.commit();
      return true;
    } catch (const std::runtime_error &e) {
      // A name that cannot be replaced: the next one, else no cache (the
      // next update is a full refresh), said in one note.
      if (first_failure.empty()) first_failure = e.what();
    }
  }
  if (!first_failure.empty() && note_)
    note_(first_failure + ": picture cache not kept, the next update is a full refresh");
  return false;
}

ShownCache cache_for_device(const std::string &key, NoteFn note) {
  const std::vector<std::string> names = shown_names(key);
  const std::string dir = runtime_dir();
  std::vector<std::string> stale;
  for (const auto &d : all_runtime_dirs())
    if (d != dir)
      for (const auto &n : names) stale.push_back(d + "/" + n);
  if (dir.empty()) return ShownCache({}, stale, std::move(note));
  const files::Folder folder = open_checked(dir);
  if (!folder.is_open()) return ShownCache({}, stale, std::move(note));
  return ShownCache(folder, names, stale, std::move(note));
}

ShownCache cache_in_folder(const std::string &dir, NoteFn note) {
  return ShownCache(dir + "/shown.cache", {}, std::move(note));
}

ShownCache cache_in_folder(const files::Folder &dir, NoteFn note) {
  return ShownCache(dir, {"shown.cache"}, {}, std::move(note));
}

}  // namespace inkpanel::app
