// SPI1 as a master transmitter, RM0008 25 (registers 25.5). A DR write
// fills the TX buffer; the frame moves to the shift register when that is
// free (TXE sets again) and takes 8 (DFF: 16) SCK periods of
// PCLK2 / 2^(BR+1) (25.3.3, 25.3.5); BSY is set while a frame shifts or
// waits. Every frame shifted in sets RXNE; one arriving with RXNE still
// set sets OVR, which is read-only in SR and clears by a DR read followed
// by an SR read (25.4.7). The mode fault (25.3.10) is watched all the time
// the port is an enabled master: SSI low with SSM, or the NSS pin low
// without SSM and SSOE; MODF clears by an SR access followed by a CR1
// write, and SPE and MSTR cannot be set while it stands.
#pragma once

#include <functional>

#include "sim/vboard/afio.h"
#include "sim/vboard/gpio.h"
#include "sim/vboard/rcc.h"

namespace inkpanel::vboard {

class Spi1 : public Model {
 public:
  static constexpr std::uint32_t kBase = 0x40013000;

  Spi1(Scheduler &clock, Warnings &warnings, const Rcc &rcc, GpioPort &port_a, Afio &afio);

  std::uint32_t read(std::uint32_t off) override;
  std::uint32_t peek(std::uint32_t off) override;
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  bool on_wire() const { return shifting_; }  // a frame is being shifted out
  // Each byte as it starts on MOSI (only when PA5/PA7 carry SPI1).
  std::function<void(std::uint64_t t_ps, std::uint8_t byte)> on_byte;

 private:
  bool enabled() const { return (cr1_ & kSpe) && (cr1_ & kMstr); }
  std::uint32_t sr() const;
  std::uint64_t bit_ps() const { return rcc_.pclk2_ps() * (2u << ((cr1_ >> 3) & 7)); }
  void pump();
  void start(std::uint64_t t_ps);
  void shifted(std::uint64_t due_ps);
  void check_mode_fault();
  void write_cr1(std::uint32_t v);

  static constexpr std::uint32_t kMstr = 1u << 2, kSpe = 1u << 6, kSsi = 1u << 8, kSsm = 1u << 9;
  static constexpr std::uint32_t kSsoe = 1u << 2;

  Scheduler &clock_;
  const Rcc &rcc_;
  GpioPort &port_a_;
  Afio &afio_;
  std::uint32_t cr1_ = 0, cr2_ = 0, crcpr_ = 7, i2scfgr_ = 0, i2spr_ = 2;
  bool txbuf_full_ = false, shifting_ = false, rxne_ = false, ovr_ = false, modf_ = false, crcerr_ = false;
  bool dr_read_after_ovr_ = false, sr_seen_with_modf_ = false;
  std::uint16_t txbuf_ = 0;
  Scheduler::Id shift_end_ = 0;
};

}  // namespace inkpanel::vboard
