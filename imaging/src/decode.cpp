// Reading picture files: the format from the first bytes, the size from the
// header, the limits checked before any pixel is decoded.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "internal.h"

namespace inkpanel {
namespace imaging {

using detail::fail;

const char *kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::unreadable:
      return "unreadable";
    case ErrorKind::unsupported:
      return "unsupported";
    case ErrorKind::corrupt:
      return "corrupt";
    case ErrorKind::too_large:
      return "too large";
    case ErrorKind::wrong_size:
      return "wrong size";
    case ErrorKind::write_failed:
      return "write failed";
  }
  return "?";
}

const char *format_name(Format format) {
  switch (format) {
    case Format::png:
      return "PNG";
    case Format::jpeg:
      return "JPEG";
    case Format::bmp:
      return "BMP";
    case Format::gif:
      return "GIF";
  }
  return "?";
}

Bitmap::Bitmap(int w, int h, bool white) : width(w), height(h) {
  if (w < 0 || h < 0) throw std::invalid_argument("bitmap size is negative");
  bits.assign(static_cast<std::size_t>(stride()) * static_cast<std::size_t>(h), 0);
  if (white) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) set(x, y, true);
    }
  }
}

void Bitmap::set(int x, int y, bool is_white) {
  std::uint8_t &byte = bits[static_cast<std::size_t>(y) * stride() + x / 8];
  const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
  byte = is_white ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

namespace {

bool starts_with(const std::uint8_t *data, std::size_t size, const char *magic, std::size_t n) {
  return size >= n && std::memcmp(data, magic, n) == 0;
}

std::uint32_t be32(const std::uint8_t *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

ImageInfo probe_png(const std::uint8_t *data, std::size_t size, const std::string &name) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (size < 24) fail(ErrorKind::corrupt, name, "truncated PNG: the file ends inside its header");
  if (std::memcmp(data + 12, "IHDR", 4) != 0)
    fail(ErrorKind::corrupt, name, "damaged PNG: no IHDR chunk first");
  const std::uint32_t w = be32(data + 16);
  const std::uint32_t h = be32(data + 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
    fail(ErrorKind::corrupt, name,
         "damaged PNG: impossible size " + std::to_string(w) + " x " + std::to_string(h));
  }
  return {Format::png, static_cast<int>(w), static_cast<int>(h)};
}

struct FileCloser {
  // The file is only read, and read to the end (or given up) before it is
  // closed: a failed close loses nothing.
  void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

}  // namespace

ImageInfo probe_memory(const std::uint8_t *data, std::size_t size, const std::string &name) {
  if (size == 0) fail(ErrorKind::unsupported, name, "empty file, not a picture");
  if (starts_with(data, size, "\x89PNG\r\n\x1a\n", 8)) return probe_png(data, size, name);
  if (starts_with(data, size, "\xFF\xD8\xFF", 3)) return detail::probe_jpeg(data, size, name);
  if (starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6)) {
    return detail::probe_gif(data, size, name);
  }
  if (starts_with(data, size, "BM", 2)) return detail::probe_bmp(data, size, name);
  fail(ErrorKind::unsupported, name, "not a picture in a format read here (PNG, JPEG, BMP, GIF)");
}

std::vector<std::uint8_t> detail::read_file(const std::string &path, std::uint64_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw Error(ErrorKind::unreadable, path, "cannot open " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode))
    throw Error(ErrorKind::unreadable, path, "cannot open " + path + ": it is a folder");
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    fail(ErrorKind::too_large, path,
         "file of " + std::to_string(st.st_size) + " bytes, more than the limit of " +
             std::to_string(max_bytes));
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw Error(ErrorKind::unreadable, path, "cannot open " + path + ": " + std::strerror(errno));

  // Pipes and other streams have no size: read in chunks up to the limit.
  std::vector<std::uint8_t> bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    if (n > 0) {
      if (bytes.size() + n > max_bytes) {
        fail(ErrorKind::too_large, path,
             "file longer than the limit of " + std::to_string(max_bytes) + " bytes");
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (n < sizeof chunk) break;
  }
  if (std::ferror(file.get())) {
    throw Error(ErrorKind::unreadable, path, "cannot read " + path + ": " + std::strerror(errno));
  }
  return bytes;
}

namespace {

void check_pixels(const ImageInfo &info, const std::string &name, std::uint64_t max_pixels) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
  if (pixels > max_pixels) {
    std::ostringstream text;
    text << format_name(info.format) << " header declares " << info.width << " x " << info.height << " = "
         << pixels << " pixels, more than the limit of " << max_pixels;
    fail(ErrorKind::too_large, name, text.str());
  }
}

}  // namespace

ImageInfo probe_file(const std::string &path) {
  // The header is within the first few kilobytes except for JPEG, whose
  // size sits behind any metadata: read the whole file for simplicity.
  const std::vector<std::uint8_t> bytes = detail::read_file(path, kDefaultMaxFileBytes);
  return probe_memory(bytes.data(), bytes.size(), path);
}

GreyImage decode_memory(const std::uint8_t *data, std::size_t size, const std::string &name,
                        const DecodeOptions &options) {
  if (size > options.max_file_bytes) {
    fail(ErrorKind::too_large, name,
         "file of " + std::to_string(size) + " bytes, more than the limit of " +
             std::to_string(options.max_file_bytes));
  }
  const ImageInfo info = probe_memory(data, size, name);
  check_pixels(info, name, options.max_pixels);
  switch (info.format) {
    case Format::png:
      return detail::decode_png(data, size, name, options);
    case Format::jpeg:
      return detail::decode_jpeg(data, size, name, options);
    case Format::bmp:
    case Format::gif:
      return detail::decode_bmp_gif(data, size, name, info.format);
  }
  fail(ErrorKind::unsupported, name, "unknown format");
}

GreyImage decode_file(const std::string &path, const DecodeOptions &options) {
  const std::vector<std::uint8_t> bytes = detail::read_file(path, options.max_file_bytes);
  return decode_memory(bytes.data(), bytes.size(), path, options);
}

}  // namespace imaging
}  // namespace inkpanel
