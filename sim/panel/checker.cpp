// The protocol checker: each rule of the wire the model watches, and its words.
#include "sim/panel/checker.h"

namespace inkpanel::panel {

// Turns what the controller model saw into worded warnings and keeps a tally per check. Nearly
// every rule ends in warn(), which counts first and then lists or drops the text; left_powered()
// alone writes to a separate list and stays out of the tally. Bytes with no command and bytes in
// deep sleep are gathered into runs, so the caller must end a run before its warning exists. The
// functions hold no model of the controller: busy, power and waveform state arrive as arguments.
const char *check_name(Check c) {
  switch (c) {
    case Check::DataWithoutCommand:
      return "data without command";
    case Check::UnknownCommand:
      return "unknown command";
    case Check::ParameterCount:
      return "parameter count";
    case Check::NoWaveform:
      return "no waveform";
    case Check::RamWriteWhileBusy:
      return "RAM write while busy";
    case Check::OutsideRam:
      return "outside RAM";
    case Check::CommandWhileBusy:
      return "command while busy";
    case Check::NoUpdateSequence:
      return "no update sequence";
    case Check::ByteDuringReset:
      return "byte during reset";
    case Check::ByteWithCsHigh:
      return "byte with CS high";
    case Check::ResetDuringRefresh:
      return "reset during refresh";
    case Check::BusySampleMismatch:
      return "BUSY sample mismatch";
    case Check::TimeBackwards:
      return "time backwards";
    case Check::ByteWhileAsleep:
      return "byte while asleep";
    case Check::StaleRam:
      return "stale RAM shown";
    case Check::LeftPowered:
      return "left powered";
    case Check::PartialUnpowered:
      return "partial refresh unpowered";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler that checks
  // enum switches can point out a newly added Check that has no name here.
  return "?";
}

void Checker::warn(Check check, std::uint64_t t_us, std::size_t event_index, std::string text) {
  // The count goes up before the test, so a dropped warning is still tallied. A new map entry
  // starts at 0: with a limit of N, the Nth warning is listed and the next is only counted.
  if (++by_check_[check] > kWarningsListedPerCheck) return;
  warnings_.push_back({t_us, event_index, check, std::move(text)});
}

void Checker::time_backwards(std::uint64_t t_us, std::size_t ev, std::uint64_t last_us) {
  warn(Check::TimeBackwards, t_us, ev,
       "event at " + std::to_string(t_us) + " us after one at " + std::to_string(last_us) + " us");
}

void Checker::byte_during_reset(std::uint8_t b, std::uint64_t t_us, std::size_t ev) {
  warn(Check::ByteDuringReset, t_us, ev, "SPI byte " + hex2(b) + " while RST is low");
}

void Checker::byte_with_cs_high(std::uint8_t b, std::uint64_t t_us, std::size_t ev) {
  warn(Check::ByteWithCsHigh, t_us, ev, "SPI byte " + hex2(b) + " while CS is high");
}

void Checker::unknown_command(std::uint8_t b, std::uint64_t t_us, std::size_t ev) {
  warn(Check::UnknownCommand, t_us, ev, "unknown command " + hex2(b));
}

void Checker::command_while_busy(std::uint8_t command, std::uint64_t t_us, std::size_t ev) {
  // Any value other than 0x22 and 0x10 gets the 0x20 text, so a further command needs its own
  // branch here.
  const char *text = command == 0x22   ? "0x22 display update sequence while the controller is busy"
                     : command == 0x10 ? "0x10 deep sleep while the controller is busy"
                                       : "0x20 master activation while the controller is busy";
  warn(Check::CommandWhileBusy, t_us, ev, text);
}

void Checker::data_without_command(std::uint64_t t_us, std::size_t ev) {
  // A zero count means no run is open, so only the first byte sets the time and event. Bytes at
  // 100, 110 and 120 us give one warning at 100 us for 3 bytes.
  if (!orphans_.bytes) {
    orphans_.t_us = t_us;
    orphans_.event = ev;
  }
  ++orphans_.bytes;
}

void Checker::byte_while_asleep(std::uint64_t t_us, std::size_t ev) {
  if (!asleep_.bytes) {
    asleep_.t_us = t_us;
    asleep_.event = ev;
  }
  ++asleep_.bytes;
}

// The warning carries the time of the run's first byte but is listed when the run ends, so
// warnings_ is in order of raising, not necessarily of time.
Checker::Run Checker::end_data_without_command() {
  const Run run = orphans_;
  if (run.bytes)
    warn(Check::DataWithoutCommand, run.t_us, run.event,
         std::to_string(run.bytes) + " data byte(s) with no command since reset");
  // Clearing the count closes the run; the copy taken above still gives the caller the old one.
  // Time and event are left as they were, so they mean something only when the returned count is
  // not 0.
  orphans_.bytes = 0;
  return run;
}

void Checker::end_asleep_bytes() {
  // Makes the call harmless when no byte came during sleep, or when the run has already been
  // ended.
  if (!asleep_.bytes) return;
  warn(Check::ByteWhileAsleep, asleep_.t_us, asleep_.event,
       std::to_string(asleep_.bytes) + " SPI byte(s) while in deep sleep, ignored");
  asleep_.bytes = 0;
}

void Checker::parameter_count(const CommandInfo &info, std::size_t got, std::uint64_t t_us, std::size_t ev) {
  // A negative params turns the check off for that command. The cast keeps the comparison signed.
  if (info.params < 0 || static_cast<int>(got) == info.params) return;
  warn(Check::ParameterCount, t_us, ev,
       hex2(info.code) + " " + info.name + " takes " + std::to_string(info.params) +
           " parameter byte(s), got " + std::to_string(got));
}

void Checker::ram_group(std::size_t bytes, std::size_t busy_bytes, std::size_t outside, Pointer outside_first,
                        std::uint64_t t_us, std::size_t ev) {
  // The two tests are independent: one group can raise both warnings, and the same byte may count
  // in each. outside_first is read only when outside is not 0.
  if (busy_bytes)
    warn(Check::RamWriteWhileBusy, t_us, ev,
         std::to_string(busy_bytes) + " of " + std::to_string(bytes) +
             " RAM byte(s) written while the controller was busy");
  if (outside)
    warn(Check::OutsideRam, t_us, ev,
         std::to_string(outside) + " RAM byte(s) outside RAM dropped, first at X " +
             std::to_string(outside_first.x) + " line " + std::to_string(outside_first.y));
}

void Checker::no_update_sequence(bool none, std::uint64_t t_us, std::size_t ev) {
  warn(Check::NoUpdateSequence, t_us, ev,
       none ? "0x20 master activation with no 0x22 sequence since reset"
            : "0x20 master activation with an unknown 0x22 sequence");
}

void Checker::refresh_start(Sequence sequence, const char *what, Waveform waveform, bool analog,
                            std::uint64_t t_us, std::size_t ev) {
  // Only full and partial refreshes need a waveform; other sequences, such as power-on, pass
  // without one.
  if ((sequence == Sequence::Full || sequence == Sequence::Partial) && waveform == Waveform::None)
    warn(Check::NoWaveform, t_us, ev, std::string(what) + " with no waveform table loaded");
  // Tested apart from the waveform, so a partial refresh lacking both raises two warnings.
  if (sequence == Sequence::Partial && !analog)
    warn(Check::PartialUnpowered, t_us, ev,
         "partial refresh (0x22 0x04, display only) with clock and analog off: no power-on (0xC0) since "
         "the last full refresh (0xC7 ends with them off), power off or deep sleep");
}

void Checker::reset_during_refresh(std::uint64_t t_us, std::size_t ev) {
  warn(Check::ResetDuringRefresh, t_us, ev, "reset while a refresh ran: no frame");
}

void Checker::stale_ram(int bytes, std::uint64_t t_us, std::size_t ev) {
  if (bytes)
    warn(Check::StaleRam, t_us, ev,
         "refresh shows " + std::to_string(bytes) + " RAM byte(s) not rewritten since deep sleep");
}

void Checker::left_powered(std::uint64_t t_us, std::size_t ev) {
  // Bypasses warn(), so this is neither limited nor included in count() and not_listed().
  end_warnings_.push_back({t_us, ev, Check::LeftPowered,
                           "the recording ends with the panel powered up (no power off, no deep sleep)"});
}

std::size_t Checker::count() const {
  std::size_t n = 0;
  // Sums the tallies rather than the list, so the result can exceed the size of warnings_.
  for (const auto &[check, count] : by_check_) n += count;
  return n;
}

// Results follow the order of the Check values, as the map is sorted by key. The test keeps the
// unsigned subtraction from wrapping and leaves out checks listed in full; one raised 3 times past
// the limit yields 3.
std::vector<std::pair<Check, std::size_t>> Checker::not_listed() const {
  std::vector<std::pair<Check, std::size_t>> out;
  for (const auto &[check, count] : by_check_)
    if (count > kWarningsListedPerCheck) out.emplace_back(check, count - kWarningsListedPerCheck);
  return out;
}

}  // namespace inkpanel::panel
