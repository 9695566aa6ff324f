// The controller's command set: the table of command bytes, the driver's two
// waveform tables, the names the log and the report use.
#include "sim/panel/commands.h"

#include <algorithm>
#include <cstdio>

#include "sim/panel/panel.h"

namespace inkpanel::panel {

// Turns raw command and parameter bytes into enums and text through stateless lookups. A command
// byte is found by a scan of one constant table, which also supplies its name and parameter count.
// Parameter values are classified separately: the 0x22 byte by a switch, a loaded waveform by
// comparison with the two arrays here. Unrecognised input yields a null pointer or a catch-all
// value, so callers have to handle both.
const std::array<std::uint8_t, 29> kWaveformFull = {
    0x22, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x01, 0x00, 0x00, 0x00, 0x00,
};
const std::array<std::uint8_t, 29> kWaveformPartial = {
    0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

namespace {

// The 29 given for 0x32 matches the length of both waveform arrays; a change of that length has to
// be made in each place.
constexpr CommandInfo kCommands[] = {
    {0x01, 3, "driver output control"},
    {0x0C, 3, "booster soft start"},
    {0x10, 1, "deep sleep mode"},
    {0x11, 1, "data entry mode"},
    {0x20, 0, "master activation"},
    {0x22, 1, "display update sequence"},
    {0x24, -1, "RAM write"},
    {0x2C, 1, "VCOM voltage"},
    {0x32, 29, "waveform table"},
    {0x3A, 1, "dummy line period"},
    {0x3B, 1, "gate line width"},
    {0x44, 2, "RAM X window"},
    {0x45, 4, "RAM Y window"},
    {0x4E, 1, "RAM X pointer"},
    {0x4F, 2, "RAM Y pointer"},
    {0xFF, 0, "end of request"},
};

}  // namespace

// The pointer refers to static storage, so it stays valid and must not be freed.
const CommandInfo *find_command(std::uint8_t code) {
  for (const auto &c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

// Matches the whole byte, not its bits: 0xC7 is Full, but 0xC3 is Unknown. None is never returned.
Sequence sequence_of(std::uint8_t v) {
  switch (v) {
    case 0xC0:
      return Sequence::PowerOn;
    case 0x03:
      return Sequence::PowerOff;
    case 0xC7:
      return Sequence::Full;
    case 0x04:
      return Sequence::Partial;
    default:
      return Sequence::Unknown;
  }
}

const char *sequence_words(Sequence s) {
  switch (s) {
    case Sequence::PowerOn:
      return "power-on";
    case Sequence::Full:
      return "full refresh";
    case Sequence::Partial:
      return "partial refresh";
    case Sequence::PowerOff:
      return "power off";
    default:
      return "unknown";
  }
}

Waveform waveform_of(const std::vector<std::uint8_t> &table) {
  // The size test must come first: std::equal takes its length from the loaded table and would
  // read past the array if that were longer.
  if (table.size() == kWaveformFull.size() && std::equal(table.begin(), table.end(), kWaveformFull.begin()))
    return Waveform::Full;
  if (table.size() == kWaveformPartial.size() &&
      std::equal(table.begin(), table.end(), kWaveformPartial.begin()))
    return Waveform::Partial;
  return Waveform::Other;
}

std::string hex_bytes(const std::vector<std::uint8_t> &b, std::size_t max) {
  std::string s;
  char t[8];
  for (std::size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", static_cast<unsigned>(b[i]));
    s += t;
  }
  // Nine bytes with max 8 give eight pairs and then the dots; exactly eight give no dots.
  if (b.size() > max) s += " ...";
  return s;
}

std::string hex2(unsigned v) {
  char t[8];
  // The mask keeps two digits, so 0x124 prints as 0x24 and always fits the buffer.
  std::snprintf(t, sizeof t, "0x%02X", v & 0xFFu);
  return t;
}

const char *waveform_name(Waveform w) {
  switch (w) {
    case Waveform::None:
      return "none";
    case Waveform::Full:
      return "full";
    case Waveform::Partial:
      return "partial";
    case Waveform::Other:
      return "other";
  }
  return "?";
}

// Null for an unknown code, so check before printing or building a string.
const char *command_name(std::uint8_t code) {
  const CommandInfo *c = find_command(code);
  return c ? c->name : nullptr;
}

const char *refresh_name(RefreshKind k) { return k == RefreshKind::Full ? "full" : "partial"; }

}  // namespace inkpanel::panel
