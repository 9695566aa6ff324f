// Benchmark, not a test (no pass or fail on a figure): `inkpanel serve
// --mqtt` on virtual panels with PACE 0 (the panel's own time is nil), a
// real Mosquitto on 127.0.0.1. Prints the time from publishing a request to
// its answer (sent once the picture is shown), median and 99th percentile,
// for 1 panel and for 50 at once; one service's memory and CPU per update;
// the broker's memory with 50 panels on it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/inkpanel/tests/mqtt_support.h"

using namespace inkpanel::mqtt_support;
using bench_clock = std::chrono::steady_clock;

namespace {

// A field of /proc/PID/status in KiB (VmRSS, VmHWM).
long status_kib(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon is part of the match, so a field whose name merely starts the same way is passed
  // over. stol skips the blanks before the number and stops at the unit after it.
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  // Reached when the process has no readable status file or the field is absent, so -1 is not a
  // size.
  return -1;
}

// User + system CPU of a process in seconds.
double cpu_s(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field of stat is the program's name in parentheses, which may itself hold spaces or
  // parentheses. Cutting after the last ')' and its space leaves text that starts at field 3,
  // which is why the loop below counts from 3.
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  // Both counters are in clock ticks: with 100 ticks a second, 250 ticks give 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Takes its own copy of the samples because it sorts them.
void print_latency(const char *what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  const double median = ms[ms.size() / 2];
  // For 400 samples the index is 396, the 397th smallest; the min keeps the index inside the
  // vector.
  const double p99 =
      ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * 0.99))];
  std::printf("%-44s median %7.2f ms   p99 %7.2f ms   (%zu requests)\n", what, median, p99, ms.size());
}

}  // namespace

TEST(MqttBench, Figures) {
  const fs::path d = scratch();
  Broker b(d);
  ASSERT_GT(b.pid, 0);
  Peer p(b);
  // Subscribed before any service starts or request goes out, so that no answer is published
  // before this peer listens for it.
  p.subscribe("bench/answers/#");
  p.subscribe("test/answers");
  p.subscribe("inkpanel/+/state");
  std::vector<std::string> pictures;
  for (int k = 0; k < 20; ++k) pictures.push_back(png_bytes(d, bar(k), "bar" + std::to_string(k) + ".png"));

  // One panel: requests one after the other.
  {
    Service one(d, b, "solo");
    ASSERT_TRUE(one.online(p, "solo"));
    std::vector<double> ms;
    // Sent before the first RSS and CPU readings, which keeps the service's first updates out of
    // the per-update figures.
    for (int i = 0; i < 20; ++i) p.ask("inkpanel/solo/show", pictures[static_cast<std::size_t>(i % 20)]);
    const long rss0 = status_kib(one.pid, "VmRSS");
    const double cpu0 = cpu_s(one.pid);
    constexpr int kUpdates = 400;
    for (int i = 0; i < kUpdates; ++i) {
      const std::string corr = "solo-" + std::to_string(i);
      const auto t0 = bench_clock::now();
      // Even rounds send a picture and odd rounds a partial text, 200 of each; as i is even here,
      // only the ten even-numbered pictures are used.
      if (i % 2 == 0)
        p.publish("inkpanel/solo/show", pictures[static_cast<std::size_t>(i % 20)], false,
                  {"bench/answers/solo", corr, "", "", ""});
      else
        p.publish("inkpanel/solo/text",
                  R"({"text": ")" + std::to_string(i) + R"(", "at": [200, 100], "partial": true})", false,
                  {"bench/answers/solo", corr, "", "", ""});
      // Waiting for this request's own correlation keeps one request in flight at a time, so the
      // figure holds no queueing behind earlier ones.
      const auto a = p.wait_for([&](const Message &m) { return m.correlation == corr; });
      ASSERT_TRUE(a);
      ms.push_back(std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count());
    }
    const double cpu1 = cpu_s(one.pid);
    const long rss1 = status_kib(one.pid, "VmRSS"), hwm = status_kib(one.pid, "VmHWM");
    print_latency("publish to shown, 1 panel (show/text):", ms);
    std::printf(
        "one service: CPU %.2f ms an update; RSS %ld KiB before, %ld KiB after %d updates (peak %ld KiB)\n",
        1000.0 * (cpu1 - cpu0) / kUpdates, rss0, rss1, kUpdates, hwm);
    p.forget();
  }

  // 50 panels: a request to each at once, 20 rounds.
  constexpr int kPanels = 50;
  // Held by pointer, so growing the vector moves pointers and not the services.
  std::vector<std::unique_ptr<Service>> fleet;
  for (int i = 0; i < kPanels; ++i) fleet.push_back(std::make_unique<Service>(d, b, "f" + std::to_string(i)));
  for (int i = 0; i < kPanels; ++i)
    ASSERT_TRUE(fleet[static_cast<std::size_t>(i)]->online(p, "f" + std::to_string(i)));
  std::vector<double> ms;
  // A warm-up: each service's first updates.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kPanels; ++i) {
      p.publish("inkpanel/f" + std::to_string(i) + "/show", pictures[static_cast<std::size_t>(round)], false,
                {"bench/answers/f" + std::to_string(i), "r" + std::to_string(round) + "-" + std::to_string(i),
                 "", "", ""});
    }
    for (int i = 0; i < kPanels; ++i) {
      // The "r" prefix keeps warm-up answers from matching the timed rounds, whose correlations
      // start with "t".
      const std::string corr = "r" + std::to_string(round) + "-" + std::to_string(i);
      const auto a = p.wait_for([&](const Message &m) { return m.correlation == corr; });
      ASSERT_TRUE(a);
    }
  }
  p.forget();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<std::string, bench_clock::time_point>> sent;
    for (int i = 0; i < kPanels; ++i) {
      const std::string corr = "t" + std::to_string(round) + "-" + std::to_string(i);
      // Each request gets its own start time just before it is published, so later panels are not
      // charged for the publishing to earlier ones.
      sent.emplace_back(corr, bench_clock::now());
      p.publish("inkpanel/f" + std::to_string(i) + "/show",
                pictures[static_cast<std::size_t>((round + 7) % 20)], false,
                {"bench/answers/f" + std::to_string(i), corr, "", "", ""});
    }
    // First wait until all 50 have answered, in sending order, whatever order the answers come in.
    // The plain reference c is there for the lambda, as C++17 does not allow capturing a
    // structured binding.
    for (const auto &entry : sent) {
      const std::string &c = entry.first;
      ASSERT_TRUE(p.wait_for([&c](const Message &m) { return m.correlation == c; }));
    }
    for (const auto &[corr, t0] : sent) {
      // Uses the answer's recorded arrival, not the time the wait above returned; otherwise a
      // quick panel would be charged for slower ones waited on before it.
      const auto arrived = p.arrival(corr);
      ms.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
    }
  }
  print_latency("publish to shown, 50 panels at once (show):", ms);
  std::printf("broker (mosquitto) with %d panels: RSS %ld KiB (peak %ld KiB)\n", kPanels,
              status_kib(b.pid, "VmRSS"), status_kib(b.pid, "VmHWM"));
  long sum = 0;
  for (const auto &s : fleet) sum += status_kib(s->pid, "VmRSS");
  std::printf("each of the 50 services: RSS %ld KiB on average\n", sum / kPanels);
  // The services are destroyed before the folder they were given is removed.
  fleet.clear();
  fs::remove_all(d);
}
