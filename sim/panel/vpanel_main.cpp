// inkpanel-vpanel: replays an event file into the virtual panel and writes
// the pictures of every refresh, the contact sheet, the wire trace and the
// decoded log into one folder.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "sim/panel/env_settings.h"
#include "sim/panel/outputs.h"
#include "util/own_file.h"
#include "sim/panel/panel.h"
#include "sim/wire/wire.h"

namespace panel = inkpanel::panel;
namespace wire = inkpanel::wire;

namespace {

// Options hold at most an hour, so the rounded value fits.
std::uint32_t ms_to_us(double ms) { return static_cast<std::uint32_t>(std::llround(ms * 1000.0)); }

// A BUSY time in ms: a finite number from 0 to an hour (CLI11's Range alone
// lets NaN through).
CLI::Validator busy_ms() {
  return CLI::Validator(
      [](std::string &text) {
        std::string why;
        return inkpanel::sim::parse_real(text, 0.0, 3.6e6, why) ? std::string() : text + ": " + why;
      },
      "ms 0..3600000");
}

}  // namespace

int run(int argc, char **argv) {
  CLI::App app{
      "Replays a recorded panel event file into the virtual panel and writes one PNG per refresh, "
      "last.png, contact.png, trace.vcd, log.txt and warnings.txt."};
  std::string input, out_dir = "vpanel-out";
  panel::Timing timing;
  double power_on_ms = timing.power_on_us / 1000.0, full_ms = timing.full_us / 1000.0,
         partial_ms = timing.partial_us / 1000.0;
  int scale = 1, columns = 4;
  bool no_vcd = false, no_busy_check = false, busy_stuck = false, strict = false, quiet = false;
  app.add_option("events", input, "event file (inkpanel-wire 1)")->required()->check(CLI::ExistingFile);
  app.add_option("-o,--out", out_dir, "output folder, created if missing")->capture_default_str();
  app.add_option("--power-on-ms", power_on_ms, "BUSY time of power-on (0x22 C0)")
      ->capture_default_str()
      ->check(busy_ms());
  app.add_option("--full-ms", full_ms, "BUSY time of a full refresh (0x22 C7)")
      ->capture_default_str()
      ->check(busy_ms());
  app.add_option("--partial-ms", partial_ms, "BUSY time of a partial refresh (0x22 04)")
      ->capture_default_str()
      ->check(busy_ms());
  app.add_option("-s,--scale", scale, "pixels per panel pixel in the frame PNGs")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  app.add_option("--columns", columns, "frames per row of the contact sheet")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  app.add_flag("--no-vcd", no_vcd, "do not write trace.vcd");
  app.add_flag("--no-busy-check", no_busy_check, "do not compare the recorded BUSY samples with the model");
  app.add_flag("--busy-stuck", busy_stuck, "BUSY line stuck high (also set by 'busy_stuck 1' in the file)");
  app.add_flag("--strict", strict, "exit with status 2 when the checker warned");
  app.add_flag("-q,--quiet", quiet, "print only the summary");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError &e) {
    // One status for every bad option, as documented (CLI11's own codes vary).
    app.exit(e);
    return 1;
  }

  timing.power_on_us = ms_to_us(power_on_ms);
  timing.full_us = ms_to_us(full_ms);
  timing.partial_us = ms_to_us(partial_ms);
  try {
    // Large files: say what takes the time, on stderr. A pipe (<(...)) has no size.
    std::error_code size_error;
    const auto size = std::filesystem::is_regular_file(input, size_error)
                          ? std::filesystem::file_size(input, size_error)
                          : std::uintmax_t{0};
    const auto file_bytes = size_error ? std::uintmax_t{0} : size;
    const bool large = file_bytes > (16u << 20);
    if (large && !quiet) std::fprintf(stderr, "reading %s (%.0f MB)\n", input.c_str(), file_bytes / 1e6);
    wire::Recording rec = wire::read_file(input);
    if (busy_stuck) rec.header.busy_stuck = true;

    // This run's outputs only: an earlier run's files go first (an input
    // file in the folder stays), frames are written as their refreshes end
    // and only those the contact sheet shows stay in memory.
    const inkpanel::files::Folder folder = panel::prepare_out_dir(out_dir, input);
    panel::Panel p(timing, rec.header.busy_stuck);
    p.on_frame(panel::frame_writer(folder, scale));
    p.keep_frames(panel::kFramesKeptEachEnd, panel::kFramesKeptEachEnd);
    const auto start = std::chrono::steady_clock::now();
    auto last_report = start;
    bool reported = false;
    std::size_t mismatches = 0, first = 0;
    const std::size_t n = rec.events.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto &e = rec.events[i];
      if (!no_busy_check && e.kind == wire::Kind::Busy) {
        p.advance_to(e.t_us);
        if ((e.value ? 1 : 0) != p.busy(e.t_us) && !mismatches++) first = i;
      }
      p.feed(e);
      if ((i & 0xFFFF) == 0 && !quiet) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_report > std::chrono::milliseconds(250) || (large && i && i % (1u << 20) == 0)) {
          std::fprintf(stderr, "\rreplay: %zu of %zu events (%zu%%), %zu frame(s)", i, n, i * 100 / n,
                       p.frame_count());
          last_report = now;
          reported = true;
        }
      }
    }
    if (reported) std::fprintf(stderr, "\rreplay: %zu of %zu events (100%%)          \n", n, n);
    if (mismatches)
      p.warn(panel::Check::BusySampleMismatch, rec.events[first].t_us, first,
             std::to_string(mismatches) +
                 " BUSY sample(s) differ from the level the model drove, first at event " +
                 std::to_string(first));
    p.finish(n ? rec.events.back().t_us : 0);

    panel::OutputOptions o;
    o.out_dir = out_dir;
    o.folder = folder;
    o.png_scale = scale;
    o.sheet_columns = columns;
    o.write_events = false;
    o.write_vcd = !no_vcd;
    o.frames_written = true;
    o.what_ran = panel::this_command_line();
    if (large && !quiet) std::fprintf(stderr, "writing the trace and the log to %s\n", out_dir.c_str());
    std::cout << panel::write_outputs(o, rec, p) << "\n";
    if (!quiet) {
      std::printf("virtual time %.3f s, source %s, SPI %u Hz\n", (n ? rec.events.back().t_us : 0) / 1e6,
                  rec.header.source.c_str(), rec.header.spi_hz);
      std::size_t next = 1;
      for (const auto &f : p.frames()) {
        if (f.number != next) std::printf("frames %zu-%zu: not listed (see log.txt)\n", next, f.number - 1);
        std::printf("frame %zu at %.3f s: %s refresh, waveform %s\n", f.number, f.t_us / 1e6,
                    panel::refresh_name(f.kind), panel::waveform_name(f.waveform));
        next = f.number + 1;
      }
      for (const auto &w : p.all_warnings())
        std::printf("warning at %.3f ms: %s: %s\n", w.t_us / 1000.0, panel::check_name(w.check),
                    w.text.c_str());
      for (const auto &[check, count] : p.warnings_not_listed())
        std::printf("%zu more '%s' warning(s) not listed\n", count, panel::check_name(check));
    }
    if (strict && p.warning_count() != 0) return 2;
  } catch (const std::exception &ex) {
    std::fprintf(stderr, "inkpanel-vpanel: %s\n", inkpanel::files::printable(ex.what(), true).c_str());
    return 1;
  }
  // The summary and the listing are output too: a failed write is an error.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "inkpanel-vpanel: cannot write to standard output\n");
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {  // CLI11's set-up, or out of memory
    std::fprintf(stderr, "inkpanel-vpanel: %s\n", e.what());
  }
  return 1;
}
