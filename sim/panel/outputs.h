// Everything a run of the virtual panel leaves behind, in one folder:
//   events.txt          the event file (wire.h format)
//   frame-NNN-<kind>.png one picture per refresh, NNN from 001
//   last.png            what the panel shows at the end
//   contact.png         all frames on one sheet
//   trace.vcd           the wire trace
//   log.txt             the decoded command log, frames and warnings
//   warnings.txt        the checker's warnings, one a line (empty when none)
#pragma once

#include <string>

#include "panel.h"
#include "wire.h"

namespace inkpanel::panel {

struct OutputOptions {
  std::string out_dir = "vpanel-out";
  int png_scale = 1;
  int sheet_columns = 4;
  bool write_events = true;  // off when the event file is the input
  bool write_vcd = true;
};

// Writes the files (creating out_dir) and returns a short summary of what is
// where. Throws std::runtime_error when a file cannot be written.
std::string write_outputs(const OutputOptions &o, const wire::Recording &r, const Panel &p);

}  // namespace inkpanel::panel
