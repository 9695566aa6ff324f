// Benchmark of the virtual panel (not a test): replays the whole demo
// (stages 1 to 7, recorded on the recording board with BUSY from the model)
// and prints events per second of the model alone, the wall time of a replay
// that writes every output (frames, last picture, contact sheet, VCD, log,
// event file) against the demo's virtual duration, and peak memory.
//   vpanel_bench [out-dir]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "demo.h"
#include "sim/panel/outputs.h"
#include "tests/panel/recpanel.h"

namespace panel = inkpanel::panel;
namespace recboard = inkpanel::recboard;
namespace recpanel = inkpanel::recpanel;
namespace wire = inkpanel::wire;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char **argv) {
  const std::string out_dir =
      argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "inkpanel-vpanel-bench").string();
  const long rss_start = peak_rss_kib();

  recpanel::attach();
  demo_stages();
  const wire::Recording rec = recpanel::recording();
  const double virtual_s = recboard::board().now_us / 1e6;
  std::printf("demo: %zu events, %.3f s virtual time\n", rec.events.size(), virtual_s);

  // The model alone: replay until at least half a second has passed.
  int rounds = 0;
  std::size_t frames = 0;
  auto t0 = Clock::now();
  do {
    frames = panel::replay(rec).frames().size();
    ++rounds;
  } while (seconds_since(t0) < 0.5);
  const double model_s = seconds_since(t0) / rounds;
  std::printf("model: %.2f ms a replay (%zu frames), %.1f million events/s\n", model_s * 1e3, frames,
              rec.events.size() / model_s / 1e6);

  // Replay with every output written, best and median of 5.
  std::vector<double> walls;
  std::string summary;
  for (int i = 0; i < 5; ++i) {
    t0 = Clock::now();
    panel::Panel p = panel::replay(rec);
    panel::OutputOptions o;
    o.out_dir = out_dir;
    summary = panel::write_outputs(o, rec, p);
    walls.push_back(seconds_since(t0));
  }
  std::sort(walls.begin(), walls.end());
  std::printf(
      "replay with all outputs: best %.1f ms, median %.1f ms; wall / virtual = %.5f (goal: under 1 s wall)\n",
      walls.front() * 1e3, walls[2] * 1e3, walls[2] / virtual_s);
  std::uintmax_t bytes = 0;
  for (const auto &e : std::filesystem::directory_iterator(out_dir)) bytes += e.file_size();
  std::printf("outputs: %.1f MB in %s (trace.vcd %.1f MB)\n", bytes / 1e6, out_dir.c_str(),
              std::filesystem::file_size(std::filesystem::path(out_dir) / "trace.vcd") / 1e6);
  std::printf("peak memory: %.1f MiB (%.1f MiB at start)\n", peak_rss_kib() / 1024.0, rss_start / 1024.0);
  std::printf("%s\n", summary.c_str());
  return 0;
}
