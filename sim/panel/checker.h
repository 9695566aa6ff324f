// The protocol checker of the controller model: what the driver must not do
// on the wire, worded as warnings. The model (panel.cpp) tells it what it
// saw; the checker decides what is wrong and says so. It lists the first
// kWarningsListedPerCheck warnings of each check and counts the rest, and
// keeps the warnings about how a run ends apart (end_warnings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/panel/commands.h"
#include "sim/panel/panel.h"

namespace inkpanel::panel {

class Checker {
 public:
  // Any check, worded by the caller (the replay's BUSY check).
  void warn(Check check, std::uint64_t t_us, std::size_t event_index, std::string text);

  // --- the wire, byte by byte ---
  void time_backwards(std::uint64_t t_us, std::size_t ev, std::uint64_t last_us);
  void byte_during_reset(std::uint8_t b, std::uint64_t t_us, std::size_t ev);
  void byte_with_cs_high(std::uint8_t b, std::uint64_t t_us, std::size_t ev);
  void unknown_command(std::uint8_t b, std::uint64_t t_us, std::size_t ev);
  // 0x22, 0x10 or 0x20 while power-on or a refresh runs.
  void command_while_busy(std::uint8_t command, std::uint64_t t_us, std::size_t ev);
  // A DC-high byte with no command since reset: counted, warned once by
  // end_data_without_command() for the whole run of them.
  void data_without_command(std::uint64_t t_us, std::size_t ev);
  // A byte in deep sleep: counted, warned by end_asleep_bytes().
  void byte_while_asleep(std::uint64_t t_us, std::size_t ev);

  // A run of data without a command ends (a command, a reset, the end):
  // warns about it and returns its count and start time, 0 bytes when none.
  struct Run {
    std::size_t bytes = 0;
    std::uint64_t t_us = 0;
    std::size_t event = 0;
  };
  Run end_data_without_command();
  void end_asleep_bytes();

  // --- command groups ---
  void parameter_count(const CommandInfo &info, std::size_t got, std::uint64_t t_us, std::size_t ev);
  // A 0x24 group: its bytes written while busy and those outside RAM (the first at outside_first).
  void ram_group(std::size_t bytes, std::size_t busy_bytes, std::size_t outside, Pointer outside_first,
                 std::uint64_t t_us, std::size_t ev);
  // 0x20 with no 0x22 since reset (none) or an unknown one.
  void no_update_sequence(bool none, std::uint64_t t_us, std::size_t ev);
  // 0x20 starts `what` (a refresh or power-on) with this waveform and clock and analog state.
  void refresh_start(Sequence sequence, const char *what, Waveform waveform, bool analog, std::uint64_t t_us,
                     std::size_t ev);
  void reset_during_refresh(std::uint64_t t_us, std::size_t ev);
  // A refresh shows `bytes` RAM bytes not rewritten since deep sleep.
  void stale_ram(int bytes, std::uint64_t t_us, std::size_t ev);
  // The run ends with the booster on.
  void left_powered(std::uint64_t t_us, std::size_t ev);

  const std::vector<Warning> &warnings() const { return warnings_; }
  const std::vector<Warning> &end_warnings() const { return end_warnings_; }
  std::size_t count() const;                                      // raised, listed or not
  std::vector<std::pair<Check, std::size_t>> not_listed() const;  // per check, beyond those listed

 private:
  std::vector<Warning> warnings_;
  std::vector<Warning> end_warnings_;      // about the state the run ends in
  std::map<Check, std::size_t> by_check_;  // raised, listed or not
  Run orphans_;                            // data with no command
  Run asleep_;                             // bytes ignored in deep sleep
};

}  // namespace inkpanel::panel
