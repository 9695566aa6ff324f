// The simulated wiringPi: the part of wiringPi the panel modules, their
// example and a program of one's own on Broadcom numbering use
// (wiringPiSetupGpio, pinMode, pullUpDnControl, digitalWrite, digitalRead,
// delay, delayMicroseconds, millis, micros, wiringPiSPISetup,
// wiringPiSPISetupMode, wiringPiSPIGetFd, wiringPiSPIDataRW), over a session of the
// virtual panel in virtual time. It also supplies the wall clock the clock
// stage reads (time()), so a run is deterministic and ends by itself. The
// wiringPi functions are declared by wiringPi's own headers; this header is
// the control side, for tests that drive the simulation in-process.
//
// Settings come from environment variables, all optional, read at the first
// wiringPi call (the same set as the simulated bcm2835, prefix INKPANEL_WPI_):
//   INKPANEL_WPI_OUT                output folder (vpanel-out)
//   INKPANEL_WPI_BUSY_POWER_ON_US, _BUSY_FULL_US, _BUSY_PARTIAL_US
//                                   how long BUSY stays high after 0x20
//   INKPANEL_WPI_BUSY_STUCK=1       BUSY reads high for the whole run
//   INKPANEL_WPI_SCALE              picture scale (1)
//   INKPANEL_WPI_FAIL               comma list of what fails:
//                                     setup      wiringPiSetupGpio: -1, errno EACCES
//                                     spi_setup  wiringPiSPISetupMode: -1, errno ENOENT
//                                     transfers  wiringPiSPIDataRW: -1, errno EIO,
//                                                nothing reaches the panel
//   INKPANEL_WPI_FAIL_EVERY         with transfers: every n-th one fails (1 = all)
//   INKPANEL_WPI_MISO               the byte the bus returns for each byte sent (0xFF)
//   INKPANEL_WPI_LIMIT_S            end after this many virtual seconds
//   INKPANEL_WPI_CLOCK_S            length of the clock stage, from the first
//                                   time() read (10; 0 = no end)
//   INKPANEL_WPI_EPOCH              wall clock at the first time() read, whole
//                                   seconds since 1970 (default: the real time then)
//   INKPANEL_WPI_POLL_US            virtual cost of one time() read (1000)
//   INKPANEL_WPI_SIGTERM_AT_S       at this virtual time the process gets a
//                                   SIGTERM, as from kill or a service stop
// At a limit, at the program's own exit and on SIGINT/SIGTERM the outputs are
// written (the panel's files and wiringpi-calls.txt) and a summary goes to
// standard error. A signal then ends the process by its default action, with
// the program's stdout buffer unflushed, as on a Pi. A bad setting ends the
// process with status 64.
// Numbers are read strictly (finite, in range; MISO 0..255, FAIL_EVERY from 1,
// POLL_US 1..6e7 whole, LIMIT_S and CLOCK_S up to 86400 s).
//
// Misuse that real hardware would punish silently or with a crash (pin calls
// before wiringPiSetupGpio, writing a panel pin not set to output) is reported
// on standard error and ends the process with status 70.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/panel/live_panel.h"

namespace inkpanel::wpisim {

struct Settings {
  panel::LivePanelOptions session;  // out_dir, timing, busy_stuck, png_scale
  bool fail_setup = false;
  bool fail_spi_setup = false;
  bool fail_transfers = false;
  unsigned fail_every = 1;
  std::uint8_t miso = 0xFF;
  std::optional<std::uint64_t> limit_us;  // whole run; none: no limit
  std::uint64_t clock_us = 10'000'000;    // clock stage; 0: no end
  std::optional<std::int64_t> epoch_s;
  std::uint64_t poll_us = 1000;
  std::optional<std::uint64_t> sigterm_at_us;  // SIGTERM to the process at this virtual time
};

// The settings the environment gives (ends the process on a bad one).
Settings settings_from_environment();

// One call of wiringPiSPIDataRW as the program made it.
struct Transfer {
  int channel = 0;
  std::vector<std::uint8_t> sent;  // the buffer's content on entry
  int result = 0;
};

// Starts the simulation afresh with these settings; the previous state, its
// session included, is dropped without writing anything.
void start(const Settings &settings);

// The wiringPi set-up calls made so far, one line each ("pinMode 17 OUTPUT").
const std::vector<std::string> &calls();
const std::vector<Transfer> &transfers();

// The virtual panel session (opened at wiringPiSetupGpio, or here).
panel::LivePanel &session();

// Writes the session's outputs and wiringpi-calls.txt into the output
// folder; returns the session's summary.
std::string finish();

constexpr int kMisuseStatus = 70;

}  // namespace inkpanel::wpisim
