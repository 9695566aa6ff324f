#include "sim/vboard/gpio.h"

namespace inkpanel::vboard {

int GpioPort::input_level(int pin, bool sample) {
  if (is_gp_output(pin)) return odr_bit(pin);
  if (is_af_output(pin)) return af_level ? af_level(pin) : 0;
  if (cfg(pin) & 0xC) {  // floating or pulled input: something outside may drive it
    const int ext = external ? external(pin, sample) : -1;
    if (ext >= 0) return ext;
  }
  if ((cfg(pin) & 0xC) == 8) return odr_bit(pin);  // pull-up/down: ODR chooses
  return 0;
}

std::uint32_t GpioPort::reg(std::uint32_t off, bool sample) {
  switch (off) {
    case 0x00:
      return crl_;
    case 0x04:
      return crh_;
    case 0x08: {
      std::uint32_t idr = 0;
      for (int pin = 0; pin < 16; ++pin) idr |= std::uint32_t(input_level(pin, sample)) << pin;
      return idr;
    }
    case 0x0C:
      return odr_;
    case 0x10:
    case 0x14:
      return 0;  // BSRR, BRR are write-only
    case 0x18:
      return lckr_;
  }
  return sample ? unknown_read(off) : 0;
}

void GpioPort::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  switch (off) {
    case 0x00:
      crl_ = merge(crl_, value, mask);
      break;
    case 0x04:
      crh_ = merge(crh_, value, mask);
      break;
    case 0x08:
      return;  // IDR is read-only
    case 0x0C:
      odr_ = merge(odr_, value, mask) & 0xFFFF;
      break;
    case 0x10: {  // BSRR: set wins over reset
      const std::uint32_t v = value & mask;
      odr_ = ((odr_ & ~(v >> 16)) | (v & 0xFFFF)) & 0xFFFF;
      break;
    }
    case 0x14:
      odr_ &= ~(value & mask & 0xFFFF);
      break;
    case 0x18:
      lckr_ = merge(lckr_, value, mask);
      break;
    default:
      return unknown_write(off, value);
  }
  changed();
}

// BSRR and BRR act on the bits written: the alias sets or resets one pin.
void GpioPort::write_bit(std::uint32_t off, int bit, bool set) {
  if (off == 0x10 || off == 0x14) return write(off, set ? (1u << bit) : 0u, 0xFFFFFFFFu);
  Peripheral::write_bit(off, bit, set);
}

void GpioPort::changed() {
  for (auto &f : on_change) f();
}

}  // namespace inkpanel::vboard
