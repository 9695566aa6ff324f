// The board's bus: each peripheral model mapped at its base address (the
// memory map of RM0008 3.3 and, for the private peripheral bus, ARMv7-M
// B3.1), the peripheral bit-band alias (ARMv7-M B2.5, RM0008 3.3.2), the
// RCC clock gate of each model, and the wait cycles of the bus it sits on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class Bus {
 public:
  enum class Port { Ahb, Apb1, Apb2, Ppb };

  Bus(Scheduler &clock, Warnings &warnings) : clock_(clock), warn_(warnings) {}

  // One line per peripheral: where it is, what it is, and whether RCC
  // clocks it now (an empty gate: always).
  void map(std::uint32_t base, std::uint32_t size, Peripheral &model, std::string name, Port port,
           std::function<bool()> clocked = {});
  // Extra time one access on a port costs the core (bridge wait states).
  void set_wait(std::function<std::uint64_t(Port)> wait_ps) { wait_ps_ = std::move(wait_ps); }

  // Core accesses of 1, 2 or 4 bytes.
  std::uint32_t read(std::uint32_t addr, unsigned size);
  void write(std::uint32_t addr, unsigned size, std::uint32_t value);
  // Alias word at alias_base + offset maps to bit (offset % 32) / 4 of the
  // byte at region_base + offset / 32.
  std::uint32_t bitband_read(std::uint32_t region_base, std::uint32_t offset);
  void bitband_write(std::uint32_t region_base, std::uint32_t offset, std::uint32_t value);
  // The word as the model holds it, without side effects; nullopt when no
  // model is mapped there.
  std::optional<std::uint32_t> peek(std::uint32_t addr);

  std::uint64_t writes() const { return writes_; }  // every write so far
  const std::vector<PpbWrite> &ppb_writes() const { return ppb_log_; }

 private:
  struct Region {
    std::uint32_t base, size;
    Peripheral *model;
    std::string name;
    Port port;
    std::function<bool()> clocked;
  };
  Region *find(std::uint32_t addr);
  bool usable(Region &r, std::uint32_t addr);
  std::uint32_t read_word(std::uint32_t addr);
  void write_word(std::uint32_t addr, std::uint32_t value, std::uint32_t mask);

  Scheduler &clock_;
  Warnings &warn_;
  std::vector<Region> regions_;
  std::function<std::uint64_t(Port)> wait_ps_;
  std::uint64_t writes_ = 0;
  std::vector<PpbWrite> ppb_log_;
};

}  // namespace inkpanel::vboard
