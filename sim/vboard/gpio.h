// General-purpose I/O port, RM0008 9.2: CRL/CRH with 4 bits a pin (MODE[1:0]
// output speed, 0 = input; CNF[3:2]), IDR, ODR, BSRR (set wins over reset),
// BRR, LCKR kept as written. What drives an input pin from outside, and the
// level of an alternate-function output, come from the board's wiring.
#pragma once

#include <functional>
#include <vector>

#include "sim/vboard/model.h"

namespace inkpanel::vboard {

class GpioPort : public Model {
 public:
  static constexpr std::uint32_t kBaseA = 0x40010800;  // B, C, D follow every 0x400

  GpioPort(std::uint32_t base, Warnings &warnings) : Model(base, warnings) {}

  std::uint32_t read(std::uint32_t off) override { return reg(off, true); }
  std::uint32_t peek(std::uint32_t off) override { return reg(off, false); }
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;
  void write_bit(std::uint32_t off, int bit, bool set) override;

  std::uint32_t cfg(int pin) const { return ((pin < 8 ? crl_ : crh_) >> ((pin & 7) * 4)) & 0xF; }
  bool is_output(int pin) const { return (cfg(pin) & 3u) != 0; }
  bool is_gp_output(int pin) const { return is_output(pin) && (cfg(pin) & 8u) == 0; }
  bool is_af_output(int pin) const { return is_output(pin) && (cfg(pin) & 8u) != 0; }
  int odr_bit(int pin) const { return int((odr_ >> pin) & 1u); }
  // The level a push-pull output drives, -1 for a pin that drives nothing.
  int driven(int pin) const { return is_gp_output(pin) ? odr_bit(pin) : -1; }
  // The level an input pin reads (sample: the firmware's read, which the
  // wiring may record).
  int input_level(int pin, bool sample);

  // Wiring: an outside source for input pins (-1: nothing drives the pin),
  // the idle level of alternate-function outputs, and who hears of changes.
  std::function<int(int pin, bool sample)> external;
  std::function<int(int pin)> af_level;
  std::vector<std::function<void()>> on_change;

 private:
  std::uint32_t reg(std::uint32_t off, bool sample);
  void changed();

  std::uint32_t crl_ = 0x44444444, crh_ = 0x44444444, odr_ = 0, lckr_ = 0;
};

}  // namespace inkpanel::vboard
