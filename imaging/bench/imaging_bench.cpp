// Benchmark, not a test: CPU time and peak memory of the whole conversion
// (decode, fit, dither, full-screen RAM image) of photo-sized JPEGs, and a
// PNG, for the 250 x 122 panel. Each measurement runs in a fresh process of this program
// so its peak resident size is the conversion's own (plus the program's
// small base, printed on the first line). The JPEGs are made by children too:
// Linux carries the peak of the process that spawns over into the child's
// getrusage() maxrss, so the parent itself stays small.
//
//   imaging_bench [--repeat N]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "inkpanel/imaging.h"

extern char **environ;

namespace {

namespace im = inkpanel::imaging;

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A photo-like colour picture: gradients, a soft disc, fine texture and
// noise, so the JPEG has the detail (and the size) of a camera picture.
std::vector<std::uint8_t> photo_rgb(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  unsigned noise = 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w;
      const double v = static_cast<double>(y) / h;
      const double disc = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 18);
      const double texture = 18 * std::sin(x * 0.31) * std::cos(y * 0.27);
      noise = noise * 1103515245u + 12345u;
      const double n = static_cast<double>((noise >> 16) & 31) - 16;
      auto clamp = [](double c) { return static_cast<std::uint8_t>(std::clamp(c, 0.0, 255.0)); };
      std::uint8_t *p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = clamp(255 * u * 0.8 + 120 * disc + texture + n);
      p[1] = clamp(200 * (1 - v) + 60 * disc + texture + n);
      p[2] = clamp(90 + 100 * v - 80 * disc + n);
    }
  }
  return rgb;
}

// The same picture as an 8-bit grey PNG.
int make_png(int w, int h, const std::string &path) {
  const std::vector<std::uint8_t> rgb = photo_rgb(w, h);
  im::GreyImage grey(w, h);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    grey.pixels[i] =
        static_cast<std::uint8_t>((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2]) / 1000);
  }
  im::write_png(path, grey);
  std::printf("0\n");
  return 0;
}

int make_jpeg(int w, int h, const std::string &path) {
  const std::vector<std::uint8_t> rgb = photo_rgb(w, h);
  tjhandle t = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(t, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) != 0) {
    std::fprintf(stderr, "imaging_bench: %s\n", tjGetErrorStr2(t));
    std::exit(1);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(out), static_cast<long>(size));
  tjFree(out);
  tjDestroy(t);
  std::printf("0\n");
  return 0;
}

// Child: converts `path` `repeat` times, prints the fastest CPU time in ms.
int measure(const std::string &path, int repeat, bool reduce) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    const double t0 = cpu_ms();
    im::Conversion c;
    c.fit = im::Fit::cover;
    im::DecodeOptions o;
    if (!reduce) o.min_scale = 1.0;
    im::RamImage image{};
    if (path != "-") {
      const im::Bitmap b = reduce ? im::load(path, c, o) : im::convert(im::decode_file(path, o), c);
      image = im::full_screen_image(b);
    }
    best = std::min(best, cpu_ms() - t0);
    if (image[0] == 0x5A && image[1] == 0xA5) std::puts("");  // keep the work
  }
  std::printf("%.3f\n", best);
  return 0;
}

struct Figures {
  double cpu_ms;
  double peak_mib;
};

Figures run_child(const char *self, const std::vector<std::string> &arguments) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char *> args = {const_cast<char *>(self)};
  for (const std::string &a : arguments) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &actions, nullptr, args.data(), environ) != 0) {
    std::perror("imaging_bench: spawn");
    std::exit(1);
  }
  close(fds[1]);
  char buf[64] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "imaging_bench: %s %s failed\n", arguments[0].c_str(), arguments[1].c_str());
    std::exit(1);
  }
  return {std::atof(buf), usage.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && (std::strcmp(argv[1], "--measure") == 0 || std::strcmp(argv[1], "--measure-full") == 0)) {
    try {
      return measure(argv[2], std::atoi(argv[3]), std::strcmp(argv[1], "--measure") == 0);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "imaging_bench: %s\n", e.what());
      return 1;
    }
  }
  if (argc == 5 && std::strcmp(argv[1], "--make-png") == 0)
    return make_png(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "--make") == 0)
    return make_jpeg(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  int repeat = 5;
  if (argc == 3 && std::strcmp(argv[1], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[2]));

  char dir_template[] = "/tmp/imaging_bench.XXXXXX";
  const char *dir = mkdtemp(dir_template);
  if (!dir) {
    std::perror("imaging_bench: mkdtemp");
    return 1;
  }
  const char *self = "/proc/self/exe";
  char exe[4096] = {};
  const ssize_t len = readlink(self, exe, sizeof exe - 1);
  if (len <= 0) return 1;

  const std::string rep = std::to_string(repeat);
  const Figures base = run_child(exe, {"--measure", "-", "1"});
  std::printf(
      "imaging_bench: decode + fit (cover) + Floyd-Steinberg + RAM image for 250 x 122,\n"
      "best of %d runs, each picture in a fresh process (base process: %.1f MiB peak)\n\n",
      repeat, base.peak_mib);
  std::printf("%-40s %9s %12s %14s %11s\n", "picture", "file", "CPU", "of a 2 s full", "peak RSS");
  struct Case {
    int w, h;
    bool reduce;
    bool png;
  } cases[] = {{1920, 1080, true, false},
               {4000, 3000, true, false},
               {4000, 3000, false, false},
               {4000, 3000, true, true}};
  for (const Case &c : cases) {
    const std::string path = std::string(dir) + "/photo-" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                             (c.png ? ".png" : ".jpg");
    run_child(exe, {c.png ? "--make-png" : "--make", std::to_string(c.w), std::to_string(c.h), path});
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const double kib = static_cast<double>(f.tellg()) / 1024.0;
    const Figures fig = run_child(exe, {c.reduce ? "--measure" : "--measure-full", path, rep});
    char label[64];
    std::snprintf(label, sizeof label, "%d x %d %s%s", c.w, c.h, c.png ? "grey PNG" : "JPEG",
                  c.reduce ? "" : " (decoded at full size)");
    std::printf("%-40s %6.0f KiB %9.1f ms %13.2f %% %7.1f MiB\n", label, kib, fig.cpu_ms, fig.cpu_ms / 20.0,
                fig.peak_mib);
    std::remove(path.c_str());
  }
  rmdir(dir);
  return 0;
}
