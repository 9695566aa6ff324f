/*
 * Turns grey pictures into encoded picture files held as byte vectors, and provides the test
 * picture and the disk helpers that go with them. The plain PNG goes through the imaging library's
 * own writer and a temporary folder; JPEGs and interlaced PNGs come from TurboJPEG and libpng;
 * BMP, GIF and the bare headers are laid out byte by byte with the put16, put32 and put32be
 * helpers. The functions keep no state between calls except on disk, where scratch() empties the
 * folder it names. Encoder errors surface as std::runtime_error.
 */
#include "imaging/tests/fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

namespace im = inkpanel::imaging;

void write(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state that the write does not clear, so this one
  // check covers both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Raises no error of its own: a path that cannot be opened gives an empty vector.
Bytes read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string scratch(const std::string &name) {
  // The process id too: another build tree's tests may run at the same time.
  const std::string dir = ::testing::TempDir() + "imaging_" + name + "_" + std::to_string(::getpid());
  // Deletes before creating, so a second call with the same name in one process wipes what the
  // first one's user wrote there. Both paths sit inside single quotes in a shell command, so the
  // name must not contain one.
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

Bytes png(const GreyImage &image) {
  // A folder of this process's own: ctest runs the tests side by side, each
  // in a process, and another one's scratch() would empty a shared folder.
  const std::string dir = scratch("png_fixture_" + std::to_string(getpid()));
  const std::string path = dir + "/p.png";
  im::write_png(path, image);
  Bytes bytes = read(path);
  // The file has to go first, because rmdir only removes an empty folder.
  std::remove(path.c_str());
  rmdir(dir.c_str());
  return bytes;
}

Bytes jpeg(const GreyImage &image, int quality, bool colour) {
  tjhandle h = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  int rc;
  if (colour) {
    std::vector<std::uint8_t> rgb;
    for (std::uint8_t v : image.pixels) rgb.insert(rgb.end(), {v, v, v});
    rc = tjCompress2(h, rgb.data(), image.width, image.width * 3, image.height, TJPF_RGB, &out, &size,
                     TJSAMP_420, quality, 0);
  } else {
    // The pitch equals the width, so the rows of image.pixels must follow each other without
    // padding.
    rc = tjCompress2(h, image.pixels.data(), image.width, image.width, image.height, TJPF_GRAY, &out, &size,
                     TJSAMP_GRAY, quality, 0);
  }
  if (rc != 0) throw std::runtime_error(tjGetErrorStr2(h));
  // TurboJPEG allocated the output itself, since it was handed a null pointer, so the bytes are
  // copied out before tjFree releases them.
  Bytes bytes(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

Bytes jpeg_progressive(const GreyImage &image, bool cmyk) {
  tjhandle h = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> pixels;
  for (std::uint8_t v : image.pixels) {
    if (cmyk) {
      // With the first three inks at 255, meaning none, the fourth carries the grey: v = 255 is
      // white paper and v = 0 is full black.
      pixels.insert(pixels.end(), {255, 255, 255, v});  // Adobe's inverted inks: only K
    } else {
      pixels.insert(pixels.end(), {v, v, v});
    }
  }
  // 4:4:4 keeps every component at full size; the memory test relies on this when it counts 256 *
  // 256 * 3 * 2 bytes of coefficients.
  const int rc = tjCompress2(h, pixels.data(), image.width, image.width * (cmyk ? 4 : 3), image.height,
                             cmyk ? TJPF_CMYK : TJPF_RGB, &out, &size, TJSAMP_444, 95, TJFLAG_PROGRESSIVE);
  if (rc != 0) throw std::runtime_error(tjGetErrorStr2(h));
  Bytes bytes(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

namespace {

// libpng calls this for each piece of output in file order; the io pointer is the vector that
// png_interlaced registered.
void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Nothing is buffered, so there is nothing to flush. It is still passed, because libpng would
// replace a null flush function with its default, which treats the io pointer as a FILE.
void flush_png(png_structp) {}

}  // namespace

Bytes png_interlaced(const GreyImage &image, PngLayout layout) {
  Bytes out;
  const int bytes_a_pixel = layout == PngLayout::rgba8 ? 4 : layout == PngLayout::grey16 ? 2 : 1;
  std::vector<png_byte> rows(image.pixels.size() * static_cast<std::size_t>(bytes_a_pixel));
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint8_t v = image.pixels[i];
    png_byte *p = &rows[i * bytes_a_pixel];
    if (layout == PngLayout::rgba8) {
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    } else {
      // For 16-bit grey, v = 200 becomes the bytes 200, 200, which is 51400 = 200 * 257. For the
      // palette layout v is an index, and entry v of the table below is the grey v.
      p[0] = v;  // 16-bit: v * 257, big-endian, which libpng scales back to v
      if (layout == PngLayout::grey16) p[1] = v;
    }
  }
  // png_write_image goes over all the rows once for each Adam7 pass, so the whole picture has to
  // be in memory with a pointer to each row.
  std::vector<png_bytep> pointers(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    pointers[static_cast<std::size_t>(y)] = &rows[static_cast<std::size_t>(y) * image.width * bytes_a_pixel];
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must come before the calls that write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write the interlaced PNG");
  }
  png_set_write_fn(png, &out, append_png, flush_png);
  const int colour = layout == PngLayout::rgba8     ? PNG_COLOR_TYPE_RGBA
                     : layout == PngLayout::palette ? PNG_COLOR_TYPE_PALETTE
                                                    : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               layout == PngLayout::grey16 ? 16 : 8, colour, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i) {
    palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i), static_cast<png_byte>(i),
                                            static_cast<png_byte>(i)};
  }
  // The palette must be set before png_write_info, which writes the chunks that precede the
  // pixels.
  if (layout == PngLayout::palette) png_set_PLTE(png, info, palette.data(), 256);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

void put16(Bytes &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Little-endian, low half first: 0x12345678 becomes 78 56 34 12.
void put32(Bytes &b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put32be(Bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes bmp_file(std::int32_t w, std::int32_t h, const Bytes &rows) {
  Bytes b = {'B', 'M'};
  // The 54 bytes are the 14-byte file header and the 40-byte info header.
  put32(b, static_cast<std::uint32_t>(54 + rows.size()));
  put32(b, 0);
  put32(b, 54);  // pixel data offset
  put32(b, 40);  // BITMAPINFOHEADER
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(h));
  put16(b, 1);   // planes
  put16(b, 24);  // bits a pixel
  put32(b, 0);   // BI_RGB
  put32(b, static_cast<std::uint32_t>(rows.size()));
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

}  // namespace

Bytes bmp(const GreyImage &image) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and gets a stride of
  // 16. The padding stays zero from the initialisation.
  const int stride = (image.width * 3 + 3) / 4 * 4;
  Bytes rows(static_cast<std::size_t>(stride) * image.height, 0);
  for (int y = 0; y < image.height; ++y) {
    // A positive height means bottom-up storage, so picture row 0 goes last.
    std::uint8_t *row = &rows[static_cast<std::size_t>(image.height - 1 - y) * stride];
    for (int x = 0; x < image.width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = image.at(x, y);
  }
  return bmp_file(image.width, image.height, rows);
}

// With no rows, the file ends after its 54 header bytes while still claiming the given size.
Bytes bmp_header(std::int32_t width, std::int32_t height) { return bmp_file(width, height, {}); }

Bytes gif(const GreyImage &image) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, static_cast<std::uint32_t>(image.width));
  put16(b, static_cast<std::uint32_t>(image.height));
  b.insert(b.end(), {0x81, 0, 0});  // global colour table of 4 entries
  for (int v : {0, 85, 170, 255}) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
  b.push_back(0x2C);
  put16(b, 0);
  put16(b, 0);
  put16(b, static_cast<std::uint32_t>(image.width));
  put16(b, static_cast<std::uint32_t>(image.height));
  b.push_back(0);  // no local table, not interlaced
  b.push_back(2);  // LZW minimum code size: codes 0..3, clear 4, end 5, 3 bits wide

  // A clear code before every two pixels keeps the code table from growing
  // past 3 bits, so each pixel is its own code.
  Bytes lzw;
  std::uint32_t acc = 0;
  int bits = 0;
  auto emit = [&](std::uint32_t code) {
    // GIF packs codes from the lowest bit up. Pixels 0 and 255 give the codes 4, 0, 3, 5, which
    // come out as the bytes 0xC4, 0x0A.
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      lzw.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (i % 2 == 0) emit(4);
    // Rounds to the nearest of 0, 85, 170 and 255: 42 gives index 0, 43 gives 1, 255 gives 3.
    emit(static_cast<std::uint32_t>((image.pixels[i] + 42) / 85));
  }
  emit(5);
  if (bits > 0) lzw.push_back(static_cast<std::uint8_t>(acc));
  // Each sub-block starts with a one-byte length, so it holds at most 255 bytes: 600 bytes split
  // into 255, 255 and 90. The zero length after the loop ends the data.
  for (std::size_t at = 0; at < lzw.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, lzw.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), lzw.begin() + static_cast<long>(at), lzw.begin() + static_cast<long>(at + n));
  }
  b.push_back(0);
  b.push_back(0x3B);
  return b;
}

Bytes gif_header(std::uint16_t width, std::uint16_t height) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, width);
  put16(b, height);
  b.insert(b.end(), {0, 0, 0});
  return b;
}

Bytes png_header(std::uint32_t width, std::uint32_t height) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes chunk = {'I', 'H', 'D', 'R'};
  put32be(chunk, width);
  put32be(chunk, height);
  chunk.insert(chunk.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  put32be(b, 13);
  b.insert(b.end(), chunk.begin(), chunk.end());
  // The checksum covers the chunk's type and data but not its length, which is why the chunk is
  // built apart. The length of 13 likewise leaves out the four type bytes.
  put32be(b, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  return b;
}

Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  Bytes b = jpeg(GreyImage(16, 16, 128));
  // Starts past the two-byte start marker; the bound keeps the writes up to i + 8 inside the
  // vector. Only the claimed size changes, so the compressed data still describes 16 x 16 pixels.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // baseline frame header: length, precision, height, width
      b[i + 5] = static_cast<std::uint8_t>(height >> 8);
      b[i + 6] = static_cast<std::uint8_t>(height);
      b[i + 7] = static_cast<std::uint8_t>(width >> 8);
      b[i + 8] = static_cast<std::uint8_t>(width);
      return b;
    }
  }
  throw std::runtime_error("no frame header in the JPEG");
}

GreyImage photo(int width, int height) {
  GreyImage p(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs from the top left to the bottom right corner: at 100 x 60 the last pixel has (99 +
      // 59) / 158 = 1, hence 255.
      const double ramp = 255.0 * (x + y) / (width + height - 2);
      const double dx = (x - width * 0.6) / width;
      const double dy = (y - height * 0.4) / height;
      const double blob = 90.0 * std::exp(-(dx * dx + dy * dy) * 20);
      // The blob darkens by up to 90 around 60% across and 40% down, and the sine adds a ripple of
      // 20 either way. Near the dark corner the sum can drop below 0, so it is clamped before the
      // cast to a byte.
      p.at(x, y) = static_cast<std::uint8_t>(std::clamp(ramp - blob + 20 * std::sin(x * 0.05), 0.0, 255.0));
    }
  }
  return p;
}

}  // namespace fixtures
