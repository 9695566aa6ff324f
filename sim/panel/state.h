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
#include <optional>
#include <string>
#include <vector>

#include "util/own_file.h"
#include "sim/panel/panel.h"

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

// The largest state file read back. A written one is about 34 KB; only
// registers given far too many parameter bytes make it longer.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Written through a temporary file and a rename (files::OutFile), so a reader
// never sees half a file and nothing is written through a planted name.
void save_state_file(const files::Place &path, const LastingState &s);
// The state kept in `path`, read only when it is a file to trust
// (files::read_own_file): none when there is no file; none with *note set
// (one line naming the file and why) when it is a link, a FIFO, a device,
// another user's, too large or unreadable. Throws std::runtime_error naming
// the file and line when a trusted file is damaged.
std::optional<LastingState> load_own_state(const files::Place &path, std::string *note);
// The same, but a missing or refused file is an error too.
LastingState load_state_file(const files::Place &path);

}  // namespace inkpanel::panel
