// Benchmark, not a test: CPU time and peak memory of the whole conversion
// (decode, fit, dither, full-screen RAM image) of photo-sized JPEGs, and a
// PNG, for the 250 x 122 panel, with the command's defaults (fit contain,
// Floyd-Steinberg) unless a row says otherwise. Each picture is converted N
// times in a fresh process of this program; the CPU time printed is the
// median of the N conversions (and their spread, largest - smallest), the
// peak is that process's own (bench/child_usage.h: the VmHWM of its address
// space at exit), which includes the program's small base, printed on the
// first line.
//
// Beside each row, when /usr/bin/python3 has Pillow, the peer: the same
// conversion with Pillow (tools/benchutil/pillow_peer.py) in a fresh python3,
// timed the same way (median of N, CPU time of the conversion alone) and
// measured the same way (its peak includes python3 and Pillow, also printed);
// "x peer" is ours divided by the peer's.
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

#include "tools/benchutil/child_usage.h"
#include "inkpanel/imaging.h"
#include "util/out_file.h"

extern char **environ;

namespace {

namespace im = inkpanel::imaging;
namespace bench = inkpanel::bench;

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
  // Through the one writer, as every output of the project: the benchmark's
  // folder may be a shared one.
  inkpanel::files::OutFile file(path);
  file.stream().write(reinterpret_cast<const char *>(out), static_cast<long>(size));
  tjFree(out);
  file.commit();
  tjDestroy(t);
  std::printf("0\n");
  return 0;
}

// Child: converts `path` `repeat` times, prints the CPU time of each in ms.
int measure(const std::string &path, int repeat, bool reduce, im::Fit fit) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const double t0 = cpu_ms();
    im::Conversion c;
    c.fit = fit;
    im::DecodeOptions o;
    if (!reduce) o.min_scale = 1.0;
    im::RamImage image{};
    if (path != "-") {
      const im::Bitmap b = reduce ? im::load(path, c, o) : im::convert(im::decode_file(path, o), c);
      image = im::full_screen_image(b);
    }
    times.push_back(cpu_ms() - t0);
    if (image[0] == 0x5A && image[1] == 0xA5) std::puts("");  // keep the work
  }
  for (std::size_t i = 0; i < times.size(); ++i) std::printf("%s%.3f", i ? " " : "", times[i]);
  std::printf("\n");
  return 0;
}

struct Figures {
  double cpu_ms = 0;      // median of the runs
  double cpu_spread = 0;  // largest - smallest
  double peak_mib = 0;    // of the whole process
};

// Runs `program arguments...` in a fresh process, measured alone; it prints
// the CPU time of each run.
Figures run_child(const std::string &program, const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const bench::ChildUsage u = bench::run_measured(argv);
  std::vector<double> times;
  char *p = const_cast<char *>(u.out.c_str());
  for (char *end = p;; p = end) {
    const double t = std::strtod(p, &end);
    if (end == p) break;
    times.push_back(t);
  }
  if (u.status != 0 || times.empty()) {
    std::fprintf(stderr, "imaging_bench: %s %s failed\n", program.c_str(), arguments[0].c_str());
    std::exit(1);
  }
  return {bench::median(times), bench::spread(times), u.peak_mib};
}

}  // namespace

int main(int argc, char **argv) {
  if ((argc == 4 || argc == 5) &&
      (std::strcmp(argv[1], "--measure") == 0 || std::strcmp(argv[1], "--measure-full") == 0)) {
    try {
      const im::Fit fit = argc == 5 && std::strcmp(argv[4], "cover") == 0 ? im::Fit::cover : im::Fit::contain;
      return measure(argv[2], std::atoi(argv[3]), std::strcmp(argv[1], "--measure") == 0, fit);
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
  std::string why;
  const bool peer = bench::pillow_available(&why);
  Figures peer_base;
  if (peer)
    peer_base = run_child("/usr/bin/python3", {"-c", "import PIL.Image; PIL.Image.preinit(); print(0)"});
  std::printf(
      "imaging_bench: decode + fit + Floyd-Steinberg + RAM image for 250 x 122, fit contain unless\n"
      "the row says otherwise; CPU: median of %d conversions in one fresh process, and their spread\n"
      "(largest - smallest); peak: that process's own (base process: %.1f MiB)\n",
      repeat, base.peak_mib);
  if (peer)
    std::printf(
        "peer: the same conversion with Pillow, /usr/bin/python3 %s,\n"
        "timed and measured the same way (python3 with Pillow alone: %.1f MiB); x peer = ours / peer's\n",
        INKPANEL_PILLOW_PEER, peer_base.peak_mib);
  else
    std::printf("peer: not run (%s)\n", why.c_str());
  std::printf("\n%-44s %9s %9s %8s %9s %9s", "picture", "file", "CPU ms", "spread", "of 2 s", "peak MiB");
  if (peer) std::printf(" | %8s %6s %8s %6s", "peer ms", "x peer", "peer MiB", "x peer");
  std::printf("\n");
  struct Case {
    int w, h;
    bool reduce;
    bool png;
    bool cover;
  } cases[] = {{1920, 1080, true, false, false},
               {4000, 3000, true, false, false},
               {4000, 3000, true, false, true},
               {4000, 3000, false, false, false},
               {4000, 3000, true, true, false}};
  for (const Case &c : cases) {
    const std::string path = std::string(dir) + "/photo-" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                             (c.png ? ".png" : ".jpg");
    run_child(exe, {c.png ? "--make-png" : "--make", std::to_string(c.w), std::to_string(c.h), path});
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const double kib = static_cast<double>(f.tellg()) / 1024.0;
    const Figures fig =
        run_child(exe, {c.reduce ? "--measure" : "--measure-full", path, rep, c.cover ? "cover" : "contain"});
    char label[64];
    std::snprintf(label, sizeof label, "%d x %d %s%s%s", c.w, c.h, c.png ? "grey PNG" : "JPEG",
                  c.reduce ? "" : " (decoded at full size)", c.cover ? " (fit cover)" : "");
    std::printf("%-44s %5.0f KiB %9.1f %8.1f %7.2f%% %9.1f", label, kib, fig.cpu_ms, fig.cpu_spread,
                fig.cpu_ms / 20.0, fig.peak_mib);
    if (peer) {
      std::vector<std::string> args = {INKPANEL_PILLOW_PEER, path, "--repeat", rep};
      if (c.cover) args.insert(args.end(), {"--fit", "cover"});
      if (!c.reduce) args.emplace_back("--full-size");
      const Figures theirs = run_child("/usr/bin/python3", args);
      std::printf(" | %8.1f %6.2f %8.1f %6.2f", theirs.cpu_ms, fig.cpu_ms / theirs.cpu_ms, theirs.peak_mib,
                  fig.peak_mib / theirs.peak_mib);
    }
    std::printf("\n");
    std::remove(path.c_str());
  }
  rmdir(dir);
  return 0;
}
