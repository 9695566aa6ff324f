// PNG through libpng's classic interface, from memory. libpng reports errors
// by longjmp, so the functions holding a setjmp touch only plain data: every
// buffer is allocated by the caller before and freed after.
//
// The work is bounded by the picture's size, whatever the file holds: the
// chunks other than the header, palette, transparency, data and end are
// skipped unread by the inflater (a megabyte of compressed text chunks
// inflated to gigabytes), and compressed data going on after the last row
// is refused after a few kilobytes instead of being inflated to its end.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/src/internal.h"

namespace inkpanel {
namespace imaging {
namespace detail {
namespace {

// Compressed picture data libpng may read from the start of the last row on
// (it inflates what follows the last row while it finishes that row): the
// row itself, at worst an eighth more than its bytes (literals of nine bits),
// then the end of the deflate stream (its last block's end and the checksum,
// a few bytes), with a generous allowance for odd encoders. Beyond it the
// file holds more data than its size needs, each byte of which could inflate
// to a kilobyte of work.
constexpr std::size_t kIdatAfterRows = 16u << 10;

struct Reader {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos;
  bool ended_early;
  bool out_of_memory;
  char message[256];
  // Where the chunk being read starts (the walk over the chunks as libpng
  // reads them, to tell picture data from the rest).
  std::size_t chunk_at;
  bool last_row;             // the last row is being read, or every row is in
  std::size_t idat_after;    // picture data read since then
  std::size_t idat_allowed;  // how much of it may be
  bool too_much_data;        // more of it than that
};

std::uint32_t be32(const std::uint8_t *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The bytes of IDAT data among [from, to), the chunk walk moved on past the
// chunks that end in it.
std::size_t idat_bytes(Reader &r, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  while (r.chunk_at + 8 <= r.size && r.chunk_at < to) {
    const std::uint64_t begin = r.chunk_at + 8;
    const std::uint64_t end = begin + be32(r.data + r.chunk_at);  // the data's end; the CRC follows
    if (std::memcmp(r.data + r.chunk_at + 4, "IDAT", 4) == 0) {
      const std::uint64_t lo = std::max<std::uint64_t>(from, begin);
      const std::uint64_t hi = std::min<std::uint64_t>(to, end);
      if (hi > lo) n += static_cast<std::size_t>(hi - lo);
    }
    if (end + 4 > to) break;  // the chunk goes on past this read
    r.chunk_at = static_cast<std::size_t>(end + 4);
  }
  return n;
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto *reader = static_cast<Reader *>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
  if (length > reader->size - reader->pos) {
    reader->ended_early = true;
    png_error(png, "the file ends early");
  }
  const std::size_t idat = idat_bytes(*reader, reader->pos, reader->pos + length);
  if (reader->last_row) {
    reader->idat_after += idat;
    if (reader->idat_after > reader->idat_allowed) {
      reader->too_much_data = true;
      png_error(png, "more compressed data than its size needs");
    }
  }
  std::memcpy(out, reader->data + reader->pos, length);
  reader->pos += length;
}

// Reads the header and sets up 8-bit rows: grey (one byte a pixel) for grey
// pictures without transparency, else RGBA (four). Returns the number of
// passes (1, or 7 for an interlaced picture) or 0 on error; `file_row` is a
// row's bytes as the file stores them.
int read_header(png_structp png, png_infop info, png_uint_32 *w, png_uint_32 *h, int *channels,
                std::size_t *file_row) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  *file_row = png_get_rowbytes(png, info);
  const bool plain_grey =
      png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY && !png_get_valid(png, info, PNG_INFO_tRNS);
  // Palettes and small grey depths expand, tRNS becomes alpha, 16-bit
  // samples are scaled down; anything but plain grey becomes RGBA.
  png_set_expand(png);
  png_set_scale_16(png);
  if (!plain_grey) {
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  *channels = plain_grey ? 1 : 4;
  // An interlaced picture is read pass by pass, each pass's own rows.
  const int passes =
      png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 ? PNG_INTERLACE_ADAM7_PASSES : 1;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(*w) * static_cast<std::size_t>(*channels))
    png_error(png, "unexpected row layout");
  return passes;
}

// Grey is kept as it is: its luma is itself and it has no alpha.
void to_grey(const png_byte *row, std::uint8_t *grey, std::size_t n, int channels) {
  grey_row(row, n, channels == 1 ? PixelLayout::L : PixelLayout::RGBA, grey);
}

// Where the rows of a picture read row by row go: straight to grey at full
// size (k = 1), or averaged k x k pixels at a time into an accumulator row,
// so a reduced picture never exists at full size.
struct RowSink {
  png_bytep row;        // one row as libpng gives it
  int channels;         // its bytes a pixel
  std::uint8_t *grey;   // the full-size row (k = 1)
  std::uint32_t *sums;  // ceil(w / k) block sums (k > 1)
  std::uint8_t *out;    // the picture, ceil(w / k) x ceil(h / k)
  png_uint_32 w, h, k;
};

void take_row(const RowSink &s, png_uint_32 y) {
  const png_uint_32 ow = (s.w + s.k - 1) / s.k;
  if (s.k == 1) {
    to_grey(s.row, s.out + static_cast<std::size_t>(y) * s.w, s.w, s.channels);
    return;
  }
  to_grey(s.row, s.grey, s.w, s.channels);
  for (png_uint_32 i = 0, x = 0; x < s.w; ++i) {
    std::uint32_t sum = 0;
    for (const png_uint_32 end = std::min(s.w, x + s.k); x < end; ++x) sum += s.grey[x];
    s.sums[i] += sum;
  }
  if ((y + 1) % s.k != 0 && y + 1 != s.h) return;
  // One row of blocks, `rows` high (the last one may be lower than k).
  const png_uint_32 rows = y % s.k + 1;
  block_means(s.sums, s.w, rows, s.k, s.out + static_cast<std::size_t>(y / s.k) * ow);
  std::fill(s.sums, s.sums + ow, 0u);
}

bool read_progressive(png_structp png, png_infop info, const RowSink &sink, Reader *reader) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < sink.h; ++y) {
    reader->last_row = y + 1 == sink.h;
    png_read_row(png, sink.row, nullptr);
    take_row(sink, y);
  }
  png_read_end(png, info);
  return true;
}

// An interlaced picture comes in seven passes, each a small picture of
// every 8th, 4th or 2nd pixel. Its pixels are added straight into the k x k
// blocks they fall in (a block's mean does not care about the order), or at
// k = 1 put in their place, so the full-size picture never exists either.
struct PassSink {
  png_bytep row;        // one row of a pass as libpng gives it
  int channels;         // its bytes a pixel
  std::uint8_t *grey;   // that row in grey
  std::uint32_t *sums;  // ceil(w / k) x ceil(h / k) block sums (k > 1)
  std::uint8_t *out;    // the picture, ceil(w / k) x ceil(h / k)
  png_uint_32 w, h, k;
};

bool read_passes(png_structp png, png_infop info, const PassSink &s, Reader *reader) {
  if (setjmp(png_jmpbuf(png))) return false;
  const png_uint_32 ow = (s.w + s.k - 1) / s.k;
  int last_pass = 0;  // the last pass that has pixels
  for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass)
    if (PNG_PASS_COLS(s.w, pass) != 0 && PNG_PASS_ROWS(s.h, pass) != 0) last_pass = pass;
  for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
    const png_uint_32 cols = PNG_PASS_COLS(s.w, pass);
    const png_uint_32 rows = PNG_PASS_ROWS(s.h, pass);
    if (cols == 0 || rows == 0) continue;  // libpng skips an empty pass too
    for (png_uint_32 r = 0; r < rows; ++r) {
      reader->last_row = pass == last_pass && r + 1 == rows;
      png_read_row(png, s.row, nullptr);
      to_grey(s.row, s.grey, cols, s.channels);
      const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(r, pass);
      for (png_uint_32 c = 0; c < cols; ++c) {
        const png_uint_32 x = PNG_COL_FROM_PASS_COL(c, pass);
        if (s.k == 1) {
          s.out[static_cast<std::size_t>(y) * s.w + x] = s.grey[c];
        } else {
          s.sums[static_cast<std::size_t>(y / s.k) * ow + x / s.k] += s.grey[c];
        }
      }
    }
  }
  png_read_end(png, info);
  if (s.k > 1) block_means(s.sums, s.w, s.h, s.k, s.out);
  return true;
}

struct PngReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

GreyImage decode_png(const std::uint8_t *data, std::size_t size, const std::string &name,
                     const DecodeOptions &options) {
  Reader reader{data, size, 0, false, false, {}, 8, false, 0, 0, false};
  PngReadGuard guard;
  guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (!guard.png) throw std::bad_alloc();
  guard.info = png_create_info_struct(guard.png);
  if (!guard.info) throw std::bad_alloc();
  // Our own pixel limit has been applied to the header already.
  png_set_user_limits(guard.png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  png_set_read_fn(guard.png, &reader, on_read);
  // Only what the pixels need is decoded: text, profiles, Exif and the like
  // are skipped (their CRCs still checked), not inflated.
  png_set_keep_unknown_chunks(guard.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

  png_uint_32 w = 0;
  png_uint_32 h = 0;
  auto damaged = [&]() -> Error {
    if (reader.ended_early)
      return Error(ErrorKind::corrupt, name, name + ": truncated PNG: the file ends early");
    if (reader.too_much_data)
      return Error(ErrorKind::corrupt, name,
                   name + ": damaged PNG: more compressed data than its " + std::to_string(w) + " x " +
                       std::to_string(h) + " pixels need (refused before inflating the rest)");
    return Error(ErrorKind::corrupt, name, name + ": damaged PNG: " + reader.message);
  };

  int channels = 4;
  std::size_t file_row = 0;
  const int passes = read_header(guard.png, guard.info, &w, &h, &channels, &file_row);
  if (passes == 0) throw damaged();
  // The last row with its filter byte, inflated from at most an eighth more.
  reader.idat_allowed = file_row + 1 + (file_row + 1) / 8 + 64 + kIdatAfterRows;

  // The strongest whole-pixel reduction the caller allows.
  const auto k = static_cast<png_uint_32>(block_factor(options.min_scale));
  const std::uint64_t ow = (w + k - 1) / k;
  const std::uint64_t oh = (h + k - 1) / k;
  const bool interlaced = passes != 1;
  // The file, the picture, the block sums (a row of them, or all of them for
  // an interlaced picture), our rows, and libpng's: two rows of up to 8 bytes
  // a pixel (16-bit RGBA) and the inflater's window.
  const std::uint64_t sums = k > 1 ? (interlaced ? ow * oh : ow) * 4 : 0;
  const std::uint64_t needed = size + ow * oh + sums + std::uint64_t{w} * (channels + 1 + 16) + (256u << 10);
  check_memory(name,
               std::string("this ") + (interlaced ? "interlaced " : "") + "PNG of " + std::to_string(w) +
                   " x " + std::to_string(h) + (k > 1 ? " at 1/" + std::to_string(k) : ""),
               needed, options);

  GreyImage image(static_cast<int>(ow), static_cast<int>(oh));
  std::vector<png_byte> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(channels));
  if (interlaced) {
    std::vector<std::uint8_t> grey(w);
    std::vector<std::uint32_t> block_sums(k > 1 ? image.pixels.size() : 0, 0);
    const PassSink sink{row.data(), channels, grey.data(), block_sums.data(), image.pixels.data(), w, h, k};
    if (!read_passes(guard.png, guard.info, sink, &reader)) throw damaged();
    return image;
  }
  std::vector<std::uint8_t> grey(k > 1 ? w : 0);
  std::vector<std::uint32_t> row_sums(k > 1 ? static_cast<std::size_t>(image.width) : 0, 0);
  const RowSink sink{row.data(), channels, grey.data(), row_sums.data(), image.pixels.data(), w, h, k};
  if (!read_progressive(guard.png, guard.info, sink, &reader)) throw damaged();
  return image;
}

}  // namespace detail
}  // namespace imaging
}  // namespace inkpanel
