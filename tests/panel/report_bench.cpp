// Benchmark, not a test: how long report.html takes to write and how large
// it is, for an event file (the demo's, an hour of the clock):
//   report_bench events.txt [out.html]
// Replays the file as inkpanel-vpanel does (frames kept as the sessions
// keep them), then builds and writes the page five times and prints the
// median, the size and what the page holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/panel/outputs.h"
#include "sim/panel/panel.h"
#include "sim/panel/report.h"
#include "sim/wire/wire.h"

namespace panel = inkpanel::panel;

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: report_bench events.txt [out.html]\n");
    return 1;
  }
  try {
    const std::string out = argc > 2 ? argv[2] : "report-bench.html";
    const inkpanel::wire::Recording r = inkpanel::wire::read_file(argv[1]);
    panel::Panel p({}, r.header.busy_stuck);
    p.keep_frames(panel::kFramesKeptEachEnd, panel::kFramesKeptEachEnd);
    for (const auto &e : r.events) p.feed(e);
    p.finish(r.events.empty() ? 0 : r.events.back().t_us);
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      panel::write_report(out, r, p, nullptr);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const std::string page = panel::report_html(r, p, nullptr);
    std::printf("%s: %zu events, %zu frames, %.1f s virtual\n", argv[1], r.events.size(), p.frame_count(),
                (r.events.empty() ? 0 : r.events.back().t_us) / 1e6);
    std::printf("report.html %zu bytes (%.2f MB), written in %.1f ms (median of 5; %.1f..%.1f)\n",
                page.size(), page.size() / 1e6, ms[2], ms.front(), ms.back());
    std::printf("  full pictures %zu, small pictures %zu (every %zu), bursts %zu, frame rows %zu\n",
                p.frames().size(), p.history().thumbnails().size(), p.history().thumbnail_step(),
                p.history().bursts().size(), p.history().frames().size());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "report_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
