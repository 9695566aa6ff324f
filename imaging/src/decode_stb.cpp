// BMP and GIF through stb_image. stb_image reads past the end of its input
// as zeros instead of failing, so the structure is checked here first: a BMP
// must hold all the rows its header promises, a GIF's blocks must all be
// complete up to its trailer (or the end of a whole block).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#include <stb/stb_image.h>

#include <cstring>
#include <memory>
#include <new>

#include "imaging/src/internal.h"

namespace inkpanel {
namespace imaging {
namespace detail {
namespace {

std::uint32_t le16(const std::uint8_t *p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const std::uint8_t *p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

struct BmpHeader {
  std::uint32_t offset = 0;
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top-down
  std::uint32_t bpp = 0;
  std::uint32_t compression = 0;
};

BmpHeader read_bmp_header(const std::uint8_t *data, std::size_t size, const std::string &name) {
  if (size < 26) fail(ErrorKind::corrupt, name, "truncated BMP: the file ends inside its header");
  BmpHeader h;
  h.offset = le32(data + 10);
  h.header_size = le32(data + 14);
  if (h.header_size == 12) {
    h.width = le16(data + 18);
    h.height = le16(data + 20);
    h.bpp = le16(data + 24);
  } else if (h.header_size == 40 || h.header_size == 56 || h.header_size == 108 || h.header_size == 124) {
    if (size < 34) fail(ErrorKind::corrupt, name, "truncated BMP: the file ends inside its header");
    h.width = static_cast<std::int32_t>(le32(data + 18));
    h.height = static_cast<std::int32_t>(le32(data + 22));
    h.bpp = le16(data + 28);
    h.compression = le32(data + 30);
  } else {
    fail(ErrorKind::unsupported, name,
         "BMP with an unknown header (" + std::to_string(h.header_size) + " bytes)");
  }
  if (h.width <= 0 || h.height == 0 || h.width > (1 << 24) || h.height > (1 << 24) || h.height < -(1 << 24)) {
    fail(ErrorKind::corrupt, name,
         "damaged BMP: impossible size " + std::to_string(h.width) + " x " + std::to_string(h.height));
  }
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    fail(ErrorKind::unsupported, name,
         "BMP with " + std::to_string(h.bpp) + " bits a pixel is not supported");
  }
  if (h.compression == 1 || h.compression == 2)
    fail(ErrorKind::unsupported, name, "run-length BMP is not supported");
  if (h.compression >= 4) fail(ErrorKind::unsupported, name, "BMP holding JPEG or PNG data is not supported");
  return h;
}

// Walks the blocks of a GIF without decoding its LZW data. Returns the
// number of complete pictures; fails on a block cut off.
int check_gif_blocks(const std::uint8_t *data, std::size_t size, const std::string &name) {
  auto truncated = [&]() { fail(ErrorKind::corrupt, name, "truncated GIF: the file ends inside a block"); };
  std::size_t pos = 13;  // signature and logical screen
  if (size < pos) truncated();
  if (data[10] & 0x80) pos += 3u << ((data[10] & 7) + 1);
  auto skip_sub_blocks = [&]() {
    for (;;) {
      if (pos >= size) truncated();
      const std::uint8_t n = data[pos++];
      if (n == 0) return;
      pos += n;
      if (pos > size) truncated();
    }
  };
  int pictures = 0;
  for (;;) {
    if (pos > size) truncated();
    if (pos == size) {
      // No trailer, but nothing cut off either: accepted when a picture was seen.
      if (pictures == 0) truncated();
      return pictures;
    }
    const std::uint8_t block = data[pos++];
    if (block == 0x3B) return pictures;
    if (block == 0x21) {  // extension: label, sub-blocks
      if (pos >= size) truncated();
      ++pos;
      skip_sub_blocks();
    } else if (block == 0x2C) {  // picture: descriptor, colour table, code size, data
      if (size - pos < 9) truncated();
      const std::uint8_t flags = data[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
      if (pos >= size) truncated();
      ++pos;  // LZW minimum code size
      skip_sub_blocks();
      ++pictures;
    } else {
      fail(ErrorKind::corrupt, name, "damaged GIF: unknown block type " + std::to_string(block));
    }
  }
}

struct StbFree {
  void operator()(stbi_uc *p) const { stbi_image_free(p); }
};

}  // namespace

std::uint64_t bmp_declared_length(const std::uint8_t *data, std::size_t size) {
  try {
    const BmpHeader h = read_bmp_header(data, size, "");
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bpp + 31) / 32 * 4;
    return h.offset + stride * static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
  } catch (const Error &) {
    return 0;
  }
}

ImageInfo probe_bmp(const std::uint8_t *data, std::size_t size, const std::string &name) {
  const BmpHeader h = read_bmp_header(data, size, name);
  return {Format::bmp, static_cast<int>(h.width), static_cast<int>(h.height < 0 ? -h.height : h.height)};
}

ImageInfo probe_gif(const std::uint8_t *data, std::size_t size, const std::string &name) {
  if (size < 13) fail(ErrorKind::corrupt, name, "truncated GIF: the file ends inside its header");
  const int w = static_cast<int>(le16(data + 6));
  const int h = static_cast<int>(le16(data + 8));
  if (w == 0 || h == 0) fail(ErrorKind::corrupt, name, "damaged GIF: size 0");
  return {Format::gif, w, h};
}

GreyImage decode_bmp_gif(const std::uint8_t *data, std::size_t size, const std::string &name, Format format,
                         const DecodeOptions &options) {
  std::uint64_t pixels = 0;
  std::uint64_t needed = size;
  if (format == Format::bmp) {
    const BmpHeader h = read_bmp_header(data, size, name);
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bpp + 31) / 32 * 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
    pixels = static_cast<std::uint64_t>(h.width) * rows;
    // stb_image's RGBA picture, then ours in grey.
    needed += pixels * 5;
    check_memory(name, "this BMP of " + std::to_string(h.width) + " x " + std::to_string(rows),
                 needed + 65536, options);
    if (h.offset > size || (size - h.offset) / stride < rows) {
      fail(ErrorKind::corrupt, name, "truncated BMP: the file is shorter than its rows");
    }
  } else {
    // stb_image keeps the whole logical screen three times (the picture,
    // its background and which pixels were drawn: 4 + 4 + 1 bytes a
    // pixel), whatever the size of the pictures on it; then ours in grey.
    const ImageInfo info = probe_gif(data, size, name);
    pixels = static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
    needed += pixels * 10;
    check_memory(
        name, "this GIF with a screen of " + std::to_string(info.width) + " x " + std::to_string(info.height),
        needed + 65536, options);
    check_gif_blocks(data, size, name);
  }
  if (size > 0x7FFFFFFFu) fail(ErrorKind::too_large, name, "file too long for the decoder");

  int w = 0;
  int h = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, StbFree> rgba(
      stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4));
  if (!rgba) {
    const char *why = stbi_failure_reason();
    const std::string text = why ? why : "unknown error";
    if (text == "outofmem") throw std::bad_alloc();
    fail(ErrorKind::corrupt, name, std::string("damaged ") + format_name(format) + ": " + text);
  }
  GreyImage image(w, h);
  const stbi_uc *p = rgba.get();
  for (std::size_t i = 0; i < image.pixels.size(); ++i, p += 4) {
    image.pixels[i] = over_white(luma(p[0], p[1], p[2]), p[3]);
  }
  return image;
}

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel
