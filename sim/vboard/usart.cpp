/*
 * Turns register writes into timed frames on TX. A DR write fills a one-character buffer; start()
 * moves it out and schedules frame_done(), which starts the next buffered character or sets TC.
 * Turning the transmitter on sends an idle frame first, and a character written meanwhile waits in
 * the buffer until it ends. on_char gets a character when its frame starts, not when it ends.
 */
#include "sim/vboard/usart.h"

#include <algorithm>

namespace inkpanel::vboard {

namespace {
constexpr int kTxPin = 2;  // PA2 (no remap)
constexpr double kTerminalBaud = 115200;
}  // namespace

// A BRR of 0 counts as 1, so it cannot make a bit zero long, which start() divides by.
std::uint64_t Usart2::bit_ps() const { return rcc_.pclk1_ps() * std::max<std::uint32_t>(brr_ & 0xFFFF, 1); }

std::uint64_t Usart2::frame_ps() const {
  // Half bits keep 0.5 and 1.5 stop bits whole numbers: 8N1 is 2 * (1 + 8) + 2 = 20 half bits, so
  // 10 bit times.
  const std::uint32_t stop_half_bits[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
  const std::uint64_t half_bits = 2 * (1 + ((cr1_ & kM) ? 9 : 8)) + stop_half_bits[(cr2_ >> 12) & 3];
  return half_bits * bit_ps() / 2;
}

std::uint32_t Usart2::peek(std::uint32_t off) {
  switch (off) {
    case 0x00:
      return (txbuf_full_ ? 0u : 0x80u) | (tc_ ? 0x40u : 0u);
    case 0x04:
      return txbuf_;
    case 0x08:
      return brr_;
    case 0x0C:
      return cr1_;
    case 0x10:
      return cr2_;
    case 0x14:
      return cr3_;
    case 0x18:
      return gtpr_;
  }
  return 0;
}

std::uint32_t Usart2::read(std::uint32_t off) {
  // Only read() arms the sequence; peek() leaves sr_read_ alone, so looking at SR does not change
  // what the next DR write does.
  if (off == 0x00) {
    sr_read_ = true;  // first half of the TC clearing sequence
    return peek(off);
  }
  if (off == 0x04) return 0;  // nothing arrives on PA3
  if (off <= 0x18) return peek(off);
  return unknown_read(off);
}

void Usart2::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  switch (off) {
    case 0x00:
      // rc_w0: writing 0 clears TC (RXNE too, not modelled); bytes not
      // written count as 1.
      if (!((value | ~mask) & 0x40u)) tc_ = false;
      break;
    case 0x04:
      if (!transmitting()) {
        warn("USART2 DR written with the USART or its transmitter off");
        break;
      }
      if (txbuf_full_) warn("USART2 DR written while TXE was clear: a character was lost");
      txbuf_ = std::uint16_t(value & mask & 0x1FF);
      txbuf_full_ = true;
      if (sr_read_) tc_ = false;  // SR read, then DR write
      sr_read_ = false;
      // With no frame under way the character leaves the buffer at once and TXE reads set again;
      // otherwise frame_done() fetches it.
      if (!shifting_) start(clock_.now(), false);
      break;
    case 0x08:
      brr_ = merge(brr_, value, mask) & 0xFFFF;
      break;
    case 0x0C: {
      const bool was = transmitting();
      cr1_ = merge(cr1_, value, mask) & 0x3FFF;
      if (!was && transmitting() && !shifting_) start(clock_.now(), true);
      break;
    }
    case 0x10:
      cr2_ = merge(cr2_, value, mask) & 0x7F7F;
      break;
    case 0x14:
      cr3_ = merge(cr3_, value, mask) & 0x7FF;
      break;
    case 0x18:
      gtpr_ = merge(gtpr_, value, mask) & 0xFFFF;
      break;
    default:
      unknown_write(off, value);
  }
}

// A frame on TX from t_ps: the idle frame after TE, or the buffered byte.
void Usart2::start(std::uint64_t t_ps, bool idle) {
  shifting_ = true;
  shifting_data_ = !idle;
  frame_end_ = clock_.at(t_ps + frame_ps(), [this](std::uint64_t due) { frame_done(due); });
  if (idle) return;
  // Freed before the pin check, so a frame that never reaches the terminal still takes its time
  // and sets TXE again.
  txbuf_full_ = false;
  std::uint8_t byte = std::uint8_t(txbuf_);
  if (!port_a_.is_af_output(kTxPin) || afio_.usart2_remapped()) {
    warn("USART2 transmits but PA2 is not its alternate-function output");
    return;
  }
  const double baud = double(kPsPerSecond) / double(bit_ps());
  const bool format_ok = !(cr1_ & kM) && !(cr1_ & kPce);
  if (!format_ok) warn("USART2 frame format is not 8N1");
  // The 2 % margin accepts 112896 to 117504 baud; BRR = 312 at a 36 MHz PCLK1 gives about 115385
  // and passes.
  const bool rate_ok = baud >= kTerminalBaud * 0.98 && baud <= kTerminalBaud * 1.02;
  if (!rate_ok) warn("USART2 runs at " + std::to_string(int(baud)) + " baud");
  if (!format_ok || !rate_ok) byte = '?';
  if (on_char) on_char(t_ps, byte);
}

void Usart2::frame_done(std::uint64_t due_ps) {
  frame_end_ = 0;
  shifting_ = false;
  const bool was_data = shifting_data_;
  if (txbuf_full_ && transmitting()) {
    start(due_ps, false);
  } else if (was_data && !txbuf_full_) {
    // An idle frame that ends with nothing buffered leaves TC as it was.
    tc_ = true;
  }
}

}  // namespace inkpanel::vboard
