// The panel behind the Python module, in plain C++: one app::PanelAccess
// (apps/inkpanel/lib/include/inkpanel/panel_access.h), opened the way the inkpanel command
// opens it, with its back end, lock, cache and panel session; and the
// conversion of any picture to what the panel shows through the imaging
// library's public functions, so Python and the command give the same bytes.
//
// Failures are thrown as PanelError with the kind the Python exception is
// picked by, the back end's message and the errno of the failed call, all
// taken from the app::Failure as it came (nothing is reopened). The bindings (module.cpp)
// release the GIL around every call here that can wait for the panel.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/failure.h"
#include "inkpanel/imaging.h"
#include "inkpanel/session.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/status.h"

namespace inkpanel::py {

// The kind picks the Python exception: its row of the failure table
// (inkpanel/failure.h) names the class.
// The errno is that of the failed system call (the kernel I/O library's, the
// lock's, an output file's), 0 otherwise; the bindings give it to the Python
// exception as its errno.
class PanelError : public std::runtime_error {
 public:
  PanelError(FailureKind kind, const std::string &message, int sys_errno = 0)
      : std::runtime_error(message), kind_(kind), sys_errno_(sys_errno) {}
  FailureKind kind() const { return kind_; }
  int sys_errno() const { return sys_errno_; }

 private:
  FailureKind kind_;
  int sys_errno_;
};

struct OpenSettings {
  std::optional<app::Backend> backend;  // none: the command's default choice
  std::string spidev, gpiochip, pins, out_dir;
  bool trust_out = false;  // out_dir although it is a link or others could swap it
  std::uint32_t spi_hz = 0;
  double wait_s = app::kDefaultWaitS;
  Rotation rotation = Rotation::R0;
  std::uint16_t full_every = SessionOptions{}.full_every;
  // Asked every 20 ms while open() waits for the panel's lock: true gives up
  // (PanelError Failed). The bindings check for Ctrl-C here.
  std::function<bool()> stop_waiting;
};

// How a picture of pixels is laid out in memory (Pillow's modes "1", "L",
// "LA", "RGB", "RGBA"): the imaging library's, whose decoders grey them.
using PixelLayout = imaging::PixelLayout;

struct PictureSettings {
  imaging::Fit fit = imaging::Fit::contain;
  imaging::DitherOptions dither;
};

// Timings of the last show, for benchmarks.
struct ShowTiming {
  double convert_us = 0;  // pixels to the panel's RAM image
  double show_us = 0;     // the session's show, waits included
  // The rotation of the canvas shown: the window's canvas x and y are in it.
  Rotation rotation = Rotation::R0;
};

// Grey pixels as the imaging decoders make them: colour to BT.601 luma,
// transparency laid over white. Throws std::invalid_argument on a size that
// does not match the data.
using imaging::to_grey;

// The picture as the panel in `rotation` shows it: reduced, fitted to the
// canvas of that rotation and dithered, then turned into the controller's RAM
// image; the same steps as imaging::load() takes for a PNG file.
Canvas picture_canvas(const imaging::GreyImage &grey, Rotation rotation, const PictureSettings &settings);

// The module's memory bound on converting a picture, as the command's
// --max-memory: 48 MiB.
constexpr std::uint64_t kDefaultMaxMemory = imaging::kDefaultMaxMemory;

// A picture whose pixels arrive a strip of whole rows at a time (Python
// hands them over as it takes them out of a Pillow image or an array), grey
// and averaged over the same k x k blocks as picture_canvas() averages a
// whole picture, as they come: neither the picture's bytes nor its full-size
// grey is ever held here. What it holds (the reduced picture, a row of block
// sums, the strips, the conversion after) is checked against `max_memory`
// before any pixel comes: PanelError (Failed) saying what it needs.
class PixelReducer {
 public:
  PixelReducer(int width, int height, PixelLayout layout, Rotation rotation, imaging::Fit fit,
               std::uint64_t max_memory);
  int width() const { return width_; }
  int height() const { return height_; }
  // Rows a strip should hold: about 1 MiB of the caller's bytes.
  int strip_rows() const { return strip_rows_; }
  // Whole rows in `layout`, continuing where the last strip ended. Throws
  // std::invalid_argument for a part row or rows past the last.
  void add(const std::uint8_t *data, std::size_t size);
  // The reduced picture once every row is in (std::invalid_argument before).
  const imaging::GreyImage &reduced() const;

 private:
  int width_, height_;
  PixelLayout layout_;
  std::size_t k_, row_bytes_;
  int strip_rows_ = 1;
  int rows_in_ = 0;
  std::vector<std::uint8_t> grey_;   // one row at full size (k > 1)
  std::vector<std::uint32_t> sums_;  // a row of block sums (k > 1)
  imaging::GreyImage out_;
};

// The Canvas of a picture reduced by PixelReducer: the rest of picture_canvas().
Canvas reduced_canvas(const imaging::GreyImage &reduced, Rotation rotation, const PictureSettings &settings);

class PanelCore {
 public:
  explicit PanelCore(const OpenSettings &settings);
  ~PanelCore();  // close(), errors dropped
  PanelCore(const PanelCore &) = delete;
  PanelCore &operator=(const PanelCore &) = delete;

  app::Backend backend() const { return backend_; }
  const std::string &device() const { return device_; }
  // The notes the opener had for stderr (the virtual panel chosen by default,
  // a wait for another process): the module turns them into Python warnings.
  const std::vector<std::string> &open_notes() const { return open_notes_; }
  Rotation rotation() const { return rotation_.load(); }
  void set_rotation(Rotation r) { rotation_.store(r); }
  int width() const;
  int height() const;
  // The getters below wait for an operation another thread has under way.
  bool closed() const;

  // Returns when the panel shows it. Nothing changed: nothing is sent.
  void show(const Canvas &canvas, Update mode);
  void show_pixels(const std::uint8_t *data, std::size_t size, int width, int height, PixelLayout layout,
                   const PictureSettings &settings, Update mode);
  void show_ram_image(const std::uint8_t *image, std::size_t size, Update mode);
  void show_reduced(const PixelReducer &pixels, const PictureSettings &settings, Update mode);

  // Power off and deep sleep; the next show wakes the panel.
  void sleep();
  // Sleeps the panel (when it was woken), releases it and its lock; the
  // virtual panel writes its pictures and state. Safe to call twice. In a
  // child of os.fork() it only drops the child's copy: nothing is sent.
  void close();

  bool asleep() const;
  ShowReport last_report() const;
  ShowTiming last_timing() const;
  // What the session knows the panel shows (a blank canvas when unknown).
  Canvas shown_canvas() const;

  // Virtual back end only: what its controller model (the one the back end
  // writes its outputs from, PanelAccess::virtual_panel) shows now and
  // whether it is in deep sleep (after close(): what it showed and how it
  // was left at close()). False when the back end is not the virtual panel.
  bool virtual_picture(Canvas &out);
  bool virtual_asleep(bool &asleep);
  // Summary of the virtual panel's outputs written by close().
  std::string close_summary() const;

 private:
  // With mutex_ held.
  void show_converted(const Canvas &canvas, Update mode, double convert_us);
  void sleep_locked();
  void check_open() const;  // throws when closed, or in a child of os.fork()
  bool forked() const;      // this is a child of the process that opened the panel
  Canvas picture_of(const panel::Panel &model) const;
  // The virtual panel's picture and sleep as close() leaves them.
  void keep_closed_state(const app::PanelAccess &access);
  PanelError error_of(const app::Failure &f) const;

  OpenSettings settings_;
  // The back end, its lock and cache, and the panel session: one object.
  std::unique_ptr<app::PanelAccess> access_;
  ShowReport report_;
  app::Backend backend_ = app::Backend::Virtual;
  std::string device_;
  std::vector<std::string> open_notes_;
  std::atomic<Rotation> rotation_{Rotation::R0};
  ShowTiming timing_;
  std::string close_summary_;
  std::optional<bool> closed_asleep_;     // the virtual panel's deep sleep when closed
  std::optional<Canvas> closed_picture_;  // and what it showed then (its RAM image)
  long owner_pid_;                        // the process that opened the panel
  // This panel's calls, one at a time; other panels have their own driver
  // and their own lock, and run meanwhile. A child of os.fork() takes a new
  // one (lock()): the parent's may be held by a thread the child does not
  // have, and would stay locked in the child for good. The old one is left.
  std::mutex &lock() const;
  mutable std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  mutable long mutex_pid_ = owner_pid_;
};

}  // namespace inkpanel::py
