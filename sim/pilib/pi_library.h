// What the simulated Raspberry Pi libraries (sim/bcm2835, sim/wiringpi)
// share: the ends of a program's run in virtual time (a run limit, the clock
// stage, a SIGTERM at a set time, SIGINT and SIGTERM from outside), the
// panel's files written once at the end with a summary on stderr, delays cut
// at those ends, and the two C library calls each library stands in for in
// the program that links it:
//   puts  observed: each console line also goes to the live panel,
//         stamped with virtual time, for report.html;
//   time  the wall clock the program's clock stage reads, from the library
//         (the program's sources are the same as on the Pi).
// Both are defined here once, for whichever library is linked.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "sim/panel/env_settings.h"
#include "sim/panel/live_panel.h"

namespace inkpanel::sim {

// The settings of a run's ends, the same in both libraries.
struct RunSettings {
  std::optional<std::uint64_t> limit_us;       // whole run; none: no limit
  std::uint64_t clock_us = 10'000'000;         // clock stage, from the first time() read; 0: no end
  std::uint64_t poll_us = 1000;                // virtual cost of one time() read
  std::optional<std::uint64_t> sigterm_at_us;  // SIGTERM to the process at this virtual time
};

// <prefix>LIMIT_S and <prefix>CLOCK_S (10; 0 = no end), up to a day.
void read_run_ends(const EnvSettings &env, RunSettings &run);
// <prefix>POLL_US (1000), from 1 us to a minute.
void read_poll_us(const EnvSettings &env, RunSettings &run);

class PiLibrary {
 public:
  // tool: how the summary and failures name the library ("bcm2835 sim").
  explicit PiLibrary(const char *tool) : tool_(tool) {}
  virtual ~PiLibrary() = default;
  PiLibrary(const PiLibrary &) = default;
  PiLibrary &operator=(const PiLibrary &) = default;
  PiLibrary(PiLibrary &&) = default;
  PiLibrary &operator=(PiLibrary &&) = default;

  bool finished = false;       // the panel's files are written
  bool internal = false;       // inside the live panel's own code: time() is the real clock
  bool clock_started = false;  // the program read time(): its clock stage runs

  // The run's panel; null until it starts.
  virtual panel::LivePanel *live() const = 0;
  // The run's ends.
  virtual RunSettings &run() = 0;

  // SIGINT and SIGTERM end the run at the next check, with its files written.
  static void catch_signals();

  // Writes everything once; the summary goes to stderr, stdout stays the
  // program's console. Stopped by a signal (flush_console false), the
  // program's stdout buffer is left as the signal would leave it.
  void finish(const char *why, bool flush_console = true);

  // Called whenever virtual time has moved on: ends the run at a limit, as
  // if the process were stopped from outside.
  void check_limits();

  // A delay of ms on the run's panel: a run limit or a SIGTERM time inside it
  // ends the run there, not at the end of a long pause.
  void delay_ms(unsigned int ms);

  // The program's puts: the line to the live panel (when one is open) and to stdout.
  int put_line(const char *text);
  // The program's time(): the real clock inside the live panel's own code,
  // program_time() otherwise.
  std::time_t read_time();

  // Microseconds since 1970 on the real clock.
  static std::int64_t real_now_us();

 protected:
  // False while the program is no panel program yet: nothing is written.
  virtual bool may_finish() const { return true; }
  // Writes the panel's files (and the library's own); the live panel's summary.
  virtual std::string write_outputs() { return live()->finish(); }
  // Time since the clock stage began.
  virtual std::uint64_t clock_elapsed_us() const = 0;
  // The wall clock the program reads, with what a read costs.
  virtual std::time_t program_time() = 0;

 private:
  const char *tool_;
};

// The library linked into this program (each simulated library defines it).
PiLibrary &pi_library();

}  // namespace inkpanel::sim
