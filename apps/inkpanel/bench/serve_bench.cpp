// Benchmark, not a test: what `inkpanel serve` saves an always-on panel, on
// the virtual panel (PACE 0: the panel's time is virtual, the rest is real).
//
//  1. Per minute of the cron clock (`inkpanel text --partial --at 200,106
//     HH:MM`): SPI bytes and the panel's time, without the service (each
//     invocation's own event file) and through it (the service's one event
//     file over two runs of different lengths: their difference divided by
//     the difference in minutes, so its start and end do not count), beside
//     busy + wire of a kept-up panel (power-on, partial refresh and power-off
//     BUSY times of the model, and the bytes at the SPI clock).
//  2. The round trip of that command through the service, the whole process
//     (real time, the panel's own time being virtual), against the direct
//     path; and requests per second through one service from one client.
//  3. The service's resident memory after 1,000 updates and every 10,000 up to
//     10,000 (INKPANEL_SERVE_BENCH_UPDATES=N for more).
//
//   build/host/apps/inkpanel/inkpanel_serve_bench [minutes]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "inkpanel/serve_client.h"
#include "sim/panel/panel.h"
#include "sim/wire/wire.h"

extern char **environ;

namespace fs = std::filesystem;
namespace serve = inkpanel::serve;
using clock_type = std::chrono::steady_clock;

namespace {

pid_t start(const std::vector<std::string> &args) {
  std::vector<std::string> a = {INKPANEL_COMMAND};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_for(pid_t pid) {
  int st = 0;
  if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int run(const std::vector<std::string> &args) { return wait_for(start(args)); }

std::vector<std::string> virt(const fs::path &out, std::vector<std::string> rest) {
  std::vector<std::string> a = {"--backend", "virtual", "--out", out.string()};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

std::string hhmm(int minute) {
  char t[8];
  std::snprintf(t, sizeof t, "%02d:%02d", (minute / 60) % 24, minute % 60);
  return t;
}

std::vector<std::string> clock_args(int minute) {
  return {"text", "--partial", "--at", "200,106", hhmm(minute)};
}

struct Wire {
  double bytes = 0, ms = 0;
};

// SPI bytes and the time from the first event to the last, of an event file.
Wire wire_of(const fs::path &events) {
  const inkpanel::wire::Recording r = inkpanel::wire::read_file(events.string());
  Wire w;
  for (const auto &e : r.events) w.bytes += e.kind == inkpanel::wire::Kind::Spi;
  if (!r.events.empty()) w.ms = static_cast<double>(r.events.back().t_us - r.events.front().t_us) / 1000.0;
  return w;
}

serve::Place place_in(const fs::path &out) {
  inkpanel::app::OpenOptions o;
  o.backend = inkpanel::app::Backend::Virtual;
  o.out_dir = out.string();
  return serve::place_of(o);
}

// The service on `out`, once it answers.
pid_t start_service(const fs::path &out) {
  const pid_t pid = start(virt(out, {"serve"}));
  const serve::Place place = place_in(out);
  for (int i = 0; i < 2000; ++i) {
    const int fd = serve::connect_service(place);
    if (fd >= 0) {
      ::close(fd);
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "serve_bench: the service did not start\n");
  std::exit(1);
}

void stop_service(pid_t pid) {
  kill(pid, SIGTERM);
  (void)wait_for(pid);
}

// The cron clock for `minutes` minutes through a fresh service: its event file.
Wire served_minutes(const fs::path &out, int minutes) {
  fs::remove_all(out);
  if (run(virt(out, {"clear"})) != 0) std::exit(1);
  const pid_t pid = start_service(out);
  for (int m = 0; m < minutes; ++m)
    if (run(virt(out, clock_args(m))) != 0) std::exit(1);
  stop_service(pid);
  return wire_of(out / "events.txt");
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A request of the clock's kind: a digit-sized window changed each time.
serve::Request minute_request(int i) {
  serve::Request r;
  r.verb = serve::Verb::Text;
  r.update = inkpanel::Update::Partial;
  inkpanel::Canvas c;
  for (int y = 106; y < 122; ++y)
    for (int x = 200; x < 240; ++x)
      if (((x + y + i) % 3) == 0) c.set_pixel(x, y, inkpanel::Color::Black);
  r.picture = c;
  return r;
}

// `n` updates through the service from one client; seconds taken.
double requests(const serve::Place &place, int n, int first) {
  const auto t0 = clock_type::now();
  for (int i = 0; i < n; ++i) {
    const int fd = serve::connect_service(place);
    if (fd < 0) std::exit(1);
    const serve::Answer a = serve::exchange(fd, minute_request(first + i));
    ::close(fd);
    if (a.status != 0) {
      std::fprintf(stderr, "serve_bench: %s\n", a.message.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  const int minutes = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const fs::path work = fs::temp_directory_path() / ("inkpanel-serve-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path direct = work / "direct", served = work / "served";

  // 1. Per minute, without the service: each invocation's events.
  if (run(virt(direct, {"clear"})) != 0) return 1;
  std::vector<double> d_bytes, d_ms;
  for (int m = 0; m < minutes; ++m) {
    if (run(virt(direct, clock_args(m))) != 0) return 1;
    const Wire w = wire_of(direct / "events.txt");
    if (m > 0) {  // the first minute draws all four digits
      d_bytes.push_back(w.bytes);
      d_ms.push_back(w.ms);
    }
  }
  // Through the service: two runs, the difference per minute.
  const int short_run = 1 + minutes / 4;
  const Wire a = served_minutes(served, short_run), b = served_minutes(served, minutes);
  const double s_bytes = (b.bytes - a.bytes) / (minutes - short_run),
               s_ms = (b.ms - a.ms) / (minutes - short_run);
  const inkpanel::panel::Timing t;
  const double wire_ms = s_bytes * 8.0 / 4'000'000.0 * 1000.0;
  const double kept_up = (t.power_on_us + t.partial_us + t.power_off_us) / 1000.0 + wire_ms;
  std::printf(
      "inkpanel serve on the virtual panel (SPI 4 MHz; BUSY: power-on %u ms, partial %u ms, power-off %u "
      "ms)\n\n",
      t.power_on_us / 1000, t.partial_us / 1000, t.power_off_us / 1000);
  std::printf("per minute of the cron clock (text --partial --at 200,106 HH:MM), median of %d minutes:\n",
              minutes - 1);
  std::printf("  %-40s %8.0f B %9.1f ms of the panel's time\n", "without the service (reset, restore, sleep)",
              median(d_bytes), median(d_ms));
  std::printf("  %-40s %8.0f B %9.1f ms of the panel's time\n", "through the service (kept up)", s_bytes,
              s_ms);
  std::printf("  %-40s %8s   %9.1f ms (busy %u + wire %.1f); service - kept-up = %+.1f ms\n",
              "a kept-up panel: busy + wire", "", kept_up,
              (t.power_on_us + t.partial_us + t.power_off_us) / 1000, wire_ms, s_ms - kept_up);

  // 2. Round trips, the whole process, panel time excluded (virtual).
  fs::remove_all(served);
  if (run(virt(served, {"clear"})) != 0) return 1;
  std::vector<double> direct_ms, served_ms;
  for (int i = 0; i < 30; ++i) {
    const auto t0 = clock_type::now();
    if (run(virt(direct, clock_args(100 + i))) != 0) return 1;
    direct_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
  }
  const pid_t svc = start_service(served);
  for (int i = 0; i < 30; ++i) {
    const auto t0 = clock_type::now();
    if (run(virt(served, clock_args(100 + i))) != 0) return 1;
    served_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
  }
  std::printf("\nround trip of `inkpanel text --partial ...`, whole process, real time, median of 30:\n");
  std::printf("  %-40s %9.2f ms\n", "direct (opens, restores, sleeps)", median(direct_ms));
  std::printf("  %-40s %9.2f ms\n", "through the service", median(served_ms));

  const serve::Place place = place_in(served);
  const double s1000 = requests(place, 1000, 0);
  std::printf("  %-40s %9.0f requests/s (one client, each a partial update)\n", "through one service, PACE 0",
              1000 / s1000);

  // 3. Memory: after 1,000 updates, then each 10,000 up to the number asked.
  const char *env_updates = std::getenv("INKPANEL_SERVE_BENCH_UPDATES");
  const int updates = env_updates ? std::max(10000, std::atoi(env_updates)) : 10000;
  std::printf("\nthe service's resident memory (VmRSS) after N updates:");
  int done = 1000;
  std::printf(" %d: %ld KiB", done, rss_kib(svc));
  while (done < updates) {
    const int n = std::min(10000 - done % 10000, updates - done);
    (void)requests(place, n, done);
    done += n;
    std::printf(", %d: %ld KiB", done, rss_kib(svc));
    std::fflush(stdout);
  }
  std::printf("\n");
  stop_service(svc);
  fs::remove_all(work);
  return 0;
}
