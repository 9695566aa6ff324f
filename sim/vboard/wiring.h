// The panel board's wiring between the STM32 and the virtual panel: SPI1
// (PA5 SCK, PA7 MOSI) into the panel, RST on PA9, DC on PC7, CS on PB6 as
// push-pull outputs, the panel's BUSY into PA8. Every level change and byte
// is recorded as a wire event, and the panel session follows virtual time.
#pragma once

#include <array>
#include <vector>

#include "sim/vboard/gpio.h"
#include "sim/panel/live_panel.h"
#include "sim/vboard/spi.h"
#include "sim/wire/wire.h"

namespace inkpanel::vboard {

class PanelWiring {
 public:
  PanelWiring(Scheduler &clock, Warnings &warnings, panel::LivePanel &session,
              std::array<GpioPort *, 4> ports, Spi1 &spi);

  void sync();  // the panel catches up with virtual time
  const std::vector<wire::Event> &events() const { return events_; }

 private:
  int busy(int pin, bool sample);
  void spi_byte(std::uint64_t t_ps, std::uint8_t b);
  void lines_update();
  void record(wire::Kind kind, std::uint32_t value);

  Scheduler &clock_;
  Warnings &warn_;
  panel::LivePanel &session_;
  std::array<GpioPort *, 4> ports_;
  const Spi1 &spi_;
  int rst_ = -1, dc_ = -1, cs_ = -1;  // -1 while the pin is not driven
  std::vector<wire::Event> events_;
};

}  // namespace inkpanel::vboard
