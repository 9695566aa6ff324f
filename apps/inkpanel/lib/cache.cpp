#include "cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace inkpanel::app {

namespace {

constexpr const char *kMagic = "inkpanel-shown 1";

std::uint32_t fnv1a(const std::uint8_t *p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

bool usable_dir(const std::string &dir) { return access(dir.c_str(), W_OK | X_OK) == 0; }

// <base>/inkpanel, created with `mode`; must end up a directory we may write.
std::string sub_dir(const std::string &base, mode_t mode) {
  if (base.empty() || base[0] != '/') return {};
  std::string dir = base + "/inkpanel";
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !usable_dir(dir)) return {};
  return dir;
}

// /tmp/inkpanel-<uid>: anyone may create names in /tmp, so the folder must be
// a real directory, owned by us, closed to others.
std::string private_tmp_dir(std::string *why) {
  const std::string dir = "/tmp/inkpanel-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot create " + dir + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    if (why) *why = dir + " is not a private folder of this user: not used";
    return {};
  }
  return dir;
}

std::vector<std::string> all_runtime_dirs() {
  std::vector<std::string> dirs;
  if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dirs.push_back(std::string(x) + "/inkpanel");
  dirs.push_back("/run/user/" + std::to_string(getuid()) + "/inkpanel");
  dirs.push_back("/run/inkpanel");
  dirs.push_back("/tmp/inkpanel-" + std::to_string(getuid()));
  return dirs;
}

}  // namespace

std::string runtime_dir(std::string *why) {
  if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    if (std::string d = sub_dir(x, 0700); !d.empty()) return d;
  }
  // /run/inkpanel is made by the system (e.g. a tmpfiles.d entry), not by us.
  struct stat st {};
  if (lstat("/run/inkpanel", &st) == 0 && S_ISDIR(st.st_mode) && usable_dir("/run/inkpanel"))
    return "/run/inkpanel";
  return private_tmp_dir(why);
}

ShownCache::ShownCache(std::string file, std::vector<std::string> stale)
    : file_(std::move(file)), stale_(std::move(stale)) {}

std::optional<ShownPicture> ShownCache::load() const {
  if (file_.empty()) return std::nullopt;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::string magic;
  unsigned long sum = 0;
  if (!std::getline(in, magic) || magic != kMagic) return std::nullopt;
  std::string sum_line;
  if (!std::getline(in, sum_line) || std::sscanf(sum_line.c_str(), "fnv1a %lx", &sum) != 1)
    return std::nullopt;
  ShownPicture p{};
  if (!in.read(reinterpret_cast<char *>(p.data()), static_cast<std::streamsize>(p.size())))
    return std::nullopt;
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  if (fnv1a(p.data(), p.size()) != sum) return std::nullopt;
  return p;
}

void ShownCache::drop() const {
  if (!file_.empty()) ::unlink(file_.c_str());
  for (const auto &f : stale_) ::unlink(f.c_str());
}

bool ShownCache::store(const ShownPicture &picture) const {
  if (file_.empty()) return false;
  const std::string tmp = file_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    char sum[32];
    std::snprintf(sum, sizeof sum, "fnv1a %08lx\n",
                  static_cast<unsigned long>(fnv1a(picture.data(), picture.size())));
    out << kMagic << '\n' << sum;
    out.write(reinterpret_cast<const char *>(picture.data()), static_cast<std::streamsize>(picture.size()));
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), file_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

ShownCache cache_for_device(const std::string &key) {
  const std::string name = "/" + key + ".shown";
  std::string dir = runtime_dir();
  std::vector<std::string> stale;
  for (const auto &d : all_runtime_dirs())
    if (d != dir) stale.push_back(d + name);
  if (dir.empty()) return ShownCache({}, stale);
  return ShownCache(dir + name, stale);
}

ShownCache cache_in_folder(const std::string &dir) { return ShownCache(dir + "/shown.cache"); }

}  // namespace inkpanel::app
