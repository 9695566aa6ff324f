// Reading picture files: the format from the first bytes, the size from the
// header, the limits checked before any pixel is decoded. And the rules the
// decoders share with pictures a caller has in memory: pixels to grey, and
// the reduction by whole blocks.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "imaging/src/internal.h"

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
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler
  // that warns about unhandled cases can point out a newly added kind.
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
  // stride() reads the width member, which the initializer list has already set. The zero fill
  // makes a black picture and also clears the unused bits at the end of each row.
  bits.assign(static_cast<std::size_t>(stride()) * static_cast<std::size_t>(h), 0);
  if (white) {
    for (int y = 0; y < h; ++y) {
      // Pixels are set one by one, not by filling whole bytes with 0xFF, because the padding bits
      // must stay 0. At width 122 a row takes 16 bytes, and the low six bits of the last one are
      // left clear.
      for (int x = 0; x < w; ++x) set(x, y, true);
    }
  }
}

void Bitmap::set(int x, int y, bool is_white) {
  std::uint8_t &byte = bits[static_cast<std::size_t>(y) * stride() + x / 8];
  // The leftmost pixel is the highest bit: x = 10 lies in byte 1 of its row with mask 0x80 >> 2 =
  // 0x20. Coordinates are not checked, so the caller must keep them inside the picture.
  const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
  byte = is_white ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

namespace {

bool starts_with(const std::uint8_t *data, std::size_t size, const char *magic, std::size_t n) {
  // The length is tested first, so memcmp never reads past the end of a short input.
  return size >= n && std::memcmp(data, magic, n) == 0;
}

std::uint32_t be32(const std::uint8_t *p) {
  // Each byte is widened to 32 unsigned bits before it is shifted, since a byte of 0x80 or more
  // shifted by 24 would not fit a signed int. The bytes 00 00 01 2C give 300.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

ImageInfo probe_png(const std::uint8_t *data, std::size_t size, const std::string &name) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (size < 24) fail(ErrorKind::corrupt, name, "truncated PNG: the file ends inside its header");
  if (std::memcmp(data + 12, "IHDR", 4) != 0)
    fail(ErrorKind::corrupt, name, "damaged PNG: no IHDR chunk first");
  // The 8-byte signature, 4-byte chunk length and 4-byte type put the width at offset 16 and the
  // height at 20, which is why 24 bytes were required above.
  const std::uint32_t w = be32(data + 16);
  const std::uint32_t h = be32(data + 20);
  // The upper bound is PNG's own, 2^31 - 1. It also keeps the casts to int below from turning
  // negative.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
    fail(ErrorKind::corrupt, name,
         "damaged PNG: impossible size " + std::to_string(w) + " x " + std::to_string(h));
  }
  return {Format::png, static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

ImageInfo probe_memory(const std::uint8_t *data, std::size_t size, const std::string &name) {
  if (size == 0) fail(ErrorKind::unsupported, name, "empty file, not a picture");
  if (starts_with(data, size, "\x89PNG\r\n\x1a\n", 8)) return probe_png(data, size, name);
  if (starts_with(data, size, "\xFF\xD8\xFF", 3)) return detail::probe_jpeg(data, size, name);
  if (starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6)) {
    return detail::probe_gif(data, size, name);
  }
  if (starts_with(data, size, "BM", 2)) return detail::probe_bmp(data, size, name);
  // No return follows, so this function relies on fail() throwing.
  fail(ErrorKind::unsupported, name, "not a picture in a format read here (PNG, JPEG, BMP, GIF)");
}

detail::FileBytes::FileBytes(std::size_t capacity) : capacity_(capacity) {
  // mmap refuses a length of zero, so an empty buffer maps nothing.
  if (capacity == 0) return;
  // An anonymous private mapping takes physical pages only as they are written. read_fd() can
  // therefore ask for room up to the whole limit for a stream of unknown length, and a short
  // stream still costs little. The pages start out as zeros.
  void *p =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t *>(p);
}

detail::FileBytes::FileBytes(FileBytes &&other) noexcept
    : data_(other.data_), capacity_(other.capacity_), size_(other.size_) {
  // The source is emptied so that its destructor does not unmap the pages that now belong to this
  // object.
  other.data_ = nullptr;
  other.capacity_ = other.size_ = 0;
}

void detail::FileBytes::release() {
  // The length to unmap is the capacity that was mapped, not the count of bytes read. Clearing the
  // members afterwards makes a second call do nothing.
  if (data_ != nullptr) (void)::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = size_ = 0;
}

detail::FileBytes::~FileBytes() { release(); }

std::string detail::memory_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Amounts are rounded up in each branch, so the text never understates a need: 1536 bytes become
  // "2 KiB".
  if (bytes < kMiB) return std::to_string((bytes + 1023) / 1024) + " KiB";
  if (bytes % kMiB == 0 || bytes >= 100 * kMiB) return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
  // One byte over 1.5 MiB gives 16 tenths, "1.6 MiB". Values of 100 MiB and more have returned
  // already, so the multiplication by 10 cannot overflow here.
  const std::uint64_t tenths = (bytes * 10 + kMiB - 1) / kMiB;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

void detail::check_memory(const std::string &name, const std::string &what, std::uint64_t needed,
                          const DecodeOptions &options) {
  // A need equal to the limit is still allowed. The Error below is built directly so that it
  // carries the byte count for memory_needed().
  if (needed <= options.max_memory) return;
  throw Error(ErrorKind::too_large, name,
              name + ": decoding " + what + " needs about " + memory_text(needed) +
                  " of memory, more than the limit of " + memory_text(options.max_memory),
              needed);
}

namespace {

// True while the first n bytes may still begin one of the formats read here.
bool could_be_picture(const std::uint8_t *data, std::size_t n) {
  // These signatures must match those in probe_memory(). A format added only there would be given
  // up by read_fd() within its first block.
  static const char *const kMagic[] = {"\x89PNG\r\n\x1a\n", "\xFF\xD8\xFF", "GIF87a", "GIF89a", "BM"};
  for (const char *m : kMagic) {
    const std::size_t len = std::strlen(m);
    // Only the bytes present are compared, so a lone "G" may still become a GIF, and zero bytes
    // match everything.
    if (std::memcmp(data, m, std::min(n, len)) == 0) return true;
  }
  return false;
}

// Closes the descriptor on every way out of read_file(), including exceptions thrown by the FIFO
// callback. read_fd() leaves its descriptor open, as it may belong to the caller.
struct FdCloser {
  int fd;
  // The file is only read: a failed close loses nothing.
  ~FdCloser() { (void)::close(fd); }
};

}  // namespace

namespace {

// Waits until a program has opened the FIFO open as fd for writing (and
// written, or closed it again), within options.fifo_wait_s.
void wait_for_writer(int fd, const std::string &path, const DecodeOptions &options) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (;;) {
    // Linux reports neither POLLIN nor POLLHUP on a FIFO no writer has
    // opened yet: the wait goes on until one does.
    pollfd p{fd, POLLIN, 0};
    // The 50 ms timeout sets the pace of the callback. An interrupted poll is not an error: it
    // falls through to the callback and the time check, so a signal can be acted on at once.
    const int n = ::poll(&p, 1, 50);
    if (n < 0 && errno != EINTR)
      throw Error(ErrorKind::unreadable, path, "cannot read " + path + ": " + std::strerror(errno));
    // Any event ends the wait. If the writer closed without writing, the next read returns 0 and
    // the input counts as empty.
    if (n > 0) return;
    const double waited = std::chrono::duration<double>(clock::now() - start).count();
    if (options.fifo_waiting) options.fifo_waiting(waited);
    // Written as a negation so that a NaN limit ends the wait, while infinity keeps it going. The
    // test follows a poll, so even a limit of 0 gives a writer one slice of time.
    if (!(waited < options.fifo_wait_s)) {
      std::ostringstream text;
      text << path << " is a FIFO that no program wrote to within " << options.fifo_wait_s << " s";
      throw Error(ErrorKind::unreadable, path, text.str());
    }
  }
}

}  // namespace

detail::FileBytes detail::read_file(const std::string &path, const DecodeOptions &options) {
  // O_NONBLOCK: a FIFO must not hold us in open() until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw Error(ErrorKind::unreadable, path, "cannot open " + path + ": " + std::strerror(errno));
  const FdCloser closer{fd};
  struct stat st {};
  // A failed fstat is passed over here because read_fd() repeats the call and reports it.
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) wait_for_writer(fd, path, options);
  // The reads wait for data as they did, once a writer is there.
  const int flags = ::fcntl(fd, F_GETFL);
  // With O_NONBLOCK left on, a read from a FIFO whose writer is merely slow would fail with
  // EAGAIN, and read_fd() would report the file as unreadable.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw Error(ErrorKind::unreadable, path, "cannot read " + path + ": " + std::strerror(errno));
  return read_fd(fd, path, options);
}

detail::FileBytes detail::read_fd(int fd, const std::string &path, const DecodeOptions &options) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw Error(ErrorKind::unreadable, path, "cannot open " + path + ": " + std::strerror(errno));
  // Opening a folder read-only succeeds on Linux, so it has to be recognised here to get a clear
  // message.
  if (S_ISDIR(st.st_mode))
    throw Error(ErrorKind::unreadable, path, "cannot open " + path + ": it is a folder");
  const bool regular = S_ISREG(st.st_mode);
  const auto file_size = static_cast<std::uint64_t>(regular ? st.st_size : 0);
  // Everything the file may be, and one byte more to see a stream go on.
  const std::uint64_t limit = std::min(options.max_file_bytes, options.max_memory);
  if (regular && file_size > options.max_file_bytes) {
    throw Error(ErrorKind::too_large, path,
                path + ": file of " + std::to_string(file_size) + " bytes, more than the limit of " +
                    std::to_string(options.max_file_bytes),
                0, limit);
  }
  // The length is passed as memory_needed() too, since holding the file takes at least that much.
  auto too_long_to_hold = [&](std::uint64_t length) {
    throw Error(ErrorKind::too_large, path,
                path + ": file of " + std::to_string(length) + " bytes, more than the memory limit of " +
                    memory_text(options.max_memory) + " can hold while it is decoded",
                length, limit);
  };

  const std::uint64_t room = regular ? std::min(file_size, limit) : limit;
  // Keeps room + 1 within size_t. For a stream, where room equals limit, it also keeps limit + 1
  // below from wrapping to 0.
  if (room >= std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  FileBytes bytes(static_cast<std::size_t>(room) + 1);
  std::uint64_t stop = regular ? file_size : limit + 1;  // where reading ends
  // Only a definite stop may be refused ahead of reading. For a stream, limit + 1 is just a
  // ceiling, so its refusal waits until that many bytes have arrived.
  bool definite = regular;                               // stop is the file's length
  bool known = false;                                    // the first bytes have been looked at
  std::size_t n = 0;
  // Runs in two phases: first up to 64 bytes to recognise the format, then the rest up to stop. A
  // 30-byte file meets its end in both, passing the format check once and leaving on the next
  // turn.
  for (;;) {
    // Until the format is known, the first 64 bytes alone: enough to tell it
    // and a BMP's length.
    std::uint64_t end = std::min<std::uint64_t>(stop, bytes.capacity());
    if (!known) end = std::min<std::uint64_t>(end, 64);
    if (n >= end) {
      if (known) break;
      known = true;
      if (!could_be_picture(bytes.data(), n)) break;  // probe_memory() says what it is not
      // With an empty regular file n is 0 here, and this reads the spare byte, which exists and is
      // zero.
      if (bytes.data()[0] == 'B') {
        const std::uint64_t declared = bmp_declared_length(bytes.data(), n);
        // A declared length can only shorten the reading. A BMP that claims more than the file
        // holds keeps its real end, and 0 changes nothing.
        if (declared != 0 && declared < stop) {
          stop = declared;
          definite = true;
          // The first block may already reach past the declared end: with 64 bytes read and 58
          // declared, n goes back to 58.
          n = static_cast<std::size_t>(std::min<std::uint64_t>(n, stop));
        }
      }
      // Known to be too long: refused before the rest is read.
      if (definite && stop > options.max_memory && stop <= options.max_file_bytes) too_long_to_hold(stop);
      continue;
    }
    // At most 64 KiB is requested at a time. A pipe may deliver less, and the loop simply asks
    // again.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - n, 1u << 16));
    const ssize_t got = ::read(fd, bytes.data() + n, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(ErrorKind::unreadable, path, "cannot read " + path + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
    // Stops at the first bytes that fit no signature, so a slow stream need not deliver all 64
    // before it is turned down.
    if (!known && !could_be_picture(bytes.data(), n)) break;
  }
  // Possible only because the buffer has one byte more than the limit. The smaller limit picks the
  // message, and memory_needed stays 0 since the full length is unknown.
  if (n > limit) {
    if (options.max_file_bytes < options.max_memory) {
      throw Error(
          ErrorKind::too_large, path,
          path + ": file longer than the limit of " + std::to_string(options.max_file_bytes) + " bytes", 0,
          limit);
    }
    throw Error(ErrorKind::too_large, path,
                path + ": file longer than the memory limit of " + memory_text(options.max_memory) +
                    " can hold while it is decoded",
                0, limit);
  }
  bytes.set_size(n);
  return bytes;
}

namespace {

void check_pixels(const ImageInfo &info, const std::string &name, std::uint64_t max_pixels) {
  // Multiplied in 64 bits: 65536 x 65536 would overflow an int, while two sides of up to 2^31 - 1
  // fit.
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

ImageInfo probe_file(const std::string &path, const DecodeOptions &options) {
  // The header is within the first few kilobytes except for JPEG, whose
  // size sits behind any metadata: read the file as decoding would.
  const detail::FileBytes bytes = detail::read_file(path, options);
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
  // The options are handed on whole, because max_memory and min_scale have not been applied at
  // this point.
  switch (info.format) {
    case Format::png:
      return detail::decode_png(data, size, name, options);
    case Format::jpeg:
      return detail::decode_jpeg(data, size, name, options);
    case Format::bmp:
    case Format::gif:
      return detail::decode_bmp_gif(data, size, name, info.format, options);
  }
  fail(ErrorKind::unsupported, name, "unknown format");
}

GreyImage decode_file(const std::string &path, const DecodeOptions &options) {
  const detail::FileBytes bytes = detail::read_file(path, options);
  return decode_memory(bytes.data(), bytes.size(), path, options);
}

std::uint64_t pixel_bytes(int width, int height, PixelLayout layout) {
  // Negative sizes count as 0. Even four bytes for each pixel at the largest int sides stay below
  // 2^64.
  const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : 0;
  switch (layout) {
    case PixelLayout::Bits:
      // Rows are rounded up to bytes before multiplying: 10 x 3 pixels take 2 x 3 = 6 bytes, not
      // 4.
      return (w + 7) / 8 * h;
    case PixelLayout::L:
      return w * h;
    case PixelLayout::LA:
      return 2 * w * h;
    case PixelLayout::RGB:
      return 3 * w * h;
    case PixelLayout::RGBA:
      return 4 * w * h;
  }
  return 0;
}

void grey_row(const std::uint8_t *row, std::size_t count, PixelLayout layout, std::uint8_t *grey) {
  using detail::luma;
  using detail::over_white;
  switch (layout) {
    case PixelLayout::Bits:
      for (std::size_t x = 0; x < count; ++x) grey[x] = (row[x / 8] >> (7 - x % 8)) & 1u ? 255 : 0;
      return;
    case PixelLayout::L:
      std::memcpy(grey, row, count);
      return;
    case PixelLayout::LA:
      for (std::size_t i = 0; i < count; ++i) grey[i] = over_white(row[2 * i], row[2 * i + 1]);
      return;
    case PixelLayout::RGB:
      for (std::size_t i = 0; i < count; ++i) grey[i] = luma(row[3 * i], row[3 * i + 1], row[3 * i + 2]);
      return;
    case PixelLayout::RGBA:
      for (std::size_t i = 0; i < count; ++i, row += 4)
        grey[i] = over_white(luma(row[0], row[1], row[2]), row[3]);
      return;
  }
}

GreyImage to_grey(const std::uint8_t *data, std::size_t size, int width, int height, PixelLayout layout) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("the picture has no pixels");
  const std::uint64_t need = pixel_bytes(width, height, layout);
  // The size must match exactly, so surplus bytes are refused as well: they usually mean a wrong
  // size or layout.
  if (std::uint64_t{size} != need)
    throw std::invalid_argument("a " + std::to_string(width) + " x " + std::to_string(height) +
                                " picture needs " + std::to_string(need) + " bytes, not " +
                                std::to_string(size));
  GreyImage g(width, height);
  const std::size_t w = static_cast<std::size_t>(width);
  // Asking for a single row gives the row length with the padding of Bits included, 2 bytes at
  // width 10.
  const std::size_t stride = static_cast<std::size_t>(pixel_bytes(width, 1, layout));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
    grey_row(data + y * stride, w, layout, g.pixels.data() + y * w);
  return g;
}

int block_factor(double min_scale) {
  // The strongest whole-pixel reduction the caller allows; the small
  // allowance keeps 1/k itself at k.
  if (!(min_scale > 0 && min_scale < 1)) return 1;
  // The cap is applied before the cast, as a tiny min_scale gives a quotient too large for an int.
  // 0.3 gives 3.33, hence k = 3, and 1/3 is still no smaller than 0.3.
  return static_cast<int>(std::min(64.0, std::floor(1.0 / min_scale + 1e-9)));
}

void block_means(const std::uint32_t *sums, std::size_t width, std::size_t height, std::size_t k,
                 std::uint8_t *out) {
  const std::size_t ow = (width + k - 1) / k, oh = (height + k - 1) / k;
  for (std::size_t j = 0; j < oh; ++j) {
    for (std::size_t i = 0; i < ow; ++i) {
      // Block (i, j) starts inside the picture: it has at least one pixel.
      const auto n = static_cast<std::uint32_t>(std::min(k, width - i * k) * std::min(k, height - j * k));
      // Adding n / 2 rounds to the nearest value. At width 10 and k = 4 the last column is 2
      // pixels wide, so a block 4 high has n = 8, and a sum of 1004 gives 1008 / 8 = 126.
      out[j * ow + i] = static_cast<std::uint8_t>((sums[j * ow + i] + n / 2) / n);
    }
  }
}

GreyImage reduce_blocks(const GreyImage &image, int k) {
  // Also keeps zero and negative factors away from the divisions below.
  if (k <= 1) return image;
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  const std::size_t kk = static_cast<std::size_t>(k);
  GreyImage out(static_cast<int>((w + kk - 1) / kk), static_cast<int>((h + kk - 1) / kk));
  const std::size_t ow = static_cast<std::size_t>(out.width);
  // 32 bits are ample for the factors block_factor() gives: 64 x 64 white pixels add up to
  // 1,044,480.
  std::vector<std::uint32_t> sums(out.pixels.size(), 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) sums[y / kk * ow + x / kk] += image.pixels[y * w + x];
  block_means(sums.data(), w, h, kk, out.pixels.data());
  return out;
}

}  // namespace imaging
}  // namespace inkpanel
