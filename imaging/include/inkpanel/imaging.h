// inkpanel imaging: pictures from files to what the 122 x 250 panel shows.
//
// decode (PNG, JPEG, BMP, GIF) -> grey -> rotate, fit and scale onto the
// canvas -> dither -> 1-bit bitmap -> controller RAM images.
//
// Every file is read and checked completely before anything is returned, so a
// caller can refuse a bad file before it touches the panel. Failures throw
// inkpanel::imaging::Error with a category and a message naming the file.
// Bad arguments (sizes, windows) throw std::invalid_argument.
//
// Host (Linux) code: it allocates and throws. It is not built for the
// firmware.
#ifndef INKPANEL_IMAGING_H
#define INKPANEL_IMAGING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inkpanel/panel_facts.h"

namespace inkpanel {
namespace imaging {

// ---- Errors ---------------------------------------------------------------

enum class ErrorKind {
  unreadable,   // missing, a folder, no permission, read error
  unsupported,  // not a picture, or a format that is not PNG, JPEG, BMP or GIF
  corrupt,      // truncated or damaged picture data
  too_large,    // the header declares more pixels (or the file more bytes) than allowed
  wrong_size,   // a picture that must have the canvas's exact size has another one
  write_failed  // an output file could not be written completely
};

// "unreadable", "unsupported", ... as used in messages and tests.
const char *kind_name(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  // `message` is the whole text, normally starting with the file's name.
  Error(ErrorKind kind, std::string path, const std::string &message, std::uint64_t memory_needed = 0,
        std::uint64_t read_limit = 0)
      : std::runtime_error(message),
        kind_(kind),
        path_(std::move(path)),
        memory_needed_(memory_needed),
        read_limit_(read_limit) {}
  ErrorKind kind() const { return kind_; }
  const std::string &path() const { return path_; }
  // For a picture refused by DecodeOptions::max_memory: the bytes its
  // decoding would need (a front end words how to allow it); else 0.
  std::uint64_t memory_needed() const { return memory_needed_; }
  // For a file or stream refused for its length before it was decoded: the
  // most bytes the limits let be read (the smaller of max_file_bytes and
  // max_memory); else 0.
  std::uint64_t read_limit() const { return read_limit_; }

 private:
  ErrorKind kind_;
  std::string path_;
  std::uint64_t memory_needed_;
  std::uint64_t read_limit_;
};

// ---- Pictures -------------------------------------------------------------

// 8-bit grey, row-major from the top left: 0 is black, 255 is white.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  GreyImage() = default;
  GreyImage(int w, int h, std::uint8_t fill = 255)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

  std::uint8_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A 1-bit picture. Rows top to bottom, each `stride()` = ceil(width / 8)
// bytes; bit 7 of byte k in a row is pixel 8k (most significant bit first).
// 1 is white, 0 is black; the unused low bits of a row's last byte are 0.
// (The same layout as a 1-bit grey PNG and as the panel's RAM.)
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;

  Bitmap() = default;
  Bitmap(int w, int h, bool white = true);

  int stride() const { return (width + 7) / 8; }
  bool white(int x, int y) const {
    return (bits[static_cast<std::size_t>(y) * stride() + x / 8] >> (7 - x % 8)) & 1u;
  }
  void set(int x, int y, bool white);
};

// ---- Decoding -------------------------------------------------------------

enum class Format { png, jpeg, bmp, gif };
const char *format_name(Format format);  // "PNG", "JPEG", ...

struct ImageInfo {
  Format format = Format::png;
  int width = 0;  // as decode_*() returns it: upright, after the orientation below
  int height = 0;
  // The Exif orientation of a JPEG (1 = as stored, 6 = stored turned a quarter
  // anticlockwise, ...; 1..8), 1 for other formats. decode_*() applies it, as
  // cameras and browsers do.
  int orientation = 1;
};

// Pictures whose header declares more pixels than this are refused before
// any pixel is decoded (ErrorKind::too_large).
constexpr std::uint64_t kDefaultMaxPixels = 50'000'000;
// Files larger than this are refused before they are read.
constexpr std::uint64_t kDefaultMaxFileBytes = 256u * 1024u * 1024u;
// Pictures whose decoding would need more memory than this are refused
// before any pixel is decoded (ErrorKind::too_large, Error::memory_needed()).
// It counts the file's bytes, the decoder's buffers and the decoded picture;
// with it a whole conversion (load()) stays below 64 MiB of resident memory,
// so a Pi Zero (512 MB) is safe from any file.
constexpr std::uint64_t kDefaultMaxMemory = 48u * 1024u * 1024u;

struct DecodeOptions {
  std::uint64_t max_pixels = kDefaultMaxPixels;
  std::uint64_t max_file_bytes = kDefaultMaxFileBytes;
  std::uint64_t max_memory = kDefaultMaxMemory;
  // The decoder may shrink the picture by any factor f >= min_scale while it
  // decodes (JPEG decodes directly at 1/2, 1/4 or 1/8 of its size, keeping
  // f >= 2 x min_scale so the fitted picture stays sharp; a PNG that is not
  // interlaced is averaged over whole k x k blocks, f = 1/k, as its rows
  // arrive). 1 keeps the full size. fit_scale() gives the value a conversion
  // needs.
  double min_scale = 1.0;
  // A FIFO named as the file (mkfifo, or a shell's <(...)) is opened without
  // blocking and waited on until a program writes to it, for at most
  // fifo_wait_s seconds (infinity: as long as it takes), then refused; a
  // descriptor handed to load_fd is read as it is. fifo_waiting, when set,
  // is called every 50 ms of the wait with the seconds waited so far: it may
  // say what is waited for, or throw to end the wait (a signal).
  double fifo_wait_s = 5;
  std::function<void(double waited_s)> fifo_waiting;
};

// Looks at the header only (no pixel is decoded): format and size. Throws
// Error for files that are missing, not pictures, or whose header is damaged.
// Does not apply the pixel limit; the file is read as decode_file() reads
// it, within the file and memory limits of `options`.
ImageInfo probe_file(const std::string &path, const DecodeOptions &options = {});
ImageInfo probe_memory(const std::uint8_t *data, std::size_t size, const std::string &name);

// Decodes the whole picture to grey (colour becomes BT.601 luma, transparency
// is laid over white; an animated GIF gives its first frame; a JPEG is turned
// upright by its Exif orientation). The header is checked against the limits
// and the memory the decoding needs first (a file is read no further than
// the memory limit allows, a BMP no further than its header says, and a
// file that does not start like a picture no further than its first
// block); then the data is decoded and checked to its end, so truncated or
// damaged files are errors (ErrorKind::corrupt), never half pictures. `name`
// is used in messages.
GreyImage decode_file(const std::string &path, const DecodeOptions &options = {});
GreyImage decode_memory(const std::uint8_t *data, std::size_t size, const std::string &name,
                        const DecodeOptions &options = {});

// ---- Geometry -------------------------------------------------------------

enum class Fit {
  contain,  // whole picture, aspect kept, white bars where it does not fill
  cover,    // canvas filled, aspect kept, the overhang cut off evenly
  stretch,  // whole picture squeezed to the canvas
  none      // at its own size, centred, white around it; a larger one cut off evenly
};
// Turn of the picture, clockwise, applied before it is fitted (the panel's
// one Rotation, inkpanel/panel_facts.h).
using ::inkpanel::Rotation;

// The canvas as the panel is viewed in the demo: 250 x 122, line 249 at the
// left, panel X 0 at the top. Turned: 122 x 250, column = panel X, row =
// panel line (the landscape canvas given a quarter turn anticlockwise).
using ::inkpanel::kLandscapeHeight;
using ::inkpanel::kLandscapeWidth;

// Area-averaging resize (a box filter: each output pixel is the mean of the
// source area it covers, partial pixels weighted). Enlarging repeats pixels.
// An equal size returns an exact copy.
GreyImage resize(const GreyImage &image, int width, int height);

// Turns clockwise by the rotation.
GreyImage rotate(const GreyImage &image, Rotation rotation);

// Rotates, then fits and scales onto a width x height canvas of `background`.
// contain centres the picture (an odd spare pixel goes right/bottom).
GreyImage fit(const GreyImage &image, int width, int height, Fit mode, Rotation rotation = Rotation::R0,
              std::uint8_t background = 255);

// The smallest scale factor (canvas pixels per source pixel) at which a
// source_width x source_height picture can be decoded and still be reduced,
// not enlarged, by fit() onto the canvas: for DecodeOptions::min_scale.
double fit_scale(int source_width, int source_height, int width, int height, Fit mode,
                 Rotation rotation = Rotation::R0);

// ---- Black and white ------------------------------------------------------

enum class Dither {
  floyd_steinberg,  // error diffusion, serpentine rows
  atkinson,         // error diffusion, 3/4 of the error, crisper and lighter
  ordered,          // 8 x 8 Bayer matrix: regular pattern, no worms
  threshold         // plain cut at the threshold
};
const char *dither_name(Dither dither);  // "floyd-steinberg", "atkinson", "ordered", "threshold"

struct DitherOptions {
  Dither method = Dither::floyd_steinberg;
  // Grey values below this become black (threshold, and the decision level of
  // the error diffusions); ordered dithering shifts its matrix by
  // threshold - 128. 0..256.
  int threshold = 128;
  bool invert = false;  // swap black and white before the decision
};

Bitmap dither(const GreyImage &image, const DitherOptions &options = {});

// ---- The whole conversion ------------------------------------------------

struct Conversion {
  int width = kLandscapeWidth;  // canvas size: 250 x 122, or 122 x 250 turned
  int height = kLandscapeHeight;
  Fit fit = Fit::contain;
  Rotation rotation = Rotation::R0;
  std::uint8_t background = 255;
  DitherOptions dither;
};

// fit() then dither().
Bitmap convert(const GreyImage &image, const Conversion &conversion);

// decode_file() with the decoder's scale set by fit_scale(), then convert().
// The pixel limit of `options` applies to the declared size.
Bitmap load(const std::string &path, const Conversion &conversion, DecodeOptions options = {});
// The same from a descriptor the caller has open (a pipe: standard input),
// named `name` in messages; read as a file is, within the same limits, so a
// stream that goes on for ever (/dev/zero) is refused once the memory limit
// is reached, having held no more than that. The descriptor is not closed.
Bitmap load_fd(int fd, const std::string &name, const Conversion &conversion, DecodeOptions options = {});

// ---- Controller RAM images ------------------------------------------------

using ::inkpanel::kBytesPerLine;  // X bytes 0..15 (inkpanel/panel_facts.h)
using ::inkpanel::kPanelLines;    // lines along the long axis
using ::inkpanel::kPanelX;        // pixels across the short axis
constexpr int kRamBytes = static_cast<int>(::inkpanel::kRamImageBytes);

// The full-screen image Dis_full_pic / EPD_Dis_Full send: 250 lines of 16
// bytes, line 249 first, bit 7 of X byte k is panel X 8k, 1 = white; the low
// six bits of X byte 15 lie past the glass and are 0.
using RamImage = std::array<std::uint8_t, kRamBytes>;

// From a 250 x 122 landscape canvas (pixel (x, y) is panel line 249 - x,
// panel X y) or a 122 x 250 turned one (pixel (x, y) is panel X x, panel line
// y). Other sizes throw Error (ErrorKind::wrong_size) with a hint.
RamImage full_screen_image(const Bitmap &canvas);

// What the panel shows for a full-screen image: the 250 x 122 landscape view.
Bitmap landscape_view(const RamImage &image);

// A panel window as Dis_part_pic takes it: panel X x_start..x_end, lines
// y_start..y_end (data for line y_end first).
struct PartWindow {
  int x_start = 0;
  int x_end = kPanelX - 1;
  int y_start = 0;
  int y_end = kPanelLines - 1;
};

// The driver sends ceil((x_end - x_start) / 8) bytes per line while the
// controller's window spans X bytes x_start / 8 .. x_end / 8; the two agree
// only when x_start is a multiple of 8 and x_end % 8 != 0. Returns an empty
// string for a window that works, else why not.
std::string part_window_problem(const PartWindow &window);

// Bytes per line the driver sends for the window.
int part_window_stride(const PartWindow &window);

// The buffer for Dis_part_pic(x_start, x_end, y_start, y_end, buffer). The
// picture is landscape: (y_end - y_start + 1) wide and (x_end - x_start + 1)
// high, its left column is line y_end, its top row panel X x_start. Each
// line holds part_window_stride() bytes, bit 7 = panel X x_start; bits past
// x_end are white on the glass and 0 past panel X 121 (as in the full-screen
// image). Throws std::invalid_argument for a bad window or size.
std::vector<std::uint8_t> part_pic_image(const Bitmap &picture, const PartWindow &window);

// The window of a 250 x 122 landscape canvas, as part_pic_image() wants it.
Bitmap crop_for_window(const Bitmap &canvas, const PartWindow &window);

// The buffer for Dis_Drawing(col8, row8, buffer, x_size, y_size): the
// picture is landscape, y_size = picture.width lines wide and x_size =
// picture.height panel pixels high; placed with its top left at landscape
// (8 * col8, 8 * row8). Lines left to right, ceil((x_size - 1) / 8) bytes
// each, bit 7 = the top row. Throws std::invalid_argument when x_size % 8 is
// 1 (the driver would send a byte too few per line) or the sizes exceed 255.
std::vector<std::uint8_t> drawing_image(const Bitmap &picture);

// The window Dis_Drawing(col8, row8, ..., x_size, y_size) writes.
PartWindow drawing_window(int col8, int row8, int x_size, int y_size);

// ---- Output ---------------------------------------------------------------

// 8-bit grey and 1-bit PNG files, written under a temporary name and renamed
// when complete. Throws Error (ErrorKind::write_failed) naming the file.
void write_png(const std::string &path, const GreyImage &image);
void write_png(const std::string &path, const Bitmap &bitmap);

// Grey 0/255 from a bitmap, each pixel enlarged to scale x scale.
GreyImage to_grey(const Bitmap &bitmap, int scale = 1);

// ---- Pixels from memory ---------------------------------------------------

// How a caller's picture lies in memory: rows top to bottom, no gaps between
// them. Named as Pillow names its modes.
enum class PixelLayout {
  Bits,  // 1 bit a pixel, MSB first, rows of ceil(width / 8) bytes, 1 = white (Pillow "1")
  L,     // grey, 0 black
  LA,    // grey and alpha
  RGB,
  RGBA,
};

// The bytes a width x height picture in `layout` takes (counted in 64 bits:
// a size_t of a 32-bit system could wrap round to a small buffer's size).
std::uint64_t pixel_bytes(int width, int height, PixelLayout layout);

// One row of `count` pixels to grey by the decoders' own rule: colour to
// BT.601 luma, transparency laid over white, a 1 bit white. No allocation.
void grey_row(const std::uint8_t *row, std::size_t count, PixelLayout layout, std::uint8_t *grey);

// A whole picture so. Throws std::invalid_argument for no pixels or a size
// that does not match the data.
GreyImage to_grey(const std::uint8_t *data, std::size_t size, int width, int height, PixelLayout layout);

// ---- Reduction by whole blocks ----------------------------------------------

// The k a decoder allowed to shrink a picture by min_scale (DecodeOptions)
// averages it over, k x k pixels a block: 1 .. 64, 1 when min_scale >= 1.
int block_factor(double min_scale);

// The mean of each block, rounded, from the sums of its pixels: `sums` holds
// ceil(width / k) x ceil(height / k) block sums of a width x height picture
// (the blocks of the last column and row may be smaller), `out` as many
// means. How the PNG decoder reduces a large picture while it reads it.
void block_means(const std::uint32_t *sums, std::size_t width, std::size_t height, std::size_t k,
                 std::uint8_t *out);

// A whole picture so: ceil(width / k) x ceil(height / k). k <= 1 gives a copy.
GreyImage reduce_blocks(const GreyImage &image, int k);

}  // namespace imaging
}  // namespace inkpanel

#endif
