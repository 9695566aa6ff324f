// What the fake kernel is: its board, nodes, limits, clocks and the panel
// session's options. Filled from the INKPANEL_LINUXSIM_ variables by
// settings_from_env(); the variables and their meanings are listed once, in
// sim/linux/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/linux/nodes.h"
#include "sim/panel/live_panel.h"

namespace inkpanel::linuxsim {

constexpr const char *kBufsizPath = "/sys/module/spidev/parameters/bufsiz";

struct Settings {
  panel::LivePanelOptions session = default_session();
  std::vector<Chip> chips = board_chips("pi4")->chips;
  std::size_t header_chip = 0;
  std::vector<SpiNode> spidevs = {SpiNode{"/dev/spidev0.0"}, SpiNode{"/dev/spidev0.1"}};
  std::string panel_spidev = "/dev/spidev0.0";
  unsigned panel_rst = 17, panel_dc = 25, panel_busy = 24;
  // More panels on the same chip, each on a spidev node and three lines of
  // its own, each with its own session and folder (PANEL2). With more than
  // one panel a sleep is no panel's: it moves every panel's clock and records
  // no delay on any.
  struct MorePanel {
    std::string spidev;
    unsigned rst = 0, dc = 0, busy = 0;
    std::string out_dir;
  };
  std::vector<MorePanel> more_panels;
  std::set<std::string> deny;
  std::optional<std::size_t> bufsiz = 4096;
  std::size_t minalign = 128;
  std::uint64_t fail_transfer = 0;  // 0: none
  int signal = 0;
  std::uint64_t signal_at_us = 0;
  std::string calls;  // the call log's file, "-" for stdout, empty for none
  std::uint64_t clock_us = 10'000'000;
  std::optional<std::uint64_t> limit_us;
  std::optional<double> epoch_s;
  std::uint64_t poll_us = 1000;
  bool real_wall = false;  // the clock stage in real time

  static panel::LivePanelOptions default_session();
};

// The settings the environment gives. A bad value ends the process with
// status 64 and a line naming the variable, as the other simulated back ends
// do.
Settings settings_from_env();

// Ends the process as settings_from_env() does for a bad value.
[[noreturn]] void bad_setting(const char *key, const std::string &value, const char *why);

}  // namespace inkpanel::linuxsim
