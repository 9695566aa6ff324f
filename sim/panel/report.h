// report.html: one self-contained page that tells a run of the virtual panel
// as one story. Frames (each refresh with its time, kind, waveform, bytes
// sent, BUSY time and the areas written for it, pictures inline), a timeline
// of the wires (RST, DC, CS, BUSY, SPI bursts by command, refreshes, power and
// deep sleep, the program's console lines), the checker's warnings linked to
// their place, and a player. No network, no outside script or style: the
// page (report_page.html) is built into the program and the run's data goes
// into it as JSON.
//
// Bounded for long runs: full pictures of the frames the panel kept (the
// contact sheet's first and last), small pictures spread evenly over the
// rest (history.h), a bounded number of wire changes per lane, and a note on
// the page of everything left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/own_file.h"
#include "sim/panel/panel.h"
#include "sim/wire/wire.h"

namespace inkpanel::panel {

struct ConsoleLine {
  std::uint64_t t_us = 0;
  std::string text;
};

constexpr std::size_t kConsoleLinesKept = 20'000;
constexpr std::size_t kConsoleLineLength = 400;  // longer lines are cut
constexpr std::size_t kLaneChangesKept = 200'000;

// The program's console as the report shows it: lines stamped with the
// virtual time their first character went out.
class ConsoleLog {
 public:
  // Text as it is written (any number of lines, or part of one); CR is dropped.
  void write(std::uint64_t t_us, std::string_view text);
  const std::vector<ConsoleLine> &lines() const { return lines_; }
  std::size_t not_kept() const { return dropped_; }
  // The line not yet ended, if any, as a line (for the end of a run).
  std::vector<ConsoleLine> all_lines() const;

 private:
  std::vector<ConsoleLine> lines_;
  std::size_t dropped_ = 0;
  std::string open_;
  std::uint64_t open_t_us_ = 0;
  bool has_open_ = false;
};

// The whole page for a run (r may hold no events: the page then shows what
// the panel holds); what_ran names the program that drove the panel (its
// command line) for the page's title, else the recording's source names it.
// Throws std::runtime_error when a picture cannot be encoded.
std::string report_html(const wire::Recording &r, const Panel &p, const ConsoleLog *console,
                        const std::string &what_ran = "");

// Writes report_html to path through a temporary name (files::OutFile).
void write_report(const files::Place &path, const wire::Recording &r, const Panel &p,
                  const ConsoleLog *console, const std::string &what_ran = "");

// This process's command line as a person would type it, for what_ran: the
// program's file name without its folder, then its arguments (quoted where
// they hold a space or a quote), at most 300 bytes; empty where there is no
// /proc/self/cmdline.
std::string this_command_line();

}  // namespace inkpanel::panel
