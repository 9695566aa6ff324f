// Panel session over the driver's command layer. The controller facts it
// relies on, beyond what the driver already sends:
//  - BUSY stays high while power-on, a refresh or power-off runs; the session
//    polls it with its own time-out for each (the driver's ReadBusy gives up
//    after 4 s and says nothing to its caller).
//  - Power off is update sequence 0x03 run by 0x20; deep sleep is 0x10 with
//    0x01. Only a reset and a new initialisation wake the controller, and its
//    RAM is not to be trusted afterwards.
//  - RAM survives a reset, so waking with either waveform keeps the picture
//    in RAM.
//  - A powered controller takes a new waveform table (0x32) at any time: the
//    register set-up, the window and the power-on of both initialisations are
//    the same, so switching between the full and the partial waveform is the
//    table alone, no reset.
//  - The full refresh's sequence 0xC7 enables clock and analog, displays, and
//    disables analog and clock again: after it the booster is off. A full
//    refresh needs nothing before it; the partial one (0x04, display only)
//    needs a power-on (0xC0) first.
//
// The panel is reached through the driver it is given alone: its command
// layer, one BUSY sample (BusyLevel) and the board's delay (DelayMs).
#include "inkpanel/session.h"

#include "EPD_panel.h"

namespace inkpanel {

namespace {

// Update sequence "disable analog, disable clock": the booster goes off.
const unsigned char kPowerOff[] = {0x22, 0x03};
// Deep sleep mode 1: the controller stops until the next hardware reset.
const unsigned char kDeepSleep[] = {0x10, 0x01};

// SPI bytes of the driver calls the session makes, group by group
// (ShowReport::bytes). The tests hold these against the wire.
constexpr std::uint32_t kPointerBytes = 2 + 3;                 // 0x4E X, 0x4F line
constexpr std::uint32_t kWindowBytes = 3 + 5 + kPointerBytes;  // 0x44, 0x45, then the pointer
// EPD_Init: 0x01, 0x0C, 0x2C, 0x3A, 0x3B, 0x11, the full window and pointer.
constexpr std::uint32_t kRegisterBytes = 4 + 4 + 2 + 2 + 2 + 2 + kWindowBytes;
constexpr std::uint32_t kPowerOnBytes = 2 + 1;      // 0x22 0xC0, 0x20
constexpr std::uint32_t kPowerOffBytes = 2 + 1;     // 0x22 0x03, 0x20
constexpr std::uint32_t kRefreshBytes = 2 + 1 + 1;  // 0x22 sequence, 0x20, 0xFF
constexpr std::uint32_t kInitBytes = kRegisterBytes + EPD_LUT_SIZE + kPowerOnBytes;
// EPD_Init: RST low for 100 ms, then 100 ms for the controller to come up.
constexpr std::uint32_t kResetMs = 200;

// 0x24, then the window's bytes.
std::uint32_t ram_bytes(int x_bytes, int rows) { return 1u + static_cast<std::uint32_t>(x_bytes * rows); }

// The last line of the panel is the first row of a RAM image.
constexpr int kTopLine = Canvas::kLines - 1;

unsigned char low_byte(int line) { return static_cast<unsigned char>(line & 0xFF); }
unsigned char high_byte(int line) { return static_cast<unsigned char>((line >> 8) & 0xFF); }

// X byte 15 holds panel X 120 and 121 in its two top bits; the others are not on the panel.
std::uint8_t visible_bits(int xbyte) { return xbyte == Canvas::kXBytes - 1 ? 0xC0 : 0xFF; }

struct Window {
  int row_first, row_last;  // RAM image rows (row r = line 249 - r)
  int x_first, x_last;      // X bytes
};

// Bounding window of the X bytes and rows in which the two pictures differ.
bool changed_window(const Canvas &a, const Canvas &b, Window &w) {
  const std::uint8_t *pa = a.ram_image(), *pb = b.ram_image();
  bool any = false;
  for (int row = 0; row < Canvas::kLines; ++row) {
    for (int x = 0; x < Canvas::kXBytes; ++x) {
      const int i = row * Canvas::kXBytes + x;
      if (((pa[i] ^ pb[i]) & visible_bits(x)) == 0) continue;
      if (!any) {
        w = {row, row, x, x};
        any = true;
        continue;
      }
      w.row_last = row;
      if (x < w.x_first) w.x_first = x;
      if (x > w.x_last) w.x_last = x;
    }
  }
  return any;
}

}  // namespace

void set_driver_log(LogFn log, void *context) {
#if defined(EPD_PROFILE_QUIET)
  EPD_SetLineSink(log, context);
#else
  // The other console profiles print their lines themselves.
  (void)log;
  (void)context;
#endif
}

const char *error_name(Error e) {
  switch (e) {
    case Error::Ok:
      return "ok";
    case Error::BusyTimeout:
      return "BUSY time-out";
  }
  return "?";
}

CanvasBox canvas_box(const ShowReport &r, Rotation rotation) {
  if (!r.sent) return CanvasBox{};
  // Landscape first: lines line_last..line_first run left to right, panel X down.
  const int lx0 = kTopLine - r.line_last, lx1 = kTopLine - r.line_first;
  const int ly0 = 8 * r.x_byte_first;
  const int ly1 = 8 * r.x_byte_last + 7 < Canvas::kPanelX ? 8 * r.x_byte_last + 7 : Canvas::kPanelX - 1;
  // Then turned as Canvas::to_landscape turns, the other way.
  switch (rotation) {
    case Rotation::R0:
      return {lx0, ly0, lx1 - lx0 + 1, ly1 - ly0 + 1};
    case Rotation::R90:  // landscape (lx, ly) is canvas (121 - ly, lx)
      return {kLandscapeHeight - 1 - ly1, lx0, ly1 - ly0 + 1, lx1 - lx0 + 1};
    case Rotation::R180:  // canvas (249 - lx, 121 - ly)
      return {kLandscapeWidth - 1 - lx1, kLandscapeHeight - 1 - ly1, lx1 - lx0 + 1, ly1 - ly0 + 1};
    case Rotation::R270:  // canvas (ly, 249 - lx)
      return {ly0, kLandscapeWidth - 1 - lx1, ly1 - ly0 + 1, lx1 - lx0 + 1};
  }
  return CanvasBox{};
}

template <class Driver>
BasicSession<Driver>::BasicSession(const Driver &driver, const SessionOptions &options)
    : driver_(&driver), options_(options) {
  set_driver_log(options_.log, options_.log_context);
}

template <class Driver>
BasicSession<Driver>::~BasicSession() {
  if (options_.power_down_at_end) end();
}

template <class Driver>
void BasicSession<Driver>::set_options(const SessionOptions &options) {
  options_ = options;
  set_driver_log(options_.log, options_.log_context);
}

template <class Driver>
void BasicSession<Driver>::assume_shown(const Canvas &picture) {
  shown_.load_ram_image(picture.ram_image());
  shown_known_ = true;
  // The controller's RAM may hold anything: rewrite it before a partial update.
  ram_trusted_ = false;
}

template <class Driver>
void BasicSession<Driver>::forget_shown() {
  shown_known_ = false;
  ram_trusted_ = false;
}

template <class Driver>
bool BasicSession<Driver>::wait_busy(std::uint32_t timeout_ms) {
  const std::uint32_t poll = options_.busy_poll_ms ? options_.busy_poll_ms : 1;
  std::uint32_t waited = 0;
  for (;;) {
    if (driver_->BusyLevel() == 0) return true;
    if (waited >= timeout_ms) return false;
    driver_->DelayMs(poll);
    waited += poll;
    report_.busy_ms += poll;
  }
}

template <class Driver>
Error BasicSession<Driver>::wake(State wanted) {
  if (wanted == State::PartialReady)
    driver_->init_Part();
  else
    driver_->init_Full();
  report_.bytes += kInitBytes;
  delay_ms_ += kResetMs;
  report_.woke = true;
  full_window_ = true;
  // Until power-on is known to be done the controller is in no usable state.
  state_ = State::Unsure;
  if (!wait_busy(options_.power_on_timeout_ms)) return Error::BusyTimeout;
  state_ = wanted;
  return Error::Ok;
}

// Ready for an update with the wanted waveform. Powered with the other one:
// the table alone (and for a partial update after a full refresh, which left
// the booster off, a power-on); otherwise a reset and a new initialisation.
// Waits until an earlier refresh has ended before sending anything.
template <class Driver>
Error BasicSession<Driver>::use_waveform(State wanted, std::uint32_t busy_timeout_ms) {
  if (state_ != State::FullReady && state_ != State::PartialReady && state_ != State::Standby)
    return wake(wanted);
  if (!wait_busy(busy_timeout_ms)) return Error::BusyTimeout;  // still busy from before: send nothing
  if (state_ == State::Standby) {
    // Powered down with the partial table: a partial update powers on again;
    // a full refresh's own sequence (0xC7) enables clock and analog itself.
    state_ = State::Unsure;
    if (wanted == State::PartialReady) {
      driver_->POWERON();
      report_.bytes += kPowerOnBytes;
      if (!wait_busy(options_.power_on_timeout_ms)) return Error::BusyTimeout;
      state_ = State::PartialReady;
      return Error::Ok;
    }
    state_ = State::PartialReady;  // the table it holds; the booster is off, as after a full refresh
  }
  if (state_ == wanted) return Error::Ok;
  const bool partial = wanted == State::PartialReady;
  driver_->WirteLUT(Driver::LUT(partial ? 1 : 0), EPD_LUT_SIZE);
  report_.bytes += EPD_LUT_SIZE;
  // Until the new table's power-on is known to be done the state is unknown.
  state_ = State::Unsure;
  if (partial) {
    driver_->POWERON();
    report_.bytes += kPowerOnBytes;
    if (!wait_busy(options_.power_on_timeout_ms)) return Error::BusyTimeout;
  }
  state_ = wanted;
  return Error::Ok;
}

template <class Driver>
void BasicSession<Driver>::start_report() {
  report_ = ShowReport{};
  delay_ms_ = 0;
}

template <class Driver>
Error BasicSession<Driver>::end_report(Error e) {
  std::uint64_t us = (std::uint64_t{delay_ms_} + report_.busy_ms) * 1000u;
  if (options_.spi_hz != 0)
    us += (std::uint64_t{report_.bytes} * 8'000'000u + options_.spi_hz - 1) / options_.spi_hz;
  report_.virtual_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(us);
  return e;
}

template <class Driver>
void BasicSession<Driver>::restore_ram() {
  // After a partial update the controller still holds that update's small
  // window: 4000 bytes written there would wrap inside it. An initialisation
  // leaves the full window and the pointer at its start.
  if (!full_window_) {
    driver_->part_display(0, Canvas::kXBytes - 1, low_byte(kTopLine), high_byte(kTopLine), 0, 0);
    report_.bytes += kWindowBytes;
    full_window_ = true;
  }
  driver_->WriteDispRam(Canvas::kPanelX, Canvas::kLines, shown_.ram_image());
  report_.bytes += ram_bytes(Canvas::kXBytes, Canvas::kLines);
  ram_trusted_ = true;
  report_.restored = true;
}

template <class Driver>
Error BasicSession<Driver>::begin() {
  if (state_ == State::FullReady || state_ == State::PartialReady || state_ == State::Standby)
    return Error::Ok;
  start_report();
  const Error e = wake(shown_known_ ? State::PartialReady : State::FullReady);
  if (e == Error::Ok && shown_known_ && !ram_trusted_) restore_ram();
  return end_report(e);
}

template <class Driver>
Error BasicSession<Driver>::show(const Canvas &canvas, Update mode) {
  start_report();
  if (mode == Update::Auto)
    mode = (options_.full_every != 0 && partials_ >= options_.full_every) ? Update::Full : Update::Partial;
  if (mode == Update::Partial && shown_known_) return end_report(show_partial(canvas));
  return end_report(show_full(canvas));
}

template <class Driver>
Error BasicSession<Driver>::show_full(const Canvas &canvas) {
  report_.done = Update::Full;
  Error e = use_waveform(State::FullReady, options_.full_timeout_ms);
  if (e != Error::Ok) return e;
  // EPD_Dis_Full writes into the window as it is: after a partial update, the whole panel again.
  if (!full_window_) {
    driver_->part_display(0, Canvas::kXBytes - 1, low_byte(kTopLine), high_byte(kTopLine), 0, 0);
    report_.bytes += kWindowBytes;
    full_window_ = true;
  }
  report_.sent = true;
  report_.x_byte_first = 0;
  report_.x_byte_last = Canvas::kXBytes - 1;
  report_.line_first = 0;
  report_.line_last = kTopLine;
  // The picture is about to change: until the refresh is seen to end it is unknown.
  shown_known_ = false;
  ram_trusted_ = false;
  driver_->Dis_Full(canvas.ram_image(), 1);
  report_.bytes += kPointerBytes + ram_bytes(Canvas::kXBytes, Canvas::kLines) + kRefreshBytes;
  if (!wait_busy(options_.full_timeout_ms)) return Error::BusyTimeout;
  shown_.load_ram_image(canvas.ram_image());
  shown_known_ = true;
  ram_trusted_ = true;
  partials_ = 0;
  return Error::Ok;
}

template <class Driver>
Error BasicSession<Driver>::show_partial(const Canvas &canvas) {
  report_.done = Update::Partial;
  Window w{};
  if (!changed_window(canvas, shown_, w)) return Error::Ok;

  Error e = use_waveform(State::PartialReady, options_.partial_timeout_ms);
  if (e != Error::Ok) return e;
  if (!ram_trusted_) restore_ram();

  const int line_high = kTopLine - w.row_first, line_low = kTopLine - w.row_last;
  const int x_bytes = w.x_last - w.x_first + 1, rows = w.row_last - w.row_first + 1;
  report_.sent = true;
  report_.x_byte_first = static_cast<std::uint8_t>(w.x_first);
  report_.x_byte_last = static_cast<std::uint8_t>(w.x_last);
  report_.line_first = static_cast<std::uint16_t>(line_low);
  report_.line_last = static_cast<std::uint16_t>(line_high);

  // The window's bytes, row after row, packed where the shown copy was: that
  // copy is replaced by the canvas once the refresh has ended, and is unknown
  // if it never does.
  shown_known_ = false;
  ram_trusted_ = false;
  std::uint8_t *packed = shown_.ram_image();
  const std::uint8_t *src = canvas.ram_image();
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < x_bytes; ++x)
      packed[r * x_bytes + x] = src[(w.row_first + r) * Canvas::kXBytes + w.x_first + x];

  const unsigned char x_pixels = static_cast<unsigned char>(8 * x_bytes);
  const unsigned char xs = static_cast<unsigned char>(w.x_first), xe = static_cast<unsigned char>(w.x_last);
  // Writing starts on the window's highest line and moves down (data entry mode 0x01).
  full_window_ = false;
  driver_->part_display(xs, xe, low_byte(line_high), high_byte(line_high), low_byte(line_low),
                        high_byte(line_low));
  driver_->WriteDispRam(x_pixels, static_cast<uint32_t>(rows), packed);
  driver_->Update_Part();
  report_.bytes += kWindowBytes + ram_bytes(x_bytes, rows) + kRefreshBytes;
  if (!wait_busy(options_.partial_timeout_ms)) return Error::BusyTimeout;
  // The same window again, so both of the controller's pictures agree for
  // the next partial update.
  driver_->part_display(xs, xe, low_byte(line_high), high_byte(line_high), low_byte(line_low),
                        high_byte(line_low));
  driver_->WriteDispRam(x_pixels, static_cast<uint32_t>(rows), packed);
  report_.bytes += kWindowBytes + ram_bytes(x_bytes, rows);

  shown_.load_ram_image(canvas.ram_image());
  shown_known_ = true;
  ram_trusted_ = true;
  ++partials_;
  return Error::Ok;
}

template <class Driver>
Error BasicSession<Driver>::sleep() {
  if (state_ == State::Asleep) return Error::Ok;
  if (state_ == State::Idle) {
    // Nothing known about the controller (it may sleep already): a reset
    // brings it to a state that takes commands.
    driver_->Init();
  }
  driver_->Write(kPowerOff, sizeof kPowerOff);
  driver_->WriteCMD(0x20);
  const bool off = wait_busy(options_.power_off_timeout_ms);
  // Deep sleep even when BUSY never fell: a stuck line must not keep the booster on.
  driver_->Write(kDeepSleep, sizeof kDeepSleep);
  state_ = State::Asleep;
  ram_trusted_ = false;
  return off ? Error::Ok : Error::BusyTimeout;
}

template <class Driver>
Error BasicSession<Driver>::power_off() {
  if (state_ != State::FullReady && state_ != State::PartialReady) return Error::Ok;
  driver_->Write(kPowerOff, sizeof kPowerOff);
  driver_->WriteCMD(0x20);
  report_.bytes += kPowerOffBytes;
  const bool off = wait_busy(options_.power_off_timeout_ms);
  // The full table stays FullReady: a full refresh leaves the booster off too,
  // and a partial update from there powers on after loading its table.
  if (!off)
    state_ = State::Unsure;
  else if (state_ == State::PartialReady)
    state_ = State::Standby;
  return end_report(off ? Error::Ok : Error::BusyTimeout);
}

template <class Driver>
void BasicSession<Driver>::end() {
  if (state_ != State::Idle && state_ != State::Asleep) sleep();
}

const epd::CApiPanel &default_driver(const epd::CApiPanel *) {
  static constexpr epd::CApiPanel kSeed{};
  return kSeed;
}

#if defined(EPD_BOARD_RUNTIME)
const epd::RuntimePanel &default_driver(const epd::RuntimePanel *) {
  static const epd::RuntimePanel seed = epd::default_panel();
  return seed;
}
#endif

// The build's session, compiled once with its driver.
#if defined(EPD_BOARD_RUNTIME)
template class BasicSession<epd::RuntimePanel>;
#else
template class BasicSession<epd::CApiPanel>;
#endif

}  // namespace inkpanel
