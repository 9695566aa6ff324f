#include "python/src/core.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "inkpanel/kio_words.h"
#include "util/own_file.h"
#include "inkpanel/status.h"
#include "sim/panel/panel.h"

namespace inkpanel::py {

namespace {

// The signal handlers are the process's: a back end may install the
// command's own SIGINT and SIGTERM handlers while it opens, and two panels
// opening at once must not save and restore them across each other. Held only
// while a back end is set up, never while a panel is driven. A child of
// os.fork() gets a new one (the old one may be held by a thread the child
// does not have).
std::mutex *g_signals = new std::mutex;
[[maybe_unused]] const int g_new_signal_lock_in_child =
    pthread_atfork(nullptr, nullptr, [] { g_signals = new std::mutex; });

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The kernel back end's settings given as arguments of open().
kio::Given given_args(const OpenSettings &s) {
  kio::Given g;
  g.spidev = !s.spidev.empty();
  g.gpiochip = !s.gpiochip.empty();
  g.pins = !s.pins.empty();
  g.spi_hz = s.spi_hz != 0;
  return g;
}

// Puts the handlers of SIGINT and SIGTERM back as they were at construction.
class KeepSignals {
 public:
  KeepSignals() {
    sigaction(SIGINT, nullptr, &int_);
    sigaction(SIGTERM, nullptr, &term_);
  }
  ~KeepSignals() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGTERM, &term_, nullptr);
  }
  KeepSignals(const KeepSignals &) = delete;
  KeepSignals &operator=(const KeepSignals &) = delete;

 private:
  struct sigaction int_ {};
  struct sigaction term_ {};
};

bool turned(Rotation r) { return r == Rotation::R90 || r == Rotation::R270; }

void turn_half(imaging::Bitmap &b) {
  imaging::Bitmap out(b.width, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) out.set(b.width - 1 - x, b.height - 1 - y, b.white(x, y));
  b = std::move(out);
}

// The virtual panel's folder taken from the working folder at open: a program
// that changes its working folder later (os.chdir, a notebook's %cd) still
// has the panel write its files at close into the folder it opened, not into
// one of the same name elsewhere. Left as given when there is no working
// folder to take (removed): the open then fails as it would.
std::string absolute_dir(std::string dir) {
  if (dir.empty()) dir = app::kDefaultVirtualDir;
  if (dir[0] == '/') return dir;
  char *cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return dir;
  std::string full(cwd);
  std::free(cwd);
  return full + (full.back() == '/' ? "" : "/") + dir;
}

}  // namespace

int reduction_for(int width, int height, const imaging::Conversion &c) {
  return imaging::block_factor(imaging::fit_scale(width, height, c.width, c.height, c.fit, c.rotation));
}

namespace {

imaging::Conversion conversion_for(Rotation rotation, imaging::Fit fit) {
  imaging::Conversion c;
  c.width = turned(rotation) ? imaging::kLandscapeHeight : imaging::kLandscapeWidth;
  c.height = turned(rotation) ? imaging::kLandscapeWidth : imaging::kLandscapeHeight;
  c.fit = fit;
  return c;
}

std::string mib_text(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + (1u << 20) - 1) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

const char *layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Bits:
      return "1-bit";
    case PixelLayout::L:
      return "grey";
    case PixelLayout::LA:
      return "grey and alpha";
    case PixelLayout::RGB:
      return "RGB";
    case PixelLayout::RGBA:
      return "RGBA";
  }
  return "?";
}

}  // namespace

PixelReducer::PixelReducer(int width, int height, PixelLayout layout, Rotation rotation, imaging::Fit fit,
                           std::uint64_t max_memory)
    : width_(width), height_(height), layout_(layout) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("the picture has no pixels");
  const imaging::Conversion c = conversion_for(rotation, fit);
  k_ = static_cast<std::size_t>(reduction_for(width, height, c));
  const std::uint64_t row = imaging::pixel_bytes(width, 1, layout);
  const std::uint64_t ow = (static_cast<std::uint64_t>(width) + k_ - 1) / k_;
  const std::uint64_t oh = (static_cast<std::uint64_t>(height) + k_ - 1) / k_;
  constexpr std::uint64_t kStrip = 1u << 20;
  strip_rows_ = static_cast<int>(std::clamp<std::uint64_t>(kStrip / std::max<std::uint64_t>(row, 1), 1,
                                                           static_cast<std::uint64_t>(height)));
  // The reduced picture, and the fit's turned copy and work beside it; a
  // row of sums and of grey; the strip the caller hands over and the one it
  // cuts it from.
  const std::uint64_t needed = 3 * ow * oh + (k_ > 1 ? 4 * ow + static_cast<std::uint64_t>(width) : 0) +
                               2 * row * static_cast<std::uint64_t>(strip_rows_) + (256u << 10);
  if (needed > max_memory) {
    const std::uint64_t mib = (needed + (1u << 20) - 1) >> 20;
    throw PanelError(FailureKind::Failed,
                     "converting this " + std::string(layout_name(layout)) + " picture of " +
                         std::to_string(width) + " x " + std::to_string(height) + " needs about " +
                         mib_text(needed) +
                         " of memory, more than max_memory=" + std::to_string(max_memory >> 20) +
                         " allows; max_memory=" + std::to_string(mib) + " allows it");
  }
  if (row > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  row_bytes_ = static_cast<std::size_t>(row);
  out_ = imaging::GreyImage(static_cast<int>(ow), static_cast<int>(oh));
  if (k_ > 1) {
    grey_.resize(static_cast<std::size_t>(width));
    sums_.assign(static_cast<std::size_t>(ow), 0);
  }
}

void PixelReducer::add(const std::uint8_t *data, std::size_t size) {
  if (size % row_bytes_ != 0)
    throw std::invalid_argument("a strip of " + std::to_string(size) + " bytes is no whole number of " +
                                std::to_string(row_bytes_) + "-byte rows");
  const std::size_t rows = size / row_bytes_;
  if (rows > static_cast<std::size_t>(height_ - rows_in_))
    throw std::invalid_argument("more rows than the picture's " + std::to_string(height_));
  const std::size_t w = static_cast<std::size_t>(width_), h = static_cast<std::size_t>(height_);
  const std::size_t ow = static_cast<std::size_t>(out_.width);
  for (std::size_t r = 0; r < rows; ++r, data += row_bytes_) {
    const std::size_t y = static_cast<std::size_t>(rows_in_++);
    if (k_ == 1) {
      imaging::grey_row(data, w, layout_, out_.pixels.data() + y * w);
      continue;
    }
    imaging::grey_row(data, w, layout_, grey_.data());
    for (std::size_t x = 0; x < w; ++x) sums_[x / k_] += grey_[x];
    if ((y + 1) % k_ != 0 && y + 1 != h) continue;
    // A row of blocks, y % k + 1 rows high (the last may be lower than k).
    imaging::block_means(sums_.data(), w, y % k_ + 1, k_, out_.pixels.data() + y / k_ * ow);
    std::fill(sums_.begin(), sums_.end(), 0u);
  }
}

const imaging::GreyImage &PixelReducer::reduced() const {
  if (rows_in_ != height_)
    throw std::invalid_argument("the picture has " + std::to_string(height_) + " rows, " +
                                std::to_string(rows_in_) + " came");
  return out_;
}

Canvas picture_canvas(const imaging::GreyImage &grey, Rotation rotation, const PictureSettings &settings) {
  // A large picture is first averaged over whole k x k blocks, as the PNG
  // decoder does while it reads the same picture from a file for the command
  // (imaging::load): then the fit's own scaling gives the same pixels.
  const imaging::Conversion c = conversion_for(rotation, settings.fit);
  return reduced_canvas(imaging::reduce_blocks(grey, reduction_for(grey.width, grey.height, c)), rotation,
                        settings);
}

Canvas reduced_canvas(const imaging::GreyImage &reduced, Rotation rotation, const PictureSettings &settings) {
  imaging::Conversion c = conversion_for(rotation, settings.fit);
  c.dither = settings.dither;
  imaging::Bitmap b = imaging::convert(reduced, c);
  // full_screen_image() takes the landscape canvas (rotation 0) and the turned
  // one whose columns are panel X (rotation 270); 180 and 90 are those two
  // given a half turn.
  if (rotation == Rotation::R180 || rotation == Rotation::R90) turn_half(b);
  const imaging::RamImage ram = imaging::full_screen_image(b);
  Canvas canvas(rotation);
  canvas.load_ram_image(ram.data());
  return canvas;
}

PanelCore::PanelCore(const OpenSettings &s) : settings_(s), rotation_(s.rotation), owner_pid_(getpid()) {
  app::OpenOptions o;
  o.backend = s.backend;
  o.spidev = s.spidev;
  o.gpiochip = s.gpiochip;
  o.pins = s.pins;
  o.spi_hz = s.spi_hz;
  o.out_dir = absolute_dir(s.out_dir);
  o.trust_out_dir = s.trust_out;
  o.wait_s = s.wait_s;
  o.note = [this](const std::string &line) { open_notes_.push_back(line); };
  o.names = kPythonNames;
  o.stop_waiting = s.stop_waiting;
  // The wait for the panel's lock (another process may hold it for long)
  // holds nothing of this process: the other panels go on meanwhile. A back
  // end may install the command's own SIGINT and SIGTERM handlers (which only
  // note the signal); in Python, Ctrl-C must stay Python's: they are saved
  // once the lock is held and put back after the open, under g_signals.
  std::unique_lock<std::mutex> signals(*g_signals, std::defer_lock);
  std::optional<KeepSignals> keep;
  auto keep_signals = [&signals, &keep] {
    if (signals.owns_lock()) return;
    signals.lock();
    keep.emplace();
  };
  o.locked = keep_signals;
  try {
    access_ = app::PanelAccess::open(o);
  } catch (const app::Failure &f) {
    keep_signals();
    throw error_of(f);
  }
  keep_signals();
  keep.reset();
  signals.unlock();
  backend_ = access_->backend();
  device_ = access_->device();
  SessionOptions so = access_->session().options();
  so.full_every = s.full_every;
  access_->session().set_options(so);
}

// The Failure's kind picks the exception (the failure table), its errno goes
// with it. The message names settings as open() takes them (OpenOptions::names
// is Python's); a failure of the kernel I/O library is worded here with the
// arguments given, the one in use (a failed transfer) included.
PanelError PanelCore::error_of(const app::Failure &f) const {
  if (f.cause()) return {f.kind(), kio::words(f.cause(), kPythonNames, given_args(settings_)), f.sys_errno()};
  return {f.kind(), f.what(), f.sys_errno()};
}

PanelCore::~PanelCore() {
  try {
    close();
  } catch (const std::exception &e) {
    // A destructor cannot raise: said on stderr as the module says what
    // Python cannot be told. close() explicitly (or a with block) to get it
    // as an exception.
    std::fprintf(stderr, "inkpanel: while closing the panel: %s\n", files::printable(e.what(), true).c_str());
  }
}

int PanelCore::width() const { return turned(rotation()) ? Canvas::kPanelX : Canvas::kLines; }
int PanelCore::height() const { return turned(rotation()) ? Canvas::kLines : Canvas::kPanelX; }

bool PanelCore::closed() const {
  std::lock_guard<std::mutex> held(lock());
  return !access_;
}

bool PanelCore::asleep() const {
  std::lock_guard<std::mutex> held(lock());
  return !access_ || !access_->session().awake();
}

ShowReport PanelCore::last_report() const {
  std::lock_guard<std::mutex> held(lock());
  return report_;
}

ShowTiming PanelCore::last_timing() const {
  std::lock_guard<std::mutex> held(lock());
  return timing_;
}

std::string PanelCore::close_summary() const {
  std::lock_guard<std::mutex> held(lock());
  return close_summary_;
}

bool PanelCore::forked() const { return getpid() != owner_pid_; }

std::mutex &PanelCore::lock() const {
  if (getpid() != mutex_pid_) {
    static_cast<void>(mutex_.release());
    mutex_ = std::make_unique<std::mutex>();
    mutex_pid_ = getpid();
  }
  return *mutex_;
}

void PanelCore::check_open() const {
  if (!access_) throw PanelError(FailureKind::Failed, "the panel is closed");
  if (forked())
    throw PanelError(FailureKind::Failed,
                     "the panel was opened by process " + std::to_string(owner_pid_) +
                         " before os.fork(): only that process drives it; open the panel "
                         "in the process that uses it");
}

void PanelCore::show(const Canvas &canvas, Update mode) { show_converted(canvas, mode, 0); }

void PanelCore::show_converted(const Canvas &canvas, Update mode, double convert_us) {
  std::lock_guard<std::mutex> held(lock());
  check_open();
  const auto start = std::chrono::steady_clock::now();
  timing_.convert_us = convert_us;
  timing_.rotation = canvas.rotation();
  try {
    report_ = access_->show(canvas, mode);
  } catch (const app::Failure &f) {
    timing_.show_us = micros_since(start);
    throw error_of(f);
  }
  timing_.show_us = micros_since(start);
}

void PanelCore::show_pixels(const std::uint8_t *data, std::size_t size, int width, int height,
                            PixelLayout layout, const PictureSettings &settings, Update mode) {
  const auto start = std::chrono::steady_clock::now();
  const Canvas canvas = picture_canvas(to_grey(data, size, width, height, layout), rotation(), settings);
  show_converted(canvas, mode, micros_since(start));
}

void PanelCore::show_reduced(const PixelReducer &pixels, const PictureSettings &settings, Update mode) {
  const auto start = std::chrono::steady_clock::now();
  const Canvas canvas = reduced_canvas(pixels.reduced(), rotation(), settings);
  show_converted(canvas, mode, micros_since(start));
}

void PanelCore::show_ram_image(const std::uint8_t *image, std::size_t size, Update mode) {
  if (size != Canvas::kImageBytes)
    throw std::invalid_argument("a RAM image has " + std::to_string(Canvas::kImageBytes) + " bytes, not " +
                                std::to_string(size));
  Canvas canvas(rotation());
  canvas.load_ram_image(image);
  show(canvas, mode);
}

void PanelCore::sleep() {
  std::lock_guard<std::mutex> held(lock());
  check_open();
  // Through the service, sleep() asks it for deep sleep now; close() leaves
  // the panel to the service's power policy.
  if (access_->backend() == app::Backend::Service) {
    try {
      access_->sleep();
    } catch (const app::Failure &f) {
      throw error_of(f);
    }
    return;
  }
  sleep_locked();
}

void PanelCore::sleep_locked() {
  if (!access_->session().awake()) return;  // asleep already, or not woken by this process
  try {
    access_->sleep();
  } catch (const app::Failure &f) {
    throw error_of(f);
  }
}

void PanelCore::close() {
  std::lock_guard<std::mutex> held(lock());
  if (!access_) return;
  if (forked()) {
    // A child of os.fork() shares the parent's descriptors: closing would
    // put the parent's panel to sleep, write its files and let go of the
    // parent's lock (a flock belongs to the open file both share). The
    // child only lets go of its copy; its descriptors close when it ends.
    keep_closed_state(*access_);
    static_cast<void>(access_.release());
    return;
  }
  std::optional<PanelError> sleep_failure;
  try {
    sleep_locked();
  } catch (const PanelError &e) {
    sleep_failure = e;
  }
  // The session is asleep now (or failed to power down, reported below):
  // closing sends nothing more.
  std::unique_ptr<app::PanelAccess> access = std::move(access_);
  try {
    close_summary_ = access->close();
  } catch (const app::Failure &f) {
    keep_closed_state(*access);
    throw error_of(f);
  }
  keep_closed_state(*access);
  if (sleep_failure) throw *sleep_failure;
}

void PanelCore::keep_closed_state(const app::PanelAccess &access) {
  if (const panel::Panel *model = access.virtual_panel()) {
    closed_asleep_ = model->asleep();
    closed_picture_ = picture_of(*model);
  }
}

Canvas PanelCore::shown_canvas() const {
  std::lock_guard<std::mutex> held(lock());
  Canvas c(rotation());
  if (access_ && access_->session().shown_known()) c.load_ram_image(access_->session().shown().ram_image());
  return c;
}

Canvas PanelCore::picture_of(const panel::Panel &model) const {
  Canvas c(rotation());
  std::uint8_t *ram = c.ram_image();
  // Picture rows are lines 0..249; the RAM image starts with line 249.
  for (int line = 0; line < Canvas::kLines; ++line)
    for (int x = 0; x < Canvas::kXBytes; ++x)
      ram[(Canvas::kLines - 1 - line) * Canvas::kXBytes + x] = model.shown().bytes[line][x];
  return c;
}

bool PanelCore::virtual_picture(Canvas &out) {
  std::lock_guard<std::mutex> held(lock());
  if (closed_picture_) {
    // In the rotation the panel has now, as while it was open.
    out = Canvas(rotation());
    out.load_ram_image(closed_picture_->ram_image());
    return true;
  }
  const panel::Panel *model = access_ ? access_->virtual_panel() : nullptr;
  if (model == nullptr) return false;
  out = picture_of(*model);
  return true;
}

bool PanelCore::virtual_asleep(bool &asleep) {
  std::lock_guard<std::mutex> held(lock());
  if (closed_asleep_) {
    asleep = *closed_asleep_;
    return true;
  }
  const panel::Panel *model = access_ ? access_->virtual_panel() : nullptr;
  if (model == nullptr) return false;
  asleep = model->asleep();
  return true;
}

}  // namespace inkpanel::py
