// One panel behind the board I/O contract, chosen at run time. The driver's
// pin operations, SPI_Write and driver_delay_xms (compiled with this
// library's EPD_pins.h) call the board made current with set_board(); with
// none current they do nothing and BUSY reads ready.
#pragma once

#include <cstdint>
#include <string>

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

  // A failure of the link itself (a transfer that did not go out); empty when none.
  virtual std::string link_error() const { return {}; }
};

void set_board(Board *board);  // nullptr: none
Board *current_board();

}  // namespace inkpanel::app
