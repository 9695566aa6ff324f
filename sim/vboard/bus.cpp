/*
 * Routes peripheral accesses from the core to the model whose region holds the address. Narrow and
 * bit-band accesses are first reduced to a word address with a mask or a bit number. A mapped
 * access then pays its port's wait, lets events due by that time run, and passes the clock gate.
 * Where there is no model or no clock, reads give 0 and writes are dropped with a warning. The
 * write counter includes dropped writes, and Core compares it to recognise loops that only wait.
 */
#include "sim/vboard/bus.h"

#include <optional>
#include <stdexcept>

namespace inkpanel::vboard {

namespace {
constexpr std::uint32_t kPpbBase = 0xE0000000;
}

void Bus::map(std::uint32_t base, std::uint32_t size, Peripheral &model, std::string name, Port port,
              std::function<bool()> clocked) {
  for (const auto &r : regions_)
    if (base < r.base + r.size && r.base < base + size)
      throw std::logic_error(name + " overlaps " + r.name + " in the memory map");
  regions_.push_back({base, size, &model, std::move(name), port, std::move(clocked)});
}

Bus::Region *Bus::find(std::uint32_t addr) {
  // The unsigned difference also rules out addresses below the base: 0x40010000 - 0x40010800 wraps
  // to 0xFFFFF800, well above a size of 0x400.
  for (auto &r : regions_)
    if (addr - r.base < r.size) return &r;
  return nullptr;
}

bool Bus::usable(Region &r, std::uint32_t addr) {
  if (wait_ps_) clock_.advance(wait_ps_(r.port));
  // Due events run after the wait is added and before the gate is read, so the model and its clock
  // are seen as of the moment the access completes.
  clock_.run_due();
  if (r.clocked && !r.clocked()) {
    warn_.add(r.name + " accessed at " + hex(addr) + " with its clock off in RCC");
    return false;
  }
  return true;
}

std::uint32_t Bus::read_word(std::uint32_t addr) {
  Region *r = find(addr);
  if (!r) {
    clock_.run_due();
    warn_.add("unmodelled peripheral read at " + hex(addr));
    return 0;
  }
  return usable(*r, addr) ? r->model->read(addr - r->base) : 0;
}

void Bus::write_word(std::uint32_t addr, std::uint32_t value, std::uint32_t mask) {
  ++writes_;
  if (addr >= kPpbBase && ppb_log_.size() < 10'000) ppb_log_.push_back({addr, value, mask});
  Region *r = find(addr);
  if (!r) {
    clock_.run_due();
    warn_.add("unmodelled peripheral write of " + hex(value) + " at " + hex(addr));
    return;
  }
  if (usable(*r, addr)) r->model->write(addr - r->base, value, mask);
}

// Registers are 32 bits wide: narrower reads take the word and shift, and
// narrower writes carry only the addressed byte lanes.
std::uint32_t Bus::read(std::uint32_t addr, unsigned size) {
  const std::uint32_t shift = (addr & 3) * 8;
  return (read_word(addr & ~3u) >> shift) & (lane_mask(size, 0));
}

void Bus::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
  const std::uint32_t shift = (addr & 3) * 8;
  write_word(addr & ~3u, value << shift, lane_mask(size, shift));
}

std::uint32_t Bus::bitband_read(std::uint32_t region_base, std::uint32_t offset) {
  // For example, offset 0x2101B4 from 0x40000000 is byte 0x4001080D, bit 5, which is bit 13 of the
  // word at 0x4001080C.
  const std::uint32_t byte = region_base + offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
  return (read_word(byte & ~3u) >> bit) & 1u;
}

void Bus::bitband_write(std::uint32_t region_base, std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t byte = region_base + offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
  const std::uint32_t word = byte & ~3u;
  ++writes_;
  Region *r = find(word);
  if (!r) {
    clock_.run_due();
    warn_.add("unmodelled peripheral write at " + hex(word) + " through the bit-band alias");
    return;
  }
  if (usable(*r, word)) r->model->write_bit(word - r->base, int(bit), (value & 1u) != 0);
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t addr) {
  addr &= ~3u;
  Region *r = find(addr);
  if (!r) return std::nullopt;
  // Due events still run, but no wait is charged and the clock gate is not consulted.
  clock_.run_due();
  return r->model->peek(addr - r->base);
}

}  // namespace inkpanel::vboard
