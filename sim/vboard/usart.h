// USART2 transmitter, RM0008 27 (registers 27.6). Setting TE (with UE)
// sends an idle frame first (27.3.2). A DR write clears TXE; the frame moves
// to the shift register when that is free (TXE sets again) and lasts
// start + 8 or 9 data bits + the stop bits, one bit being BRR PCLK1 cycles
// (baud = PCLK1 / USARTDIV, USARTDIV = BRR / 16, 27.3.4). TC sets when a
// data frame has left with the buffer empty; it clears by an SR read
// followed by a DR write, or by writing 0 to it. Nothing arrives on RX.
#pragma once

#include <functional>

#include "sim/vboard/afio.h"
#include "sim/vboard/gpio.h"
#include "sim/vboard/rcc.h"

namespace inkpanel::vboard {

class Usart2 : public Model {
 public:
  static constexpr std::uint32_t kBase = 0x40004400;

  Usart2(Scheduler &clock, Warnings &warnings, const Rcc &rcc, const GpioPort &port_a, const Afio &afio)
      : Model(kBase, warnings), clock_(clock), rcc_(rcc), port_a_(port_a), afio_(afio) {}

  std::uint32_t read(std::uint32_t off) override;
  std::uint32_t peek(std::uint32_t off) override;
  void write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) override;

  // Each character as the terminal on TX (115200 8N1) receives it: '?' for
  // a frame at another rate or format. t_ps: start of the frame.
  std::function<void(std::uint64_t t_ps, std::uint8_t byte)> on_char;

 private:
  bool transmitting() const { return (cr1_ & kUe) && (cr1_ & kTe); }
  std::uint64_t bit_ps() const;
  std::uint64_t frame_ps() const;
  void start(std::uint64_t t_ps, bool idle);
  void frame_done(std::uint64_t due_ps);

  static constexpr std::uint32_t kUe = 1u << 13, kTe = 1u << 3, kM = 1u << 12, kPce = 1u << 10;
  Scheduler &clock_;
  const Rcc &rcc_;
  const GpioPort &port_a_;
  const Afio &afio_;
  std::uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  bool txbuf_full_ = false, shifting_ = false, shifting_data_ = false, tc_ = true, sr_read_ = false;
  std::uint16_t txbuf_ = 0;
  Scheduler::Id frame_end_ = 0;
};

}  // namespace inkpanel::vboard
