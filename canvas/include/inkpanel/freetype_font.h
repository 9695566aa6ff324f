// A FreeType-backed font for the canvas (Linux builds): any font file
// FreeType opens (TrueType, OpenType, OpenType bitmap, PCF, BDF), rendered in
// FreeType's monochrome mode at a pixel size, as a GlyphSource beside the
// bitmap fonts. Glyphs are rendered once and kept (up to 32 MiB of them); a
// GlyphView it hands out is valid until the next glyph is asked for. Families are found
// through fontconfig. Ordinary C++ (heap, exceptions): not for the firmware.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inkpanel/font.h"

namespace inkpanel {

// What FreeTypeFont and the fontconfig look-ups throw: a family that is not
// installed, a file that cannot be read or is no font, a size a bitmap font
// lacks. what() names the file or family; sys_errno() is the errno of the
// system call that failed (ENOENT, EACCES, ...), 0 when none did.
class FontError : public std::runtime_error {
 public:
  // `memory_needed`: for a file refused by the memory limit it was opened
  // with, the bytes it would take (a front end words how to allow it).
  explicit FontError(const std::string &what, int sys_errno = 0, std::uint64_t memory_needed = 0)
      : std::runtime_error(what), sys_errno_(sys_errno), memory_needed_(memory_needed) {}
  int sys_errno() const { return sys_errno_; }
  std::uint64_t memory_needed() const { return memory_needed_; }

 private:
  int sys_errno_;
  std::uint64_t memory_needed_;
};

// A font file and the face in it (a .ttc collection holds several).
struct FontFile {
  std::string path;
  int index = 0;
};

// Font files larger than this are refused whatever the memory limit (the
// largest CJK fonts are ~20 MB).
constexpr std::uint64_t kMaxFontFileBytes = 64u << 20;

class FreeTypeFont final : public GlyphSource {
 public:
  // Opens face `index` of a font file at `pixels` (2..1000). Throws FontError
  // naming the file. The file is read whole and held, and rendered glyphs are
  // kept beside it: both within `max_memory` bytes (a file that does not leave
  // 1 MiB of it for the glyphs is refused before it is read, with
  // FontError::memory_needed()).
  FreeTypeFont(const std::string &path, int pixels, int index = 0,
               std::uint64_t max_memory = kMaxFontFileBytes + (32u << 20));
  ~FreeTypeFont();
  FreeTypeFont(const FreeTypeFont &) = delete;
  FreeTypeFont &operator=(const FreeTypeFont &) = delete;

  // The file fontconfig picks for a family name or pattern ("DejaVu Sans",
  // "DejaVu Sans:bold"). Throws FontError when fontconfig has no font whose
  // family is the one asked for (fontconfig would otherwise offer any font).
  // The style words people type after a family work as fontconfig's own
  // (":bold"): "DejaVu Sans Bold", "DejaVu Sans Bold Oblique", "Terminus Bold".
  static std::string find_family(const std::string &name);
  // The same, with the face's index in the file.
  static FontFile find_face(const std::string &name);

  int ascent() const override { return ascent_; }
  int descent() const override { return descent_; }
  bool find(char32_t cp, GlyphView &out) const override;
  void replacement(GlyphView &out) const override;

  const std::string &family() const { return family_; }
  const std::string &path() const { return path_; }

 private:
  struct Rendered {
    bool present = false;
    int width = 0, height = 0, left = 0, top = 0, advance = 0, pitch = 0;
    std::vector<std::uint8_t> bits;
  };
  const Rendered &render(char32_t cp) const;
  static void to_view(const Rendered &r, GlyphView &out);

  struct Handles;
  std::unique_ptr<Handles> ft_;
  std::string path_, family_;
  int ascent_ = 0, descent_ = 0;
  static constexpr std::size_t kMaxCacheBytes = 32u << 20;
  std::size_t cache_limit_ = kMaxCacheBytes;  // what the memory limit leaves of that
  mutable std::map<char32_t, Rendered> cache_;
  mutable std::size_t cache_bytes_ = 0;
};

// The installed fonts fontconfig offers in place of a family or pattern
// (FcFontSort: the family's own faces first, then the fonts most like it),
// each with the characters it has: where to take a code point a font lacks.
class FontFallbacks {
 public:
  // Throws FontError when fontconfig does not start.
  explicit FontFallbacks(const std::string &pattern);
  ~FontFallbacks();
  FontFallbacks(const FontFallbacks &) = delete;
  FontFallbacks &operator=(const FontFallbacks &) = delete;
  // The first of them that has a glyph for cp.
  std::optional<FontFile> covering(char32_t cp) const;

 private:
  struct Set;
  std::unique_ptr<Set> set_;
};

}  // namespace inkpanel
