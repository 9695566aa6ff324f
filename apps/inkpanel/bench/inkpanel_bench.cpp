// Benchmark, not a test: CPU time and peak memory of `inkpanel show` of a
// 1920 x 1080 and a 4000 x 3000 JPEG on the virtual panel, each in a fresh
// process, against one full refresh of the panel (2 s). The controller's busy
// time is virtual on this panel, so the process's CPU time is everything
// else: decoding, scaling, dithering, the session and the driver, plus the
// virtual panel's own model and output files; `clear` (no picture) shows what
// the panel's side costs alone.
//
// Every run makes a full refresh (show --full, clear).
//
//   build/host-release/apps/inkpanel/inkpanel_bench [runs]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pictures.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Sample {
  double cpu_ms = 0;
  double peak_mib = 0;
  int status = -1;
};

Sample run_once(const std::vector<std::string> &args) {
  std::vector<std::string> a = {INKPANEL_COMMAND};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  Sample s;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return s;
  int st = 0;
  struct rusage ru {};
  if (wait4(pid, &st, 0, &ru) != pid) return s;
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  s.cpu_ms =
      (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  s.peak_mib = ru.ru_maxrss / 1024.0;  // kilobytes on Linux
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("inkpanel-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{4000, 3000}}) {
    const std::string file = (work / (std::to_string(w) + "x" + std::to_string(h) + ".jpg")).string();
    inkpanel::testpics::write_jpeg(file, inkpanel::testpics::photo(w, h), 90);
    cases.push_back({nullptr, {"show", "--full", file}});
    cases.back().name = w == 1920 ? "show 1920 x 1080 JPEG" : "show 4000 x 3000 JPEG";
  }
  cases.push_back({"clear (the panel's side only)", {"clear"}});

  std::printf("inkpanel on the virtual panel, %d runs each, median; one full refresh = 2000 ms\n", runs);
  std::printf("%-32s %10s %14s %12s\n", "command", "CPU ms", "of a refresh", "peak MiB");
  for (const Case &c : cases) {
    std::vector<double> cpu, mem;
    for (int i = 0; i < runs; ++i) {
      std::vector<std::string> args = {"--backend", "virtual", "--out", (work / "panel").string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Sample s = run_once(args);
      if (s.status != 0) {
        std::fprintf(stderr, "inkpanel_bench: %s ended with %d\n", c.name, s.status);
        return 1;
      }
      cpu.push_back(s.cpu_ms);
      mem.push_back(s.peak_mib);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(mem.begin(), mem.end());
    const double m = cpu[cpu.size() / 2];
    std::printf("%-32s %10.1f %13.1f%% %12.1f\n", c.name, m, m / 2000.0 * 100.0, mem[mem.size() / 2]);
  }
  fs::remove_all(work);
  return 0;
}
