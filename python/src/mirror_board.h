// The virtual panel as the Python module looks at it. The virtual back end
// keeps its controller model to itself until the panel is closed; a notebook
// wants to see the picture after every show. So the module puts this board
// between the driver and the virtual back end: every wire operation goes on
// to the back end unchanged (which answers BUSY and keeps the clock), and a
// second controller model of sim/panel is fed the same events with the back
// end's time stamps. Both models see the same stream from the same state, so
// they show the same picture.
#pragma once

#include <cstdint>
#include <string>

#include "inkpanel/board.h"
#include "panel.h"

namespace inkpanel::py {

class MirrorBoard : public app::Board {
 public:
  // `inner`: the virtual back end's board. `dir`: its folder, whose state.txt
  // (when there) the mirror resumes from, as the back end does.
  MirrorBoard(app::Board &inner, const std::string &dir);

  void rst(int level) override;
  void dc(int level) override;
  int busy() override;
  void spi(std::uint8_t byte) override;
  void delay_ms(std::uint32_t ms) override;
  void flush() override { inner_.flush(); }
  std::uint64_t now_us() const override { return inner_.now_us(); }
  bool virtual_time() const override { return inner_.virtual_time(); }
  std::string link_error() const override { return inner_.link_error(); }

  // The model brought up to the back end's clock.
  const panel::Panel &model();

 private:
  void feed(wire::Kind kind, std::uint32_t value, std::uint64_t t_us);

  app::Board &inner_;
  panel::Panel model_;
};

// The timing of the virtual back end as its INKPANEL_VIRTUAL_* settings give it.
panel::Timing virtual_timing();
bool virtual_busy_stuck();

}  // namespace inkpanel::py
