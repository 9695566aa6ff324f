// The virtual panel's lasting state between runs of a program: what the
// controller holds when one invocation ends and the next begins, as on a real
// panel whose host process exits. RAM (the whole 32 x 320), what the panel
// shows, the registers, waveform table, window and pointer, and the levels
// the host left on RST, DC and CS. Time, frames, warnings and the log are
// per run and not part of it.
//
// File, text, one record a line:
//   inkpanel-panel-state 1
//   lines <rst> <dc> <cs>          dc -1 = never driven
//   waveform none|full|partial|other
//   window <x_start> <x_end> <y_start> <y_end>
//   pointer <x> <y>
//   power <powered> <asleep>       booster on; in deep sleep (until a reset)
//   reg 0xNN <hex bytes...>        one per register written since reset
//   ram                            then 320 lines of 64 hex digits
//   shown                          then 250 lines of 32 hex digits
//   stale                          then 250 lines of 16 x 0/1: visible RAM
//                                  bytes not rewritten since deep sleep
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "panel.h"

namespace inkpanel::panel {

struct LastingState {
  std::array<std::array<std::uint8_t, kRamXBytes>, kRamLines> ram{};
  Picture shown = Picture::all_white();
  int rst = 1, dc = -1, cs = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> regs;
  Waveform waveform = Waveform::None;
  Window window;
  Pointer pointer;
  bool powered = false, asleep = false;
  std::array<std::array<bool, kVisibleXBytes>, kVisibleLines> stale{};

  // A panel fresh from the factory: RAM and picture white, nothing set.
  static LastingState fresh();
};

void write_state(std::ostream &out, const LastingState &s);
// Throws std::runtime_error naming the line on a malformed file.
LastingState read_state(std::istream &in);

// Written through a temporary file and a rename, so a reader never sees half a file.
void save_state_file(const std::string &path, const LastingState &s);
LastingState load_state_file(const std::string &path);

}  // namespace inkpanel::panel
