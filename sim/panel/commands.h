// The controller's command set as the model knows it: each command byte with
// its name and the parameter bytes it takes, what 0x22 selects for the next
// 0x20, and the hex forms the log and the checker write bytes in. Private to
// the model (panel.cpp, checker.cpp); panel.h names what others may ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/panel/panel.h"

namespace inkpanel::panel {

constexpr std::uint8_t kEntryModeAfterReset = 0x03;

// Parameter bytes each command takes; -1 = any number (RAM data).
struct CommandInfo {
  std::uint8_t code;
  int params;
  const char *name;
};
// The command byte's entry, or nullptr for one the model does not know.
const CommandInfo *find_command(std::uint8_t code);

// What 0x22 selects for the next 0x20.
enum class Sequence { None, PowerOn, PowerOff, Full, Partial, Unknown };
Sequence sequence_of(std::uint8_t v);
// "power-on", "full refresh", "partial refresh", "power off"; "unknown" for the rest.
const char *sequence_words(Sequence s);

// Which of the driver's two tables a 0x32 group loaded: Full, Partial or Other.
Waveform waveform_of(const std::vector<std::uint8_t> &table);

// "C0 03 ..." (at most max bytes, then " ...") and "0x24".
std::string hex_bytes(const std::vector<std::uint8_t> &b, std::size_t max = 8);
std::string hex2(unsigned v);

}  // namespace inkpanel::panel
