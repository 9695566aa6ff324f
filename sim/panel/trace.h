// Wire traces of a recording: a VCD file with RST, DC, CS, SCK, MOSI and
// BUSY that PulseView and GTKWave open, and the decoded command log.
#pragma once

#include <ostream>
#include <string>

#include "sim/panel/panel.h"
#include "sim/wire/wire.h"

namespace inkpanel::panel {

// VCD with a 1 ns timescale. Each SPI byte is clocked out MSB first in SPI
// mode 0 (MOSI set while SCK is low, sampled on the rising edge) at the
// recording's spi_hz, starting at the byte's time. Sources that give a byte
// no wire time (the recording board) put several bytes at one instant: the
// trace lays them out back to back and moves later events along by as much,
// until a pause takes up the shift again. BUSY is the level the panel drove
// (from the model); CS stays low when the source never drives it. A
// recording that left events out ends at its last event with a $comment
// saying how many.
void write_vcd(std::ostream &out, const wire::Recording &r, const Panel &p);

// The decoded log, one line per command group with its time in ms, then the
// frames and the warnings.
void write_log(std::ostream &out, const Panel &p);
void write_warnings(std::ostream &out, const Panel &p);

}  // namespace inkpanel::panel
