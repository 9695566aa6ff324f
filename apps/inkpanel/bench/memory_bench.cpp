// Benchmark, not a test: the peak resident memory of `inkpanel show` for
// pictures made to be expensive to decode (huge but small files), each shown
// on the virtual panel by the command as a fresh process. The peak is the
// child's own (wait4's ru_maxrss of a child that exec'd the command): Linux
// carries the peak of the process that forks over into the child, so the
// pictures are made by children of this program too and the parent stays
// small.
//
//   build/host-release/apps/inkpanel/inkpanel_memory_bench [--command PATH] [-- OPTION...]
//
// --command measures another build of the command (an older one, to
// compare); options after -- go to `show` (e.g. -- --max-memory 512).
// "Figured need" is what the command says the picture's decoding needs
// (its message under a bound just above the file's size): the peak is that
// and the command's own base.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/out_file.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// A smooth picture with a little texture: large in pixels, small as a file.
struct Pattern {
  std::vector<double> across[4];
  std::vector<double> down;
  Pattern(int w, int h) : down(static_cast<std::size_t>(h)) {
    for (int c = 0; c < 4; ++c) {
      across[c].resize(static_cast<std::size_t>(w));
      for (int x = 0; x < w; ++x) across[c][static_cast<std::size_t>(x)] = std::sin(x * 0.0011 + c);
    }
    for (int y = 0; y < h; ++y) down[static_cast<std::size_t>(y)] = std::cos(y * 0.0013);
  }
  std::uint8_t operator()(int x, int y, int c) const {
    const double v =
        128 + 90 * across[c][static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)] + ((x ^ y) & 7);
    return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
  }
};

// Every file through the project's one writer (a new temporary, renamed into
// place): the benchmark's folder may be shared.
int write_file(const std::string &path, const void *data, std::size_t size) {
  try {
    inkpanel::files::OutFile out(path);
    out.stream().write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.commit();
    return 0;
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "memory_bench: %s\n", e.what());
    return 1;
  }
}

int make_jpeg(const std::string &path, int w, int h, bool cmyk, int subsampling, bool progressive) {
  const int channels = cmyk ? 4 : 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels);
  const Pattern level(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] = level(x, y, c);
  tjhandle t = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  if (tjCompress2(t, pixels.data(), w, w * channels, h, cmyk ? TJPF_CMYK : TJPF_RGB, &out, &size, subsampling,
                  80, flags) != 0) {
    std::fprintf(stderr, "memory_bench: %s\n", tjGetErrorStr2(t));
    return 1;
  }
  const int rc = write_file(path, out, size);
  tjFree(out);
  tjDestroy(t);
  return rc;
}

// RGBA, Adam7-interlaced when asked; libpng asks for every row once a pass,
// so rows are made as they are written.
void png_to_stream(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<std::ostream *>(png_get_io_ptr(png));
  if (!out->write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(n)))
    png_error(png, "write error");
}
void png_flush_stream(png_structp png) { static_cast<std::ostream *>(png_get_io_ptr(png))->flush(); }

int encode_png(std::ostream *out, int w, int h, bool rgba, bool interlaced) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 1;
  }
  png_set_write_fn(png, out, png_to_stream, png_flush_stream);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  const int channels = rgba ? 4 : 1;
  std::vector<png_byte> row(static_cast<std::size_t>(w) * channels);
  const Pattern level(w, h);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c)
          row[static_cast<std::size_t>(x) * channels + c] = c == 3 ? 255 : level(x, y, c);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 0;
}

int make_png(const std::string &path, int w, int h, bool rgba, bool interlaced) {
  try {
    inkpanel::files::OutFile out(path);
    if (encode_png(&out.stream(), w, h, rgba, interlaced) != 0) return 1;
    out.commit();
    return 0;
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "memory_bench: %s\n", e.what());
    return 1;
  }
}

void put16(std::vector<std::uint8_t> &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t> &b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// 1 bit a pixel, bottom-up, a black and white palette.
int make_bmp(const std::string &path, int w, int h) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) + 31) / 32 * 4;
  std::vector<std::uint8_t> b = {'B', 'M'};
  put32(b, 62 + stride * static_cast<std::uint32_t>(h));
  put32(b, 0);
  put32(b, 62);
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(h));
  put16(b, 1);
  put16(b, 1);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  put32(b, 0);
  put32(b, 0x00FFFFFF);
  b.resize(b.size() + static_cast<std::size_t>(stride) * h);
  const Pattern level(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (level(x, y, 0) > 128) b[62 + static_cast<std::size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8);
  return write_file(path, b.data(), b.size());
}

// A logical screen of w x h holding one picture of a single pixel: 35 bytes.
int make_gif(const std::string &path, int w, int h) {
  std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, static_cast<std::uint32_t>(w));
  put16(b, static_cast<std::uint32_t>(h));
  b.insert(b.end(), {0x00, 0x00, 0x00});              // no global colours
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0});  // a 1 x 1 picture at 0,0
  b.push_back(0x80);                                  // with 2 local colours
  b.insert(b.end(), {0, 0, 0, 255, 255, 255});
  // LZW, minimum code size 2: clear (4), pixel 0, end (5) in 3-bit codes.
  b.insert(b.end(), {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
  return write_file(path, b.data(), b.size());
}

int make(const std::string &kind, const std::string &path) {
  if (kind == "cmyk-progressive") return make_jpeg(path, 7000, 7000, true, TJSAMP_444, true);
  if (kind == "444-progressive") return make_jpeg(path, 7000, 7000, false, TJSAMP_444, true);
  if (kind == "420-progressive") return make_jpeg(path, 4000, 3000, false, TJSAMP_420, true);
  if (kind == "420-progressive-big") return make_jpeg(path, 4400, 3300, false, TJSAMP_420, true);
  if (kind == "420-baseline") return make_jpeg(path, 7000, 7000, false, TJSAMP_420, false);
  if (kind == "png-interlaced") return make_png(path, 7000, 7000, true, true);
  if (kind == "png-tall") return make_png(path, 1, 250000, false, false);
  if (kind == "bmp-1bit") return make_bmp(path, 7000, 7000);
  if (kind == "gif-screen") return make_gif(path, 7000, 7000);
  if (kind == "gif-screen-2000") return make_gif(path, 2000, 2000);
  if (kind == "bmp-1bit-3000") return make_bmp(path, 3000, 3000);
  std::fprintf(stderr, "memory_bench: unknown kind %s\n", kind.c_str());
  return 1;
}

struct Run {
  int status = -1;
  double peak_mib = 0;
  std::string message;  // the first line the command wrote on stderr
};

Run run(const std::vector<std::string> &args) {
  Run r;
  char err_template[] = "/tmp/memory_bench_err.XXXXXX";
  const int err = mkstemp(err_template);
  if (err < 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(err_template);
  std::getline(in, r.message);
  (void)close(err);
  (void)std::remove(err_template);
  return r;
}

std::string self_path() {
  char exe[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return len > 0 ? std::string(exe, static_cast<std::size_t>(len)) : std::string();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return make(argv[2], argv[3]);
  std::string command = INKPANEL_COMMAND;
  std::vector<std::string> extra;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--command") == 0 && i + 1 < argc) {
      command = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      extra.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "usage: %s [--command PATH] [-- SHOW-OPTION...]\n", argv[0]);
      return 2;
    }
  }

  char dir_template[] = "/tmp/memory_bench.XXXXXX";
  const char *made = mkdtemp(dir_template);
  if (!made) {
    std::perror("memory_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = made;
  const fs::path runtime = dir / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // The command's picture cache goes here, not into the user's own.
  (void)setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string self = self_path();

  struct Case {
    const char *label;
    const char *kind;  // made by --make; empty: `file` as it is
    const char *file;
    const char *fit;
  } cases[] = {
      {"CMYK progressive JPEG, 7000 x 7000", "cmyk-progressive", "cmyk.jpg", nullptr},
      {"4:4:4 progressive JPEG, 7000 x 7000", "444-progressive", "444.jpg", nullptr},
      {"4:2:0 progressive JPEG, 4000 x 3000", "420-progressive", "420p.jpg", nullptr},
      {"4:2:0 progressive JPEG, 4400 x 3300", "420-progressive-big", "420pb.jpg", nullptr},
      {"4:2:0 baseline JPEG, 7000 x 7000", "420-baseline", "420.jpg", nullptr},
      {"interlaced RGBA PNG, 7000 x 7000", "png-interlaced", "adam7.png", nullptr},
      {"grey PNG, 1 x 250000, --fit stretch", "png-tall", "tall.png", "stretch"},
      {"1-bit BMP, 7000 x 7000", "bmp-1bit", "mono.bmp", nullptr},
      {"1-bit BMP, 3000 x 3000", "bmp-1bit-3000", "mono3000.bmp", nullptr},
      {"GIF whose screen is 7000 x 7000", "gif-screen", "screen.gif", nullptr},
      {"GIF whose screen is 2000 x 2000", "gif-screen-2000", "screen2000.gif", nullptr},
      {"show /dev/zero", "", "/dev/zero", nullptr},
  };

  const Run base = run({command, "--backend", "virtual", "--out", (dir / "panel").string(), "clear"});
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  std::printf(
      "memory_bench: peak resident memory of `inkpanel --backend virtual show FILE` as a fresh\n"
      "process (wait4 ru_maxrss); %s\n`inkpanel clear` alone: %.1f MiB; this program's own peak\n"
      "(a child's figure cannot be below it): %.1f MiB\n\n",
      command.c_str(), base.peak_mib, static_cast<double>(own.ru_maxrss) / 1024.0);
  // An older command has no --max-memory (a usage error, 2, not a missing file, 3).
  const bool with_bound = run({command, "--backend", "virtual", "--out", (dir / "panel").string(), "show",
                               "--max-memory", "1", (dir / "none.png").string()})
                              .status == 3;
  std::printf("| File | Size | Figured need | Peak RSS | Status | Message |\n|---|---|---|---|---|---|\n");
  for (const Case &c : cases) {
    std::string path = c.file;
    if (*c.kind != '\0') {
      path = (dir / c.file).string();
      const Run m = run({self, "--make", c.kind, path});
      if (m.status != 0) {
        std::fprintf(stderr, "memory_bench: making %s failed: %s\n", c.label, m.message.c_str());
        return 1;
      }
    }
    std::string size = "-";
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      const auto bytes = fs::file_size(path);
      char t[32];
      if (bytes < 10000) {
        std::snprintf(t, sizeof t, "%ju bytes", static_cast<std::uintmax_t>(bytes));
      } else {
        std::snprintf(t, sizeof t, "%.0f KB", static_cast<double>(bytes) / 1000.0);
      }
      size = t;
    }
    std::vector<std::string> args = {command, "--backend", "virtual", "--out", (dir / "panel").string(),
                                     "show"};
    if (c.fit) args.insert(args.end(), {"--fit", c.fit});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    const Run r = run(args);
    std::string message = r.message;
    const std::string prefix = "inkpanel: " + path + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) message = message.substr(prefix.size());
    // What the decoder figures it needs, from its refusal under a bound
    // just above the file's own size (a command without --max-memory has
    // none to say); "<= N MiB" when even that bound lets it through.
    std::string figured = "-";
    std::error_code size_ec;
    const std::uintmax_t file_bytes = fs::is_regular_file(path, size_ec) ? fs::file_size(path, size_ec) : 0;
    if (with_bound && file_bytes > 0) {
      const std::string bound = std::to_string(file_bytes / (1u << 20) + 1);
      std::vector<std::string> bounded = args;
      bounded.insert(bounded.end() - 1, {"--max-memory", bound});
      const Run b = run(bounded);
      const std::size_t at = b.message.find("needs about ");
      if (at != std::string::npos) {
        figured = b.message.substr(at + 12, b.message.find(" of memory", at) - at - 12);
      } else if (b.status == 0) {
        figured = "<= " + bound + " MiB";
      }
    }
    std::printf("| %s | %s | %s | %.1f MiB | %d | %s |\n", c.label, size.c_str(), figured.c_str(), r.peak_mib,
                r.status, r.status == 0 ? "shown" : message.c_str());
    (void)std::fflush(stdout);
    if (*c.kind != '\0') fs::remove(path, ec);
  }
  fs::remove_all(dir);
  return 0;
}
