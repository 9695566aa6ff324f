// LivePanel: the virtual panel run live for the simulated back ends (bcm2835,
// wiringPi, the virtual STM32 board): they report each pin change, SPI byte
// and delay as it happens on a virtual clock, read BUSY from the model, and at
// the end write the event file, the pictures, the contact sheet, the trace
// and the decoded log into one output folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/own_file.h"
#include "sim/panel/panel.h"
#include "sim/wire/wire.h"

namespace inkpanel::panel {

// Events a session keeps for its event file and trace: the run's first ones.
// About 16 bytes each in memory, 20 in events.txt and 110 in trace.vcd.
constexpr std::size_t kEventsKept = 250'000;

struct LivePanelOptions {
  std::string out_dir = "vpanel-out";  // created if missing
  // The folder opened once by the caller (the virtual back end, which checks
  // it first); when it is not open, out_dir is created and opened here.
  files::Folder folder;
  std::string source = "unknown";  // which build: bcm2835, wiringpi, vboard
  std::uint32_t spi_hz = 500000;   // for the trace's bit timing
  Timing timing;
  bool busy_stuck = false;  // BUSY reads high for the whole run
  int png_scale = 1;
};

class LivePanel {
 public:
  explicit LivePanel(LivePanelOptions options);
  // Frame PNGs are written as the refreshes end (the first one also clears
  // the folder of an earlier run's outputs); the rest waits for finish().
  ~LivePanel();

  std::uint64_t now_us() const;
  void advance_us(std::uint64_t us);

  // Each call records an event stamped with now_us() and feeds the model.
  void rst(int level);
  void dc(int level);
  void cs(int level);
  void spi(std::uint8_t byte);
  void delay_ms(std::uint32_t ms);  // records the delay and advances the clock
  int busy();                       // samples BUSY (recorded), 0 or 1
  // The program's console output at now_us(), for report.html.
  void console(std::string_view text);
  // The same at a time of the source's own clock (a UART's character time).
  void console(std::uint64_t t_us, std::string_view text);

  // Before the first event: the panel continues from an earlier run (state.h).
  void resume(const LastingState &s);

  const Panel &panel() const;                // the live model
  const wire::Recording &recording() const;  // the first kEventsKept events so far

  // Writes everything into out_dir (see outputs.h for the files); returns a
  // short summary of what is where. Safe to call more than once (rewrites the
  // files); the live model is not changed by it. Throws std::runtime_error
  // naming the file when one cannot be written (a frame PNG earlier included).
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace inkpanel::panel
