// A Board (inkpanel/board.h) as the driver's EPD_Board (Inc/EPD_board.h):
// the library's own, never installed (a program of its own reaches the panel
// through PanelAccess alone).
#pragma once

#include "EPD_board.h"
#include "inkpanel/board.h"

namespace inkpanel::app {

// What an EPD_Board's data points at: the board its five operations and the
// end of a write (flush) reach, and where its console lines go (`line` with
// `line_data`; null drops them).
struct BoardLines {
  Board *board = nullptr;
  void (*line)(const char *text, void *line_data) = nullptr;
  void *line_data = nullptr;
};

// The api table of an EPD_Board whose data is a BoardLines.
const EPD_BoardApi &board_api();

}  // namespace inkpanel::app
