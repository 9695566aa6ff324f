// JPEG through TurboJPEG. The decoder shrinks by 1/2, 1/4 or 1/8 while it
// decodes (the inverse DCT of a reduced block), so a 12-megapixel photo for
// a 250 x 122 canvas never exists at full size. Grey comes straight out of
// the decoder for YCbCr and grey files (the luma plane alone); CMYK files
// come out as CMYK and are reduced here. Any libjpeg warning, such as data
// that ends before its end marker, is an error: nothing half decoded is
// returned.
#include <turbojpeg.h>

#include <memory>
#include <new>

#include "internal.h"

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

}  // namespace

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
  return {Format::jpeg, w, h};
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

  // The strongest reduction that still leaves at least min_scale of the
  // picture; factors come largest first.
  int count = 0;
  const tjscalingfactor *factors = tjGetScalingFactors(&count);
  tjscalingfactor chosen{1, 1};
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    if (static_cast<double>(f.num) / f.denom + 1e-9 < options.min_scale) continue;
    if (static_cast<long>(f.num) * chosen.denom < static_cast<long>(chosen.num) * f.denom) chosen = f;
  }
  const int sw = TJSCALED(w, chosen);
  const int sh = TJSCALED(h, chosen);

  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  GreyImage image(sw, sh);
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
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
  return image;
}

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel
