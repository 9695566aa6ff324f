// One panel behind the board I/O contract, chosen at run time. The driver's
// default board (EPD_DefaultBoard, lib/board.cpp), SPI_Write and
// driver_delay_xms call the board a BoardBinding has bound; with none bound
// they do nothing and BUSY reads ready.
//
// A panel access (panel_access.h) binds its board around each of its own
// operations; a program that calls the driver itself while the panel is open
// (the demo) binds the board around those calls.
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

// Binds `board` to the driver for the guard's lifetime; at its end the board
// bound before (or none) is bound again, so guards nest. One driver a
// process: a program with several panels (the Python module) binds one at a
// time, under its own lock.
class BoardBinding {
 public:
  explicit BoardBinding(Board &board);
  ~BoardBinding();
  BoardBinding(const BoardBinding &) = delete;
  BoardBinding &operator=(const BoardBinding &) = delete;

 private:
  Board *previous_;
};

}  // namespace inkpanel::app
