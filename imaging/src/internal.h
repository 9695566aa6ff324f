// Shared between the decoders of the imaging library; not installed.
#ifndef INKPANEL_IMAGING_INTERNAL_H
#define INKPANEL_IMAGING_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inkpanel/imaging.h"

namespace inkpanel {
namespace imaging {
namespace detail {

// ITU-R BT.601 luma of 8-bit RGB, rounded.
inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Laid over white: full alpha keeps the value, zero alpha gives 255.
inline std::uint8_t over_white(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

[[noreturn]] inline void fail(ErrorKind kind, const std::string &name, const std::string &what) {
  throw Error(kind, name, name + ": " + what);
}

// A file's bytes, in an anonymous mapping as large as the file may be:
// only the pages read into take memory, and nothing is copied as it grows
// (a pipe has no size to reserve).
class FileBytes {
 public:
  explicit FileBytes(std::size_t capacity);  // throws std::bad_alloc
  ~FileBytes();
  FileBytes(FileBytes &&other) noexcept;
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;
  FileBytes &operator=(FileBytes &&) = delete;

  std::uint8_t *data() { return data_; }
  const std::uint8_t *data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t n) { size_ = n; }
  // Gives the memory back (the bytes are no longer needed).
  void release();

 private:
  std::uint8_t *data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The file, refused beyond options.max_file_bytes and beyond what
// options.max_memory can hold (ErrorKind::too_large). Reading stops early
// where the first bytes are no picture (probe_memory() then says so) and at
// the end a BMP's header gives.
FileBytes read_file(const std::string &path, const DecodeOptions &options);
// The same from a descriptor the caller has open (and closes), named `name`.
FileBytes read_fd(int fd, const std::string &name, const DecodeOptions &options);

// Refuses (ErrorKind::too_large, Error::memory_needed()) a decoding that
// needs more than options.max_memory bytes; `what` says what it is ("this
// progressive JPEG of 7000 x 7000").
void check_memory(const std::string &name, const std::string &what, std::uint64_t needed,
                  const DecodeOptions &options);

// "48 MiB", "2.5 MiB", "300 KiB": a memory size for messages, rounded up.
std::string memory_text(std::uint64_t bytes);

// Each decoder gets a header that probe_memory() has already read and
// checked against the limits.
GreyImage decode_png(const std::uint8_t *data, std::size_t size, const std::string &name,
                     const DecodeOptions &options);
GreyImage decode_jpeg(const std::uint8_t *data, std::size_t size, const std::string &name,
                      const DecodeOptions &options);
GreyImage decode_bmp_gif(const std::uint8_t *data, std::size_t size, const std::string &name, Format format,
                         const DecodeOptions &options);

// Where a BMP's header says the file ends (its pixel rows); 0 when the
// header is too damaged to say.
std::uint64_t bmp_declared_length(const std::uint8_t *data, std::size_t size);

// Header readers behind probe_memory().
ImageInfo probe_jpeg(const std::uint8_t *data, std::size_t size, const std::string &name);

// The factor num / denom a JPEG is decoded at, and the size that gives.
struct JpegScale {
  int num = 1, denom = 1;
  int scaled(int size) const {  // rounded up, as the decoder does
    return static_cast<int>((static_cast<long long>(size) * num + denom - 1) / denom);
  }
};
// The strongest reduction the decoder offers (1/8 .. 1) that keeps the
// decoded picture at least twice the fitted size in both directions, for a
// picture fitted at min_scale (canvas pixels per source pixel): the box filter
// then averages whole blocks of decoded pixels, and edges stay sharp. Full
// size when no reduction keeps that much.
JpegScale jpeg_decode_scale(double min_scale);
ImageInfo probe_bmp(const std::uint8_t *data, std::size_t size, const std::string &name);
ImageInfo probe_gif(const std::uint8_t *data, std::size_t size, const std::string &name);

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel

#endif
