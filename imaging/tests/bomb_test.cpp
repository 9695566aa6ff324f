// Decompression bombs: a small PNG whose compressed data inflates to far
// more than its size needs. The decoder's work is bounded by the picture's
// size: data going on after the last row is refused before it is inflated,
// and the chunks the pixels do not need are not inflated at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/tests/fixtures.h"
#include "inkpanel/imaging.h"

namespace {

namespace im = inkpanel::imaging;
using fixtures::Bytes;
using im::ErrorKind;

void put32(Bytes &out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes &out, const char *type, const Bytes &data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// One zlib stream of `raw`, then `extra` zero bytes in the same stream.
Bytes deflated(const Bytes &raw, std::size_t extra) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("no deflate");
  Bytes out;
  unsigned char buf[1 << 16];
  auto pump = [&](const std::uint8_t *in, std::size_t n, int flush) {
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_out == 0);
  };
  pump(raw.data(), raw.size(), Z_NO_FLUSH);
  const Bytes zeros(1 << 20, 0);
  for (std::size_t left = extra; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    pump(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// The rows of a white w x h 8-bit grey picture as the file stores them (each
// with filter byte 0): in one pass, or in the seven passes of Adam7.
Bytes white_rows(std::uint32_t w, std::uint32_t h, bool interlaced) {
  Bytes raw;
  auto rows = [&](std::uint32_t cols, std::uint32_t n) {
    if (cols == 0) return;
    for (std::uint32_t y = 0; y < n; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), cols, 0xFF);
    }
  };
  if (!interlaced) {
    rows(w, h);
    return raw;
  }
  const int x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
  const int y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
  for (int p = 0; p < 7; ++p) {
    const std::uint32_t cols = w > static_cast<std::uint32_t>(x0[p]) ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
    const std::uint32_t n = h > static_cast<std::uint32_t>(y0[p]) ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
    rows(cols, n);
  }
  return raw;
}

struct Png {
  std::uint32_t w = 250, h = 122;
  bool interlaced = false;
  std::size_t extra = 0;       // zero bytes inflated after the rows
  int text_chunks = 0;         // compressed text chunks before the data
  std::size_t text_bytes = 0;  // each inflating to so many bytes
  std::size_t idat_split = 1u << 20;
};

Bytes build(const Png &p) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, p.w);
  put32(ihdr, p.h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(p.interlaced ? 1 : 0)});
  chunk(out, "IHDR", ihdr);
  if (p.text_chunks > 0) {
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, NUL, deflate
    const Bytes z = deflated(Bytes(), p.text_bytes);
    text.insert(text.end(), z.begin(), z.end());
    for (int i = 0; i < p.text_chunks; ++i) chunk(out, "zTXt", text);
  }
  const Bytes data = deflated(white_rows(p.w, p.h, p.interlaced), p.extra);
  for (std::size_t at = 0; at < data.size(); at += p.idat_split)
    chunk(out, "IDAT",
          Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + p.idat_split))));
  chunk(out, "IEND", {});
  return out;
}

im::GreyImage decode(const Bytes &b) { return im::decode_memory(b.data(), b.size(), "bomb.png"); }

TEST(Bomb, DataGoingOnAfterTheLastRowIsRefusedBeforeItIsInflated) {
  // 64 MiB of zeros after the rows: about 64 KiB of file. Before, each was
  // inflated to its end and the picture accepted (a 2 MB file took 4 s for
  // its 2 GiB).
  struct Case {
    const char *what;
    Png png;
  };
  Png plain, adam7, tiny, split;
  plain.extra = adam7.extra = tiny.extra = split.extra = 64u << 20;
  adam7.interlaced = true;
  tiny.w = tiny.h = 1;
  split.idat_split = 100;  // many small chunks: counted across them
  const Case cases[] = {
      {"rows in one pass", plain}, {"interlaced", adam7}, {"1 x 1", tiny}, {"in 100-byte chunks", split}};
  for (const Case &c : cases) {
    const Bytes file = build(c.png);
    try {
      decode(file);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const im::Error &e) {
      EXPECT_EQ(e.kind(), ErrorKind::corrupt) << c.what;
      const std::string want = "bomb.png: damaged PNG: more compressed data than its " +
                               std::to_string(c.png.w) + " x " + std::to_string(c.png.h) + " pixels need";
      EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << c.what << ": " << e.what();
    }
  }
}

TEST(Bomb, PicturesWithoutExtraDataStillDecode) {
  // The same pictures with their data ending where the rows do, and ones
  // whose data is split into one-byte chunks after the rows (the stream's
  // end may come in chunks of its own).
  Png plain, adam7, odd, bytewise;
  adam7.interlaced = true;
  odd.w = 3;
  odd.h = 7;
  odd.interlaced = true;
  bytewise.idat_split = 1;
  for (const Png &p : {plain, adam7, odd, bytewise}) {
    const im::GreyImage g = decode(build(p));
    EXPECT_EQ(g.width, static_cast<int>(p.w));
    EXPECT_EQ(g.height, static_cast<int>(p.h));
    EXPECT_EQ(g.pixels, std::vector<std::uint8_t>(static_cast<std::size_t>(p.w) * p.h, 0xFF));
  }
}

// The peak resident memory of a child that decodes `file`, in bytes, and
// whether the decoding succeeded.
std::pair<long long, bool> child_peak(const Bytes &file) {
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = decode(file).width == 250;
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) throw std::runtime_error("no child");
  return {static_cast<long long>(ru.ru_maxrss) * 1024, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

long long own_resident() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<long long>(ru.ru_maxrss) * 1024;
}

TEST(Bomb, CompressedTextChunksAreNotInflated) {
  // 40 text chunks of 8 KB each inflating to 7.9 MB: before, libpng kept
  // all 316 MB of text (200 of them took 1.8 GB and 8 s). The pixels do not
  // need them; the picture decodes as it would without them.
  Png p;
  p.text_chunks = 40;
  p.text_bytes = 7'900'000;
  const Bytes file = build(p);
  ASSERT_LT(file.size(), 1u << 20);
  // In a child first, so this process's own peak is not the bomb's.
  const auto [peak, ok] = child_peak(file);
  EXPECT_TRUE(ok);
  EXPECT_LT(peak, own_resident() + (64ll << 20)) << "the child's peak: " << (peak >> 20) << " MiB";
  EXPECT_EQ(decode(file).pixels, decode(build(Png{})).pixels);
}

}  // namespace
