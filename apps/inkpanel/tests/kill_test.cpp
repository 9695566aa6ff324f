// A `show` on the virtual panel killed with SIGKILL at many moments, then a
// `text --partial`: whatever the moment, the panel's state and the picture
// cache must agree, so the partial update builds on the picture the panel
// really shows (or, not knowing it, makes a full refresh). A cache ahead of
// the state makes the partial update restore the wrong RAM: the new text
// lands on a mixture of the old and the new picture.
//
// Kill points: one after each command byte and each BUSY fall of the show in
// virtual time (INKPANEL_VIRTUAL_SIGNAL=KILL@ms, deterministic), and random
// moments of a paced show in real time (those reach the file writes between
// and after the wire's events).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inkpanel/imaging.h"
#include "sim/panel/panel.h"
#include "apps/inkpanel/tests/pictures.h"
#include "sim/panel/state.h"
#include "apps/inkpanel/tests/support.h"

namespace fs = std::filesystem;
namespace imaging = inkpanel::imaging;
namespace panel = inkpanel::panel;
namespace pics = inkpanel::testpics;
namespace support = inkpanel::test_support;

namespace {

using support::virt;

// No run of the command takes this long unless it hangs.
constexpr std::chrono::milliseconds kRunLimit{60'000};

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome run(const fs::path &dir, const fs::path &logs, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {}) {
  static std::atomic<int> n{0};
  const int k = ++n;
  const fs::path err = logs / ("stderr-" + std::to_string(k) + ".txt");
  const pid_t pid = support::spawn_program(INKPANEL_COMMAND, virt(dir, args), env, {}, err);
  Outcome r;
  r.status = support::wait_status(pid, kRunLimit);
  r.err = support::slurp(err);
  return r;
}

panel::Picture shown(const fs::path &dir) {
  return panel::load_state_file((dir / "state.txt").string()).shown;
}

// The folder of a panel that shows `from`: its state and cache copied.
void copy_panel(const fs::path &from, const fs::path &to) {
  fs::create_directories(to);
  for (const char *name : {"state.txt", "shown.cache"})
    if (fs::exists(from / name)) fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
}

// Virtual times (ms) of the events after which a show is killed: each command
// byte (DC low), every 250th data byte, each delay and each BUSY sample that
// reads low after reading high.
std::vector<double> kill_times(const fs::path &events) {
  std::ifstream in(events);
  std::string line;
  std::set<std::uint64_t> at;
  int dc = 1, busy = 0;
  long data = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::uint64_t t = 0;
    std::string kind, value;
    if (!(f >> t >> kind >> value)) continue;
    if (kind == "DC") dc = value == "1";
    if (kind == "SPI" && (dc == 0 || data++ % 250 == 0)) at.insert(t);
    if (kind == "DELAY") at.insert(t);
    if (kind == "BUSY") {
      const int now = value == "1";
      if (busy && !now) at.insert(t);
      busy = now;
    }
  }
  std::vector<double> ms;
  for (std::uint64_t t : at) ms.push_back(static_cast<double>(t) / 1000.0);
  return ms;
}

struct KillPoint {
  std::string what;                    // for the failure message
  std::vector<std::string> env;        // the show's settings
  std::chrono::microseconds after{0};  // real time before SIGKILL (0: the show kills itself)
};

class Kill : public ::testing::Test {
 protected:
  void SetUp() override {
    d = support::scratch("kill");
    logs = d / "logs";
    fs::create_directories(logs);
    picture = d / "new.png";
    imaging::write_png(picture.string(), pics::black_and_white());
    // The panel before: text, a full refresh.
    base = d / "base";
    ASSERT_EQ(run(base, logs, {"text", "OLD PICTURE", "second line"}).status, 0);
    old_picture = shown(base);
    // The panel after the show, and the text over each picture it may show.
    const fs::path after = d / "after";
    copy_panel(base, after);
    ASSERT_EQ(run(after, logs, {"show", picture.string()}).status, 0);
    new_picture = shown(after);
    ASSERT_NE(old_picture, new_picture);
    events = after / "events.txt";
    ASSERT_EQ(run(after, logs, {"text", "--partial", "hi"}).status, 0);
    over_new = shown(after);
    ASSERT_NE(over_new, on_white_of(d)) << "the partial update after an unkilled show did not use the cache";
    const fs::path over_old_dir = d / "over-old";
    copy_panel(base, over_old_dir);
    ASSERT_EQ(run(over_old_dir, logs, {"text", "--partial", "hi"}).status, 0);
    over_old = shown(over_old_dir);
    on_white = on_white_of(d);
  }

  panel::Picture on_white_of(const fs::path &dir) {
    const fs::path fresh = dir / "fresh";
    fs::remove_all(fresh);
    EXPECT_EQ(run(fresh, logs, {"text", "hi"}).status, 0);
    return shown(fresh);
  }

  // Kills a show at `k`, then makes the partial update; empty when all is
  // well, else what went wrong.
  std::string trial(const KillPoint &k, int index) {
    const fs::path dir = d / ("t" + std::to_string(index));
    copy_panel(base, dir);
    const fs::path err = logs / ("show-" + std::to_string(index) + ".txt");
    const pid_t pid =
        support::spawn_program(INKPANEL_COMMAND, virt(dir, {"show", picture.string()}), k.env, {}, err);
    if (pid <= 0) return k.what + ": the show could not be started";
    if (k.after.count() > 0) {
      std::this_thread::sleep_for(k.after);
      kill(pid, SIGKILL);
    }
    const int status = support::wait_status(pid, kRunLimit);
    if (status == -1) return k.what + ": the show hung";
    if (status != 0 && status != 128 + SIGKILL)
      return k.what + ": the show ended with status " + std::to_string(status) + ": " + support::slurp(err);
    panel::Picture before;
    try {
      before = shown(dir);
    } catch (const std::exception &e) {
      return k.what + ": the state after the kill cannot be read: " + e.what();
    }
    if (before != old_picture && before != new_picture)
      return k.what + ": the panel shows neither the old nor the new picture";
    const Outcome partial = run(dir, logs, {"text", "--partial", "hi"});
    if (partial.status != 0)
      return k.what + ": text --partial ended with status " + std::to_string(partial.status) + ": " +
             partial.err;
    const panel::Picture after = shown(dir);
    const panel::Picture &over = before == old_picture ? over_old : over_new;
    if (after != over && after != on_white)
      return k.what + ": after text --partial the panel shows " +
             std::to_string(count_differences(after, over)) + " pixels unlike the text over the " +
             (before == old_picture ? "old" : "new") + " picture it showed (killed " +
             (status == 0 ? "after the end" : "during the show") + ")";
    return {};
  }

  // Runs the trials four at a time; returns the failures.
  std::vector<std::string> trials(const std::vector<KillPoint> &points) {
    std::vector<std::string> failed;
    std::mutex m;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < points.size();) {
          std::string why = trial(points[i], static_cast<int>(i));
          if (!why.empty()) {
            const std::lock_guard<std::mutex> lock(m);
            failed.push_back(why);
          }
        }
      });
    for (auto &w : workers) w.join();
    return failed;
  }

  fs::path d, logs, base, picture, events;
  panel::Picture old_picture, new_picture, over_old, over_new, on_white;
};

std::string first_few(const std::vector<std::string> &failed) {
  std::string s;
  for (std::size_t i = 0; i < failed.size() && i < 5; ++i) s += "\n  " + failed[i];
  return s;
}

TEST_F(Kill, AfterEachCommandAndRefreshOfAShowThePartialUpdateBuildsOnWhatThePanelShows) {
  const std::vector<double> times = kill_times(events);
  ASSERT_GE(times.size(), 20u) << "the show's events were not read from " << events;
  std::vector<KillPoint> points;
  for (double ms : times) {
    char at[64];
    std::snprintf(at, sizeof at, "KILL@%.3f", ms);
    points.push_back({std::string("killed at ") + (at + 5) + " ms of virtual time",
                      {std::string("INKPANEL_VIRTUAL_SIGNAL=") + at}});
  }
  const std::vector<std::string> failed = trials(points);
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << points.size()
                              << " kill points:" << first_few(failed);
  std::printf("kill points in virtual time: %zu\n", points.size());
}

TEST_F(Kill, AtRandomMomentsOfAPacedShowThePartialUpdateBuildsOnWhatThePanelShows) {
  // How long a paced show takes here, unkilled.
  const std::vector<std::string> paced = {"INKPANEL_VIRTUAL_PACE=0.1"};
  const fs::path timed = d / "timed";
  copy_panel(base, timed);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(timed, logs, {"show", picture.string()}, paced).status, 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // Spread over the whole show, more of them near its end, where the files
  // are written; the seed is printed so that a failure can be replayed.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> anywhere(0.0, 1.2), near_end(0.85, 1.15);
  std::vector<KillPoint> points;
  for (int i = 0; i < 80; ++i) {
    const double f = i % 2 ? anywhere(random) : near_end(random);
    const auto after =
        std::chrono::microseconds(static_cast<long long>(f * static_cast<double>(took.count())) + 1);
    points.push_back({"killed after " + std::to_string(after.count()) + " us", paced, after});
  }
  const std::vector<std::string> failed = trials(points);
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << points.size() << " kill points (seed " << seed
                              << "):" << first_few(failed);
  std::printf("kill points in real time: %zu over %lld us (seed %u)\n", points.size(),
              static_cast<long long>(took.count()), seed);
}

}  // namespace
