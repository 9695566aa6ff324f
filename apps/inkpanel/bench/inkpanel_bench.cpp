// Benchmark, not a test: CPU time and peak memory of `inkpanel show --full`
// of 1920 x 1080 and 4000 x 3000 JPEGs on the virtual panel (a colour photo
// with grain, 4:2:0, and a smooth grey picture at each size), and of
// `clear` (no picture: what the panel's side costs alone), against one full
// refresh of the panel (2 s).
//
// Each run is a fresh process of the command, measured alone
// (bench/child_usage.h): CPU time from wait4, peak memory from the VmHWM of
// the command's own address space as it exits; not ru_maxrss, which would
// carry this benchmark's own peak into the child. The controller's busy time
// is virtual on this panel, so the CPU time is everything else: decoding,
// scaling, dithering, the session and the driver, plus the virtual panel's
// own model and output files.
//
// Beside each row, its peer when /usr/bin/python3 has Pillow: a fresh
// python3 running tools/benchutil/pillow_peer.py on the same picture (the
// same conversion, to the controller's RAM image, without a panel), measured
// the same way; for `clear`, python3 importing Pillow and nothing else.
// "x peer" is the command's figure divided by the peer's.
//
//   build/host-release/apps/inkpanel/inkpanel_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/benchutil/child_usage.h"
#include "apps/inkpanel/tests/pictures.h"

namespace fs = std::filesystem;
namespace bench = inkpanel::bench;

namespace {

struct Figures {
  double cpu_ms = 0, cpu_spread = 0, peak_mib = 0;
};

// The median of `runs` runs; false when a run failed.
bool measure(const std::vector<std::string> &argv, int runs, Figures &f) {
  std::vector<double> cpu, peak;
  for (int i = 0; i < runs; ++i) {
    const bench::ChildUsage u = bench::run_measured(argv);
    if (u.status != 0) {
      std::fprintf(stderr, "inkpanel_bench: %s ended with %d\n", argv[0].c_str(), u.status);
      return false;
    }
    cpu.push_back(u.cpu_ms);
    peak.push_back(u.peak_mib);
  }
  f.cpu_ms = bench::median(cpu);
  f.cpu_spread = bench::spread(cpu);
  f.peak_mib = bench::median(peak);
  return true;
}

void print_peak(double mib) {
  if (mib < 0)
    std::printf(" %9s", "n/a");
  else
    std::printf(" %9.1f", mib);
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("inkpanel-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> peer;  // arguments of pillow_peer.py
  };
  std::vector<Case> cases;
  // Two kinds of picture at each size: a colour photo as a camera writes it
  // (4:2:0, the sensor's grain: every block has detail, three components to
  // decode and convert) and a smooth grey one (one component, gradients that
  // leave most coefficients zero: the decoder's easy case).
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{4000, 3000}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string colour = (work / (size + "-colour.jpg")).string();
    inkpanel::testpics::write_jpeg_rgb(colour, inkpanel::testpics::colour_photo(w, h), w, h, 90);
    cases.push_back({"show " + size + " colour photo", {"show", "--full", colour}, {colour}});
    const std::string grey = (work / (size + "-grey.jpg")).string();
    inkpanel::testpics::write_jpeg(grey, inkpanel::testpics::photo(w, h), 90);
    cases.push_back({"show " + size + " smooth grey", {"show", "--full", grey}, {grey}});
  }
  cases.push_back({"clear (the panel's side alone)", {"clear"}, {"--check"}});

  std::string why;
  const bool peer = bench::pillow_available(&why);
  std::printf(
      "inkpanel on the virtual panel, median of %d runs, each in a fresh process measured alone\n"
      "(CPU from wait4, peak = VmHWM of the command's own address space at exit);\n"
      "one full refresh = 2000 ms\n",
      runs);
  if (peer)
    std::printf(
        "peer: /usr/bin/python3 %s on the same picture (Pillow: decode, contain, Floyd-Steinberg,\n"
        "RAM image; no panel), for clear: python3 importing Pillow alone; x peer = ours / peer's\n",
        INKPANEL_PILLOW_PEER);
  else
    std::printf("peer: not run (%s)\n", why.c_str());
  std::printf("\n%-32s %9s %8s %8s %9s", "command", "CPU ms", "spread", "of 2 s", "peak MiB");
  if (peer) std::printf(" | %9s %7s %9s %7s", "peer CPU", "x peer", "peer MiB", "x peer");
  std::printf("\n");
  for (const Case &c : cases) {
    std::vector<std::string> argv_cmd = {INKPANEL_COMMAND, "--backend", "virtual", "--out",
                                         (work / "panel").string()};
    argv_cmd.insert(argv_cmd.end(), c.args.begin(), c.args.end());
    Figures ours;
    if (!measure(argv_cmd, runs, ours)) return 1;
    std::printf("%-32s %9.1f %8.1f %7.1f%%", c.name.c_str(), ours.cpu_ms, ours.cpu_spread,
                ours.cpu_ms / 2000.0 * 100.0);
    print_peak(ours.peak_mib);
    if (peer) {
      std::vector<std::string> argv_peer = {"/usr/bin/python3", INKPANEL_PILLOW_PEER};
      argv_peer.insert(argv_peer.end(), c.peer.begin(), c.peer.end());
      Figures theirs;
      if (!measure(argv_peer, runs, theirs)) return 1;
      std::printf(" | %9.1f %7.2f", theirs.cpu_ms, ours.cpu_ms / theirs.cpu_ms);
      print_peak(theirs.peak_mib);
      if (ours.peak_mib > 0 && theirs.peak_mib > 0)
        std::printf(" %7.2f", ours.peak_mib / theirs.peak_mib);
      else
        std::printf(" %7s", "n/a");
    }
    std::printf("\n");
  }
  fs::remove_all(work);
  return 0;
}
