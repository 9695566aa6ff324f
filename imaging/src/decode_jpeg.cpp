// JPEG through TurboJPEG. The decoder shrinks by 1/2, 1/4 or 1/8 while it
// decodes (the inverse DCT of a reduced block), so a 12-megapixel photo for
// a 250 x 122 canvas never exists at full size; it stops at twice the
// fitted size (jpeg_decode_scale). Grey comes straight out of
// the decoder for YCbCr and grey files (the luma plane alone); CMYK files
// come out as CMYK and are reduced here. Any libjpeg warning, such as data
// that ends before its end marker, is an error: nothing half decoded is
// returned.
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <new>

#include "imaging/src/internal.h"

namespace inkpanel {
namespace imaging {
namespace detail {
namespace {

struct Handle {
  tjhandle h = tjInitDecompress();
  ~Handle() {
    if (h) tjDestroy(h);
  }
};

std::string reason(tjhandle h) {
  const char *text = tjGetErrorStr2(h);
  return text ? text : "unknown error";
}

bool says_truncated(const std::string &text) {
  return text.find("Premature end") != std::string::npos || text.find("ends early") != std::string::npos;
}

[[noreturn]] void fail_jpeg(tjhandle h, const std::string &name) {
  const std::string text = reason(h);
  if (text.find("Memory") != std::string::npos || text.find("memory") != std::string::npos) {
    throw std::bad_alloc();
  }
  fail(ErrorKind::corrupt, name, (says_truncated(text) ? "truncated JPEG: " : "damaged JPEG: ") + text);
}

std::uint32_t read16(const std::uint8_t *p, bool big) {
  return big ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t read32(const std::uint8_t *p, bool big) {
  return big ? (read16(p, true) << 16) | read16(p + 2, true)
             : (read16(p + 2, false) << 16) | read16(p, false);
}

// The orientation tag (0x0112) of IFD0 in an APP1 "Exif" segment before the
// first scan; 1 when there is none or it is out of range. Every offset is
// checked against the segment.
int exif_orientation(const std::uint8_t *data, std::size_t size) {
  std::size_t pos = 2;  // after SOI
  while (pos + 4 <= size && data[pos] == 0xFF) {
    const std::uint8_t marker = data[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    if (marker == 0xFF) {                         // fill byte
      ++pos;
      continue;
    }
    const std::size_t length = read16(data + pos + 2, true);
    if (length < 2 || pos + 2 + length > size) break;
    const std::uint8_t *seg = data + pos + 4;
    const std::size_t n = length - 2;
    if (marker == 0xE1 && n >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      const std::uint8_t *tiff = seg + 6;
      const std::size_t tn = n - 6;
      const bool big = tiff[0] == 'M' && tiff[1] == 'M';
      if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
      const std::uint32_t ifd = read32(tiff + 4, big);
      if (ifd > tn || tn - ifd < 2) return 1;
      const std::uint32_t entries = read16(tiff + ifd, big);
      for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + static_cast<std::size_t>(i) * 12;
        if (at + 12 > tn) return 1;
        if (read16(tiff + at, big) == 0x0112 && read16(tiff + at + 2, big) == 3) {
          const std::uint32_t value = read16(tiff + at + 8, big);
          return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
      }
      return 1;
    }
    pos += 2 + length;
  }
  return 1;
}

// Turns a decoded picture upright by its Exif orientation.
GreyImage orient(const GreyImage &in, int orientation) {
  if (orientation == 1) return in;
  const int w = in.width;
  const int h = in.height;
  const bool swap = orientation >= 5;
  GreyImage out(swap ? h : w, swap ? w : h);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x;
      int sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;  // mirrored left to right
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;  // half a turn
        case 4:
          sy = h - 1 - y;
          break;  // mirrored top to bottom
        case 5:
          sx = y, sy = x;
          break;  // transposed
        case 6:
          sx = y, sy = h - 1 - x;
          break;  // needs a quarter turn clockwise
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;  // transversed
        case 8:
          sx = w - 1 - y, sy = x;
          break;  // needs a quarter turn anticlockwise
        default:
          break;
      }
      out.at(x, y) = in.at(sx, sy);
    }
  }
  return out;
}

// What the frame header (SOF) and the first scan header (SOS) say about
// the decoder's memory: the components and their sampling, and whether the
// picture comes in more than one scan.
struct Frame {
  bool found = false;
  bool progressive = false;
  int components = 0;
  int h[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // libjpeg takes up to 10 components
  int v[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int first_scan_components = 0;  // 0: no scan header seen
};

Frame read_frame(const std::uint8_t *data, std::size_t size) {
  Frame f;
  std::size_t pos = 2;  // after SOI
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) break;
    const std::uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9) break;  // end of image
    const std::size_t length = read16(data + pos + 2, true);
    if (length < 2 || pos + 2 + length > size) break;
    const std::uint8_t *seg = data + pos + 4;
    const std::size_t n = length - 2;
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && n >= 6) {
      f.found = true;
      f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      f.components = seg[5];
      for (int i = 0; i < f.components && i < 10 && 6 + 3 * static_cast<std::size_t>(i) + 1 < n; ++i) {
        const std::uint8_t sampling = seg[6 + 3 * i + 1];
        f.h[i] = std::max(1, sampling >> 4);
        f.v[i] = std::max(1, sampling & 15);
      }
    } else if (marker == 0xDA) {
      if (n >= 1) f.first_scan_components = seg[0];
      break;
    }
    pos += 2 + length;
  }
  return f;
}

// Bytes the decoder needs for a w x h picture decoded at sw x sh. A
// progressive picture, or one whose first scan holds fewer components than
// the frame, keeps every DCT coefficient of the whole picture until its last
// scan (2 bytes each, 64 an 8 x 8 block, per component at its own
// sampling), whatever the reduction; otherwise it is decoded a row of blocks
// at a time. Then the rows of the reduction, the picture (CMYK first, when
// it is CMYK), its row pointers and a copy when the Exif orientation turns
// it.
std::uint64_t decoder_memory(const Frame &f, int w, int h, int sw, int sh, bool cmyk, bool turned,
                             bool *multi_scan) {
  const int components = std::clamp(f.components, 1, 10);
  int hmax = 1;
  int vmax = 1;
  for (int i = 0; i < components; ++i) {
    hmax = std::max(hmax, f.h[i]);
    vmax = std::max(vmax, f.v[i]);
  }
  *multi_scan = f.progressive || (f.first_scan_components > 0 && f.first_scan_components < f.components);
  std::uint64_t bytes = 0;
  if (*multi_scan) {
    for (int i = 0; i < components; ++i) {
      auto blocks = [](std::uint64_t size, int samp, int max) {
        const std::uint64_t unit = std::uint64_t{8} * static_cast<std::uint64_t>(max);
        const std::uint64_t b = (size * static_cast<std::uint64_t>(samp) + unit - 1) / unit;
        return (b + samp - 1) / samp * samp;  // rounded up to whole MCUs
      };
      bytes += blocks(static_cast<std::uint64_t>(w), f.h[i], hmax) *
               blocks(static_cast<std::uint64_t>(h), f.v[i], vmax) * 128;
    }
  }
  const std::uint64_t picture = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);
  // A row of MCUs of every component, three deep (context rows), and the
  // library's own tables.
  bytes += (static_cast<std::uint64_t>(w) + 64) * 16 * static_cast<std::uint64_t>(vmax) * components * 3 +
           (256u << 10);
  bytes +=
      picture * (cmyk ? 5 : 1) + (turned ? picture : 0) + static_cast<std::uint64_t>(sh) * sizeof(void *);
  return bytes;
}

}  // namespace

JpegScale jpeg_decode_scale(double min_scale) {
  // Decoding at 1/8 keeps only each block's mean; enlarging that afterwards
  // to fill the canvas blurs every edge.
  const double wanted = 2.0 * min_scale;
  int count = 0;
  const tjscalingfactor *factors = tjGetScalingFactors(&count);
  JpegScale chosen;
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    if (static_cast<double>(f.num) / f.denom + 1e-9 < wanted) continue;
    if (static_cast<long>(f.num) * chosen.denom < static_cast<long>(chosen.num) * f.denom)
      chosen = {f.num, f.denom};
  }
  return chosen;
}

ImageInfo probe_jpeg(const std::uint8_t *data, std::size_t size, const std::string &name) {
  Handle handle;
  if (!handle.h) throw std::bad_alloc();
  int w = 0;
  int h = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.h, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                          &colourspace) != 0) {
    const std::string text = reason(handle.h);
    fail(ErrorKind::corrupt, name,
         (says_truncated(text) ? "truncated JPEG: " : "damaged JPEG header: ") + text);
  }
  if (w <= 0 || h <= 0) fail(ErrorKind::corrupt, name, "damaged JPEG header: no size");
  const int orientation = exif_orientation(data, size);
  if (orientation >= 5) std::swap(w, h);
  return {Format::jpeg, w, h, orientation};
}

GreyImage decode_jpeg(const std::uint8_t *data, std::size_t size, const std::string &name,
                      const DecodeOptions &options) {
  Handle handle;
  if (!handle.h) throw std::bad_alloc();
  const auto length = static_cast<unsigned long>(size);
  int w = 0;
  int h = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.h, data, length, &w, &h, &subsampling, &colourspace) != 0) {
    fail_jpeg(handle.h, name);
  }

  const JpegScale chosen = jpeg_decode_scale(options.min_scale);
  const int sw = chosen.scaled(w);
  const int sh = chosen.scaled(h);
  const bool inks = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
  const int orientation = exif_orientation(data, size);

  // Refused before a pixel is decoded when the decoder would need more.
  const Frame frame = read_frame(data, size);
  bool multi_scan = false;
  const std::uint64_t needed =
      size + decoder_memory(frame, w, h, sw, sh, inks, orientation != 1, &multi_scan);
  const char *kind = frame.progressive ? "progressive " : multi_scan ? "multi-scan " : "";
  check_memory(name,
               std::string("this ") + kind + (inks ? "CMYK " : "") + "JPEG of " + std::to_string(w) + " x " +
                   std::to_string(h),
               needed, options);

  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  GreyImage image(sw, sh);
  if (inks) {
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(sw) * sh * 4);
    if (tjDecompress2(handle.h, data, length, cmyk.data(), sw, sw * 4, sh, TJPF_CMYK, flags) != 0) {
      fail_jpeg(handle.h, name);
    }
    // Adobe's CMYK JPEGs store the inks inverted: 255 is no ink.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const std::uint8_t *p = &cmyk[i * 4];
      const unsigned k = p[3];
      image.pixels[i] = luma(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
    }
  } else if (tjDecompress2(handle.h, data, length, image.pixels.data(), sw, sw, sh, TJPF_GRAY, flags) != 0) {
    fail_jpeg(handle.h, name);
  }
  return orient(image, orientation);
}

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel
