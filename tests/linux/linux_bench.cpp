// Figures of the Linux back end beside the bcm2835 and wiringPi builds: SPI
// transfers (chip-select frames; on spidev each is one SPI_IOC_MESSAGE
// system call) per full-screen RAM write and for demo stages 1 to 7, and the
// wire time of a full-screen write. Each program runs on its simulated back
// end in virtual time; the figures come from the events the panel saw.
//
//   linux_bench            prints a table; not a test, nothing is timed here
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "demo.h"
#include "tests/recboard/recboard.h"
#include "sim/wire/wire.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using inkpanel::wire::Event;
using inkpanel::wire::Kind;

constexpr std::size_t kFullScreenBytes = 4000;  // 16 X bytes x 250 lines

int run(const std::string &program, const std::map<std::string, std::string> &settings, const fs::path &dir) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "INKPANEL_", 9) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
      env.emplace_back(*e);
  }
  for (const auto &[k, v] : settings) env.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string p = program;
  char *argv[] = {p.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, p.c_str(), &actions, nullptr, argv, envp.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Figures {
  std::size_t bytes = 0;            // of stages 1 to 7
  std::size_t frames = 0;           // chip-select frames holding them
  std::size_t frames_per_full = 0;  // frames holding the first full-screen RAM write
  double full_write_ms = 0;         // first to last bit of that write, virtual time
  std::uint32_t spi_hz = 0;
  std::size_t face_frames = 0;  // frames of the first clock face after the stages
};

// Frames and bytes up to the last byte of stages 1 to 7 (stage_bytes bytes),
// then the frames of the next face_bytes (the first clock face).
Figures measure(const inkpanel::wire::Recording &rec, std::size_t stage_bytes, std::size_t face_bytes) {
  Figures f;
  f.spi_hz = rec.header.spi_hz;
  int dc = -1;
  bool in_frame = false, frame_counted = false;
  std::size_t run_len = 0;  // current run of DC-high bytes
  std::uint64_t run_t0 = 0, frame_of_run_start = 0;
  bool full_found = false;
  std::size_t stage_frames = 0;
  for (const Event &e : rec.events) {
    if (f.bytes == stage_bytes && stage_frames == 0) {
      stage_frames = f.frames;
      frame_counted = false;  // a frame open across the boundary counts for both
    }
    if (f.bytes >= stage_bytes + face_bytes) break;
    switch (e.kind) {
      case Kind::Cs:
        in_frame = e.value == 0;
        frame_counted = false;
        break;
      case Kind::Dc:
        dc = static_cast<int>(e.value);
        run_len = 0;
        break;
      case Kind::Spi:
        if (in_frame && !frame_counted) {
          ++f.frames;
          frame_counted = true;
        }
        if (dc == 1) {
          if (run_len == 0) {
            run_t0 = e.t_us;
            frame_of_run_start = f.frames;
          }
          ++run_len;
          if (run_len == kFullScreenBytes && !full_found) {
            full_found = true;
            f.frames_per_full = f.frames - frame_of_run_start + 1;
            const double byte_us = 8e6 / f.spi_hz;
            f.full_write_ms = (static_cast<double>(e.t_us - run_t0) + byte_us) / 1000.0;
          }
        }
        ++f.bytes;
        break;
      default:
        break;
    }
  }
  f.face_frames = f.frames - stage_frames;
  f.frames = stage_frames;
  f.bytes = stage_bytes;
  return f;
}

}  // namespace

int main() {
  // What the driver writes in stages 1 to 7, on the recording board.
  inkpanel::recboard::reset();
  demo_stages();
  const auto &events = inkpanel::recboard::board().events;
  std::size_t bytes = 0, dc_runs = 0, flush_runs = 0;
  int dc = -1, last_dc = -2;
  bool cut = true;  // a flush point since the last byte
  for (const Event &e : events) {
    if (e.kind == Kind::Dc) {
      dc = static_cast<int>(e.value);
    } else if (e.kind == Kind::Spi) {
      ++bytes;
      if (dc != last_dc) ++dc_runs;
      if (dc != last_dc || cut) ++flush_runs;
      last_dc = dc;
      cut = false;
    } else if (e.kind == Kind::Busy || e.kind == Kind::Delay || e.kind == Kind::Rst) {
      cut = true;  // the glue sends before it reads BUSY, sleeps or moves RST
    }
  }

  inkpanel::recboard::reset();
  Dis_showtime(12, 0, 0);
  const std::size_t face_bytes = inkpanel::recboard::wire_bytes(inkpanel::recboard::board().events).size();

  const fs::path dir = fs::temp_directory_path() / ("inkpanel-linux-bench-" + std::to_string(getpid()));
  struct Build {
    const char *name;
    std::string program;
    std::map<std::string, std::string> settings;
    std::string prefix;
  } builds[] = {
      {"bcm2835", INKPANEL_DEMO, {}, "INKPANEL_BCM2835_"},
      {"wiringPi", INKPANEL_WPI_DEMO, {}, "INKPANEL_WPI_"},
      {"linux", INKPANEL_DEMO_LINUX, {{"LD_PRELOAD", INKPANEL_SIM_PRELOAD}}, "INKPANEL_LINUXSIM_"},
  };
  std::printf("Demo stages 1 to 7: %zu SPI bytes, %zu runs of one DC level (%.2f %% of the bytes),\n", bytes,
              dc_runs, 100.0 * static_cast<double>(dc_runs) / static_cast<double>(bytes));
  std::printf("  %zu runs once the glue also sends before each BUSY read, delay and RST change\n\n",
              flush_runs);
  std::printf("%-9s %12s %14s %16s %12s %14s %14s\n", "build", "SPI clock", "transfers 1-7", "% of the bytes",
              "per 4000 B", "4000 B write", "per clock face");
  for (Build &b : builds) {
    const fs::path d = dir / b.name;
    fs::create_directories(d);
    b.settings[b.prefix + "OUT"] = (d / "out").string();
    b.settings[b.prefix + "CLOCK_S"] = "1";
    b.settings[b.prefix + "EPOCH"] = "1704110400";
    const int status = run(b.program, b.settings, d);
    if (status != 0) {
      std::fprintf(stderr, "linux_bench: %s ended with status %d (see %s)\n", b.name, status, d.c_str());
      return 1;
    }
    const Figures f =
        measure(inkpanel::wire::read_file((d / "out" / "events.txt").string()), bytes, face_bytes);
    std::printf("%-9s %8.3f MHz %14zu %15.2f%% %12zu %11.2f ms %14zu\n", b.name, f.spi_hz / 1e6, f.frames,
                100.0 * static_cast<double>(f.frames) / static_cast<double>(f.bytes), f.frames_per_full,
                f.full_write_ms, f.face_frames);
    if (std::string(b.name) == "linux") {
      std::printf(
          "  linux: %zu transfers above the %zu runs: the end of each command-layer write sends what\n"
          "  it holds, so the two one-byte commands of each refresh (0x20, then 0xFF) go one by one\n",
          f.frames - flush_runs, flush_runs);
    }
  }
  std::printf(
      "\nThe 4000-byte write at the clock alone: %.2f ms at 4 MHz (spidev default here), %.2f ms at\n",
      kFullScreenBytes * 8 / 4e3, kFullScreenBytes * 8 / (250e3 / 128));
  std::printf(
      "1.953 MHz (bcm2835 build: core clock 250 MHz / 128); the table's column adds what each\n"
      "simulated library charges per transfer.\n");
  fs::remove_all(dir);
  return 0;
}
