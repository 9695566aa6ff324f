// The recording board driving a virtual panel: every event the driver makes
// on the recording board feeds the model, and BUSY reads come from it. Tests
// then say "the panel now shows this".
#pragma once

#include "sim/panel/panel.h"
#include "tests/recboard/recboard.h"

namespace inkpanel::recpanel {

// Fresh recording board (clock 0, no events) with a fresh panel behind it.
panel::Panel &attach(panel::Timing timing = {});

// The panel attached last.
panel::Panel &current();

// Runs the panel's clock to the board's and returns it.
panel::Panel &settle();

// A copy of the panel, finished at the board's clock: the open command group
// is closed and a refresh still running has ended.
panel::Panel finished();

// The board's events as a recording (source "recboard").
wire::Recording recording();

}  // namespace inkpanel::recpanel
