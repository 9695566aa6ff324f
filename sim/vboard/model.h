// What every peripheral model of the virtual board shares: the register
// interface the bus calls, the warning list, and small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/scheduler.h"

namespace inkpanel::vboard {

std::string hex(std::uint32_t v);

// Bytes of a word that an access of `size` bytes at byte `shift` covers.
inline std::uint32_t lane_mask(unsigned size, std::uint32_t shift) {
  const std::uint32_t m = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  return m << shift;
}
inline std::uint32_t merge(std::uint32_t old, std::uint32_t v, std::uint32_t mask) {
  return (old & ~mask) | (v & mask);
}

// What the firmware does that the board does not model, or that a real chip
// would not do, collected once per text and stamped with the virtual time.
class Warnings {
 public:
  explicit Warnings(const Scheduler &clock) : clock_(clock) {}
  void add(const std::string &text);
  const std::vector<BoardWarning> &list() const { return list_; }
  // Drops what was added after the list had n entries (peeks are not the
  // firmware's doing).
  void truncate(std::size_t n) {
    if (n < list_.size()) list_.resize(n);
  }

 private:
  const Scheduler &clock_;
  std::vector<BoardWarning> list_;
};

// A peripheral: 32-bit registers at word offsets from its base. The bus
// hands every access over as a word: reads return the whole word, writes
// carry the byte lanes the core wrote in `mask`.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // The core's read, with the register's read side effects.
  virtual std::uint32_t read(std::uint32_t off) = 0;
  // The same value without side effects (debugger view, bit-band RMW).
  virtual std::uint32_t peek(std::uint32_t off) = 0;
  virtual void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) = 0;
  // A bit-band alias write (ARMv7-M B2.5): the word is read and written
  // back with one bit changed, unless the register acts on the bits written.
  virtual void write_bit(std::uint32_t off, int bit, bool set) {
    const std::uint32_t old = peek(off);
    write(off, set ? (old | (1u << bit)) : (old & ~(1u << bit)), 0xFFFFFFFFu);
  }
};

// Base of the models: its base address and the warning list, so that a
// register it does not know is reported with its address.
class Model : public Peripheral {
 protected:
  Model(std::uint32_t base, Warnings &warnings) : base_(base), warn_(warnings) {}
  std::uint32_t unknown_read(std::uint32_t off) {
    warn_.add("unmodelled peripheral read at " + hex(base_ + off));
    return 0;
  }
  void unknown_write(std::uint32_t off, std::uint32_t v) {
    warn_.add("unmodelled peripheral write of " + hex(v) + " at " + hex(base_ + off));
  }
  void warn(const std::string &text) { warn_.add(text); }

  std::uint32_t base_;
  Warnings &warn_;
};

}  // namespace inkpanel::vboard
