// One panel's board, chosen at run time: the board I/O contract of the driver
// (Inc/EPD_drive_gpio.h) on that panel's wires, with its clock and the state
// of its link. Each back end makes one; its PanelAccess (panel_access.h) owns
// it and the driver over it (an epd::RuntimePanel over an EPD_Board whose
// data leads to this object, lib/board_api.h), so two panels of one process
// reach two boards and nothing else binds one.
#pragma once

#include <cstdint>

namespace inkpanel::kio {
struct Error;  // inkpanel/kio_error.h
}  // namespace inkpanel::kio

namespace inkpanel::app {

class Board {
 public:
  virtual ~Board() = default;

  virtual void rst(int level) = 0;
  virtual void dc(int level) = 0;
  virtual int busy() = 0;
  virtual void spi(std::uint8_t byte) = 0;
  virtual void delay_ms(std::uint32_t ms) = 0;
  // Sends what is held back (a batched transfer), if anything.
  virtual void flush() {}

  // Microseconds on the board's clock: virtual time on the virtual panel,
  // the monotonic clock otherwise. For the demo's clock and progress notes.
  virtual std::uint64_t now_us() const = 0;
  // True when time on this board is virtual (nothing waits for real time).
  virtual bool virtual_time() const { return false; }

  // A failure of the link itself (a transfer, a line set or read that did not
  // go through), as the kernel I/O library reported it: kind, errno and hint.
  // Null while the link works, and on the boards that cannot tell (the
  // bcm2835 library and the virtual panel report no failed transfer). It
  // lives as long as the board.
  virtual const kio::Error *link_error() const { return nullptr; }
};

}  // namespace inkpanel::app
