/*
 * Simulates SPI1 as a transmitting master with a one-frame buffer ahead of the shifter. A DR write
 * fills the buffer, pump starts a frame if the shifter is free, and shifted ends it at its due
 * time and starts the next. Bytes leave through on_byte, while nothing real is received. Mode
 * faults are checked on control writes and whenever the pins or their mapping change.
 */
#include "sim/vboard/spi.h"

#include <vector>

namespace inkpanel::vboard {

namespace {
constexpr int kNssPin = 4, kSckPin = 5, kMosiPin = 7;  // PA4, PA5, PA7 (no remap)

std::uint8_t reverse_bits(std::uint8_t b) {
  std::uint8_t r = 0;
  // Bit i moves to bit 7 - i: 0x06 becomes 0x60.
  for (int i = 0; i < 8; ++i) r = std::uint8_t(r | (((b >> i) & 1u) << (7 - i)));
  return r;
}
}  // namespace

Spi1::Spi1(Scheduler &clock, Warnings &warnings, const Rcc &rcc, GpioPort &port_a, Afio &afio)
    : Model(kBase, warnings), clock_(clock), rcc_(rcc), port_a_(port_a), afio_(afio) {
  // The callbacks hold this pointer, so the object must stay at its address for as long as the
  // port and AFIO can call them.
  port_a_.on_change.push_back([this] { check_mode_fault(); });
  afio_.on_change.push_back([this] { check_mode_fault(); });
}

std::uint32_t Spi1::sr() const {
  // A waiting frame counts as busy too, so BSY shows no gap between frames sent back to back.
  const bool bsy = shifting_ || (txbuf_full_ && enabled());
  return (rxne_ ? 1u : 0u) | (txbuf_full_ ? 0u : 2u) | (crcerr_ ? 0x10u : 0u) | (modf_ ? 0x20u : 0u) |
         (ovr_ ? 0x40u : 0u) | (bsy ? 0x80u : 0u);
}

std::uint32_t Spi1::peek(std::uint32_t off) {
  switch (off) {
    case 0x00:
      return cr1_;
    case 0x04:
      return cr2_;
    case 0x08:
      return sr();
    case 0x0C:
      return txbuf_;  // what was last written
    case 0x10:
      return crcpr_;
    case 0x1C:
      return i2scfgr_;
    case 0x20:
      return i2spr_;
  }
  return 0;
}

std::uint32_t Spi1::read(std::uint32_t off) {
  switch (off) {
    case 0x08: {
      const std::uint32_t v = sr();
      // OVR goes away only if DR was read while it was set and SR is read next; this read still
      // returns it as set.
      if (ovr_ && dr_read_after_ovr_) ovr_ = false;  // DR read, then SR read
      dr_read_after_ovr_ = false;
      if (modf_) sr_seen_with_modf_ = true;
      return v;
    }
    case 0x0C:
      rxne_ = false;
      dr_read_after_ovr_ = ovr_;
      return 0xFF;  // MISO is not connected: the line idles high
    case 0x14:
    case 0x18:
      return 0;  // RXCRCR, TXCRCR: no CRC computed
    case 0x00:
    case 0x04:
    case 0x10:
    case 0x1C:
    case 0x20:
      return peek(off);
  }
  return unknown_read(off);
}

void Spi1::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  switch (off) {
    case 0x00:
      write_cr1(merge(cr1_, value, mask) & 0xFFFF);
      break;
    case 0x04:
      cr2_ = merge(cr2_, value, mask) & 0xF7;
      check_mode_fault();
      break;
    case 0x08: {
      // Only CRCERR is software-clearable (write 0); OVR and MODF are not.
      const std::uint32_t v = value | ~mask;
      // Lanes that were not written count as ones, so a write to another byte does not clear
      // CRCERR.
      if (!(v & 0x10u)) crcerr_ = false;
      if (ovr_ && !(v & 0x40u))
        warn("SPI1 SR written to clear OVR: OVR is read-only and clears by reading DR, then SR");
      if (modf_) sr_seen_with_modf_ = true;
      break;
    }
    case 0x0C:
      // The new value replaces the one still waiting; the frame already in the shifter is not
      // affected.
      if (txbuf_full_) warn("SPI1 DR written while TXE was clear: a byte was lost");
      txbuf_ = std::uint16_t(value & mask);
      txbuf_full_ = true;
      pump();
      break;
    case 0x10:
      crcpr_ = merge(crcpr_, value, mask) & 0xFFFF;
      break;
    case 0x1C:
      i2scfgr_ = merge(i2scfgr_, value, mask);
      break;
    case 0x20:
      i2spr_ = merge(i2spr_, value, mask);
      break;
    default:
      unknown_write(off, value);
  }
}

void Spi1::write_cr1(std::uint32_t v) {
  // Done before the check below, so that the CR1 write which clears MODF can also set SPE and MSTR
  // again.
  if (modf_ && sr_seen_with_modf_) {
    modf_ = false;  // SR access, then this CR1 write
    sr_seen_with_modf_ = false;
  }
  if (modf_ && (v & (kSpe | kMstr))) {
    warn("SPI1 CR1: SPE and MSTR cannot be set while MODF is set (read SR, then write CR1)");
    v &= ~(kSpe | kMstr);
  }
  const bool was_on = cr1_ & kSpe;
  cr1_ = v;
  if (was_on && !(cr1_ & kSpe) && shifting_) warn("SPI1 switched off during a transfer");
  // The fault check comes first because it may clear SPE and MSTR, which must be settled before
  // pump decides whether to send.
  check_mode_fault();
  pump();
}

// NSS low while an enabled master: MODF, and the port drops to a disabled
// slave (MSTR and SPE cleared).
void Spi1::check_mode_fault() {
  // A fault clears both bits, so NSS staying low is reported once and not again until firmware
  // re-enables the master.
  if (!(cr1_ & kMstr) || !(cr1_ & kSpe)) return;
  bool nss_low;
  // With software slave management the SSI bit stands in for the pin, and a master has to set it.
  if (cr1_ & kSsm) {
    nss_low = !(cr1_ & kSsi);
  } else if (cr2_ & kSsoe) {
    nss_low = false;  // NSS is an output
  } else {
    // Hardware NSS: PA4, or PA15 with SPI1_REMAP.
    nss_low = afio_.spi1_remapped() ? false : port_a_.input_level(kNssPin, false) == 0;
  }
  if (!nss_low) return;
  warn("SPI1 mode fault: master with NSS low");
  modf_ = true;
  // An SR access from before this fault must not count towards clearing it.
  sr_seen_with_modf_ = false;
  cr1_ &= ~(kMstr | kSpe);
}

void Spi1::pump() {
  if (!shifting_ && txbuf_full_ && enabled()) start(clock_.now());
}

void Spi1::start(std::uint64_t t_ps) {
  // TXE is set again as soon as the frame moves to the shifter, so firmware can queue the next one
  // during the transfer. txbuf_ keeps its value and is read further down.
  txbuf_full_ = false;
  shifting_ = true;
  const bool dff16 = cr1_ & (1u << 11);
  shift_end_ = clock_.at(t_ps + (dff16 ? 16 : 8) * bit_ps(), [this](std::uint64_t due) { shifted(due); });
  if ((cr1_ & 3u) != 0) warn("SPI1 not in mode 0 (CPOL/CPHA set); the panel samples on rising edges");
  if (cr1_ & (1u << 15)) warn("SPI1 in bidirectional mode");
  // The end of the frame is already scheduled, so the status flags advance as usual even when no
  // byte reaches the wires.
  if (!port_a_.is_af_output(kSckPin) || !port_a_.is_af_output(kMosiPin) || afio_.spi1_remapped()) {
    warn("SPI1 byte sent but PA5/PA7 are not SPI1 alternate-function outputs");
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (dff16) {
    warn("SPI1 in 16-bit frame format");
    // The high byte goes out first, and both bytes carry the frame's start time.
    bytes = {std::uint8_t(txbuf_ >> 8), std::uint8_t(txbuf_)};
  } else {
    bytes = {std::uint8_t(txbuf_)};
  }
  for (auto b : bytes) {
    if (cr1_ & (1u << 7)) {
      warn("SPI1 sends LSB first; the panel reads MSB first");
      b = reverse_bits(b);
    }
    if (on_byte) on_byte(t_ps, b);
  }
}

void Spi1::shifted(std::uint64_t due_ps) {
  shift_end_ = 0;
  shifting_ = false;
  // RXNE still set means DR was not read since the last frame, so firmware that only sends will
  // see OVR from the second frame on.
  if (rxne_) ovr_ = true;  // nothing read the frame before
  rxne_ = true;
  // Continues from the due time and not from the current time, so late handling adds no gap: a
  // frame due at 1000 ps but handled at 1500 ps is followed by one starting at 1000 ps.
  if (txbuf_full_ && enabled()) start(due_ps);
}

}  // namespace inkpanel::vboard
