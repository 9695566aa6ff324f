// FreeType-backed fonts and the fontconfig lookup (freetype_font.h).
#include "inkpanel/freetype_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace inkpanel {

namespace {

// What a font needs besides its file: FreeType's face and the glyphs kept.
constexpr std::uint64_t kGlyphRoom = 1u << 20;

std::string mib_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::uint64_t tenths = (bytes * 10 + kMiB - 1) / kMiB;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " MiB";
}

using FontBytes = std::shared_ptr<const std::vector<unsigned char>>;

// The files read by fonts still alive, by what the file is (device, inode,
// size, modification time): the faces of one file at several sizes (a
// caption at 12 and one at 20 px) hold its bytes once, not once a size.
struct FileKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  long long mtime_ns;
  bool operator<(const FileKey &o) const {
    return std::tie(dev, ino, size, mtime_ns) < std::tie(o.dev, o.ino, o.size, o.mtime_ns);
  }
};

std::mutex files_mutex;
std::map<FileKey, std::weak_ptr<const std::vector<unsigned char>>> &open_files() {
  static std::map<FileKey, std::weak_ptr<const std::vector<unsigned char>>> files;
  return files;
}

// Reads a font file whole, as a careful reader does: without blocking on a
// FIFO or a device, regular files only, of a bounded size.
FontBytes read_font_file(const std::string &path, std::uint64_t max_memory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    throw FontError(path + ": " + std::strerror(e), e);
  }
  struct stat st {};
  FontBytes shared;
  std::string problem;
  int problem_errno = 0;
  if (::fstat(fd, &st) != 0) {
    problem_errno = errno;
    problem = std::strerror(problem_errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFontFileBytes) {
    problem = "larger than 64 MiB";
  } else if (static_cast<std::uint64_t>(st.st_size) + kGlyphRoom > max_memory) {
    ::close(fd);
    const std::uint64_t needed = static_cast<std::uint64_t>(st.st_size) + kGlyphRoom;
    throw FontError(path + ": a font file of " + mib_text(static_cast<std::uint64_t>(st.st_size)) +
                        " needs about " + mib_text(needed) + " of memory, more than the limit of " +
                        mib_text(max_memory),
                    0, needed);
  } else {
    const FileKey key{st.st_dev, st.st_ino, st.st_size,
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    const std::lock_guard<std::mutex> hold(files_mutex);
    auto &files = open_files();
    shared = files[key].lock();
    if (!shared) {
      auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(st.st_size));
      std::size_t got = 0;
      while (got < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          problem_errno = n < 0 ? errno : 0;
          problem = n < 0 ? std::strerror(problem_errno) : "the file shrank while being read";
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      if (problem.empty()) shared = bytes;
      // Files no font uses any more are forgotten.
      for (auto it = files.begin(); it != files.end();) it = it->second.expired() ? files.erase(it) : ++it;
      if (shared) files[key] = shared;
    }
  }
  ::close(fd);
  if (!problem.empty()) throw FontError(path + ": " + problem, problem_errno);
  return shared;
}

}  // namespace

struct FreeTypeFont::Handles {
  FontBytes file;  // FreeType reads the face from here (shared by the file's faces)
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Handles() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

FreeTypeFont::FreeTypeFont(const std::string &path, int pixels, int index, std::uint64_t max_memory)
    : ft_(new Handles), path_(path) {
  if (pixels < 2 || pixels > 1000) throw FontError("font size " + std::to_string(pixels) + " px: 2 to 1000");
  if (FT_Init_FreeType(&ft_->lib)) throw FontError("FreeType does not start");
  ft_->file = read_font_file(path, max_memory);
  // The glyphs kept take what the file leaves of the limit, up to their own bound.
  cache_limit_ = static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaxCacheBytes, max_memory - ft_->file->size() - kGlyphRoom / 2));
  if (index < 0 || FT_New_Memory_Face(ft_->lib, ft_->file->data(), static_cast<FT_Long>(ft_->file->size()),
                                      index, &ft_->face))
    throw FontError(path + ": not a font file FreeType can read");
  if (FT_Set_Pixel_Sizes(ft_->face, 0, static_cast<FT_UInt>(pixels))) {
    std::string sizes;
    for (int i = 0; i < ft_->face->num_fixed_sizes; ++i)
      sizes += (i ? ", " : "") + std::to_string(ft_->face->available_sizes[i].height);
    throw FontError(path + ": no " + std::to_string(pixels) + " px size" +
                    (sizes.empty() ? std::string() : " (this bitmap font has " + sizes + ")"));
  }
  const FT_Size_Metrics &m = ft_->face->size->metrics;
  ascent_ = static_cast<int>((m.ascender + 63) >> 6);
  descent_ = static_cast<int>((-m.descender + 63) >> 6);
  family_ = ft_->face->family_name ? ft_->face->family_name : "";
}

FreeTypeFont::~FreeTypeFont() = default;

const FreeTypeFont::Rendered &FreeTypeFont::render(char32_t cp) const {
  auto it = cache_.find(cp);
  if (it != cache_.end()) return it->second;
  Rendered r;
  FT_Face face = ft_->face;
  if (FT_Get_Char_Index(face, cp) &&
      !FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) &&
      (face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO || face->glyph->bitmap.width == 0)) {
    const FT_Bitmap &bm = face->glyph->bitmap;
    r.present = true;
    r.width = static_cast<int>(bm.width);
    r.height = static_cast<int>(bm.rows);
    r.left = face->glyph->bitmap_left;
    r.top = face->glyph->bitmap_top;
    r.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    r.pitch = (r.width + 7) / 8;
    r.bits.resize(static_cast<std::size_t>(r.pitch) * static_cast<std::size_t>(r.height));
    // Rows top first whatever the sign of FreeType's pitch.
    for (int y = 0; y < r.height; ++y) {
      const int src_row = bm.pitch >= 0 ? y : r.height - 1 - y;
      std::memcpy(r.bits.data() + static_cast<std::ptrdiff_t>(y) * r.pitch,
                  bm.buffer + static_cast<std::ptrdiff_t>(src_row) * std::abs(bm.pitch),
                  static_cast<std::size_t>(r.pitch));
    }
  }
  // Bounded: a text of many large glyphs starts the cache afresh rather than
  // growing without end (a view is only used until the next glyph is asked for).
  if (cache_bytes_ + r.bits.size() > cache_limit_) {
    cache_.clear();
    cache_bytes_ = 0;
  }
  cache_bytes_ += r.bits.size() + sizeof(Rendered);
  return cache_.emplace(cp, std::move(r)).first->second;
}

void FreeTypeFont::to_view(const Rendered &r, GlyphView &out) {
  out.bits = r.bits.data();
  out.width = r.width;
  out.height = r.height;
  out.left = r.left;
  out.top = r.top;
  out.advance = r.advance;
  out.pitch = r.pitch;
  out.layout = GlyphBits::Pitched;
}

bool FreeTypeFont::find(char32_t cp, GlyphView &out) const {
  const Rendered &r = render(cp);
  if (!r.present) return false;
  to_view(r, out);
  return true;
}

void FreeTypeFont::replacement(GlyphView &out) const {
  for (char32_t cp : {kReplacementChar, U'?'}) {
    const Rendered &r = render(cp);
    if (r.present) {
      to_view(r, out);
      return;
    }
  }
  // A font with neither: an empty box as wide as a third of the line.
  out = GlyphView{};
  out.advance = (ascent_ + descent_) / 3;
}

namespace {

using Config = std::unique_ptr<FcConfig, void (*)(FcConfig *)>;

// A configuration of our own, let go at the end (the library's default one stays for the process).
Config load_config() {
  Config config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
  if (!config) throw FontError("fontconfig does not start");
  return config;
}

bool is_generic(const std::string &family) {
  for (const char *g : {"monospace", "mono", "sans-serif", "sans", "serif", "system-ui", "cursive", "fantasy",
                        "emoji", "math"})
    if (strcasecmp(family.c_str(), g) == 0) return true;
  return false;
}

// The words of weight, slant and width that people type after a family
// ("DejaVu Sans Bold"), all of them fontconfig's own constants (":bold").
bool is_style_word(const std::string &w) {
  for (const char *s :
       {"thin",         "extralight", "ultralight",     "light",          "demilight", "semilight",
        "book",         "regular",    "normal",         "medium",         "demibold",  "semibold",
        "bold",         "extrabold",  "ultrabold",      "black",          "heavy",     "italic",
        "oblique",      "roman",      "ultracondensed", "extracondensed", "condensed", "semicondensed",
        "semiexpanded", "expanded",   "extraexpanded",  "ultraexpanded"})
    if (strcasecmp(w.c_str(), s) == 0) return true;
  return false;
}

struct Matched {
  FontFile file;
  bool family_matches = false;
};

// fontconfig's choice for a name or pattern, and whether its family is the one asked for.
Matched match(FcConfig *config, const std::string &name) {
  Matched m;
  FcPattern *pat = FcNameParse(reinterpret_cast<const FcChar8 *>(name.c_str()));
  if (!pat) return m;
  std::string wanted;
  FcChar8 *asked = nullptr;
  if (FcPatternGetString(pat, FC_FAMILY, 0, &asked) == FcResultMatch)
    wanted = reinterpret_cast<char *>(asked);
  FcConfigSubstitute(config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern *found = FcFontMatch(config, pat, &result);
  if (found) {
    FcChar8 *s = nullptr;
    if (FcPatternGetString(found, FC_FILE, 0, &s) == FcResultMatch) m.file.path = reinterpret_cast<char *>(s);
    int index = 0;
    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) m.file.index = index;
    // A font may list several family names (DejaVu Sans Condensed is also DejaVu Sans).
    for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &s) == FcResultMatch; ++i)
      if (strcasecmp(reinterpret_cast<char *>(s), wanted.c_str()) == 0) m.family_matches = true;
    FcPatternDestroy(found);
  }
  FcPatternDestroy(pat);
  return m;
}

}  // namespace

std::string FreeTypeFont::find_family(const std::string &name) { return find_face(name).path; }

FontFile FreeTypeFont::find_face(const std::string &name) {
  const Config config = load_config();
  FcPattern *pat = FcNameParse(reinterpret_cast<const FcChar8 *>(name.c_str()));
  if (!pat) throw FontError("'" + name + "' is not a font name fontconfig understands");
  // A generic family (monospace, sans-serif, ...) is whatever font the
  // configuration gives for it; any other name must be the match's family.
  std::string first;
  FcChar8 *given = nullptr;
  if (FcPatternGetString(pat, FC_FAMILY, 0, &given) == FcResultMatch) first = reinterpret_cast<char *>(given);
  FcPatternDestroy(pat);
  Matched m = match(config.get(), name);
  if (!m.file.path.empty() && (m.family_matches || is_generic(first))) return m.file;
  // "DejaVu Sans Bold": style words at the end of the family become
  // fontconfig's (":bold"), one more at a time, until a family is found.
  const std::size_t colon = name.find(':');
  const std::string family_part = name.substr(0, colon),
                    rest = colon == std::string::npos ? "" : name.substr(colon);
  if (family_part.find_first_of(",-\\") == std::string::npos) {
    std::string family = family_part, styles;
    for (;;) {
      const std::size_t end = family.find_last_not_of(' ');
      if (end == std::string::npos) break;
      const std::size_t space = family.find_last_of(' ', end);
      if (space == std::string::npos) break;
      std::string word = family.substr(space + 1, end - space);
      family.erase(space);
      // "Extra Light", "Semi Bold": one word to fontconfig.
      const std::size_t before = family.find_last_of(' ');
      const std::string prefix = family.substr(before == std::string::npos ? 0 : before + 1);
      for (const char *p : {"extra", "ultra", "semi", "demi"})
        if (before != std::string::npos && strcasecmp(prefix.c_str(), p) == 0 &&
            is_style_word(prefix + word)) {
          word = prefix + word;
          family.erase(before);
        }
      if (!is_style_word(word)) break;
      styles = ":" + word + styles;
      m = match(config.get(), family + rest + styles);
      if (!m.file.path.empty() && m.family_matches) return m.file;
    }
  }
  throw FontError("no font of the family '" + first + "' is installed (" +
                  (first != name && name.find('-') != std::string::npos && name.find(':') == std::string::npos
                       ? "fontconfig reads '" + name + "' as that family at a size; "
                       : "") +
                  "fc-list lists those that are)");
}

struct FontFallbacks::Set {
  struct Face {
    FontFile file;
    FcCharSet *chars = nullptr;
  };
  std::vector<Face> faces;
  ~Set() {
    for (Face &f : faces) FcCharSetDestroy(f.chars);
  }
};

FontFallbacks::FontFallbacks(const std::string &pattern) : set_(new Set) {
  const Config config = load_config();
  FcPattern *pat = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern.c_str()));
  if (!pat) return;  // no fallbacks for what fontconfig cannot read
  FcConfigSubstitute(config.get(), pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  // Not trimmed: a face whose characters the ones before it already have
  // still counts, since the font asked for may lack them.
  FcFontSet *sorted = FcFontSort(config.get(), pat, FcFalse, nullptr, &result);
  FcPatternDestroy(pat);
  if (!sorted) return;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern *f = sorted->fonts[i];
    FcChar8 *file = nullptr;
    FcCharSet *chars = nullptr;
    if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(f, FC_CHARSET, 0, &chars) != FcResultMatch)
      continue;
    Set::Face face;
    face.file.path = reinterpret_cast<char *>(file);
    int index = 0;
    if (FcPatternGetInteger(f, FC_INDEX, 0, &index) == FcResultMatch) face.file.index = index;
    face.chars = FcCharSetCopy(chars);
    set_->faces.push_back(face);
  }
  FcFontSetDestroy(sorted);
}

FontFallbacks::~FontFallbacks() = default;

std::optional<FontFile> FontFallbacks::covering(char32_t cp) const {
  for (const Set::Face &f : set_->faces)
    if (FcCharSetHasChar(f.chars, static_cast<FcChar32>(cp))) return f.file;
  return std::nullopt;
}

}  // namespace inkpanel
