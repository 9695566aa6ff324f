#include "inkpanel/panel_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <unistd.h>

#include <optional>

#include "apps/inkpanel/lib/backends.h"
#include "inkpanel/status.h"
#include "inkpanel/kio_words.h"

namespace inkpanel::app {

std::string device_key(const std::string &path) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  for (char &c : base)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
  if (base.empty() || base[0] == '.') base = "device" + base;
  return base;
}

bool node_exists(const std::string &path) {
  // open() rather than stat(): the node may be provided at the system-call
  // boundary (the simulated kernel of the tests) as the kernel provides it.
  // O_NONBLOCK: a FIFO named as the node (INKPANEL_SPIDEV) must not hold us
  // in open() waiting for a writer; it is there, and the back end then says
  // what it is not, as for --spi.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno != ENOENT && errno != ENOTDIR && errno != ENODEV && errno != ENXIO;
}

Choice choose_backend(const OpenOptions &o) {
  Choice c;
  if (kio::Error e = kio::config_from_env(c.config)) throw kio_failure(e, o);
  if (!o.spidev.empty()) c.config.spidev = o.spidev;
  if (!o.gpiochip.empty()) c.config.gpiochip = o.gpiochip;
  if (!o.pins.empty()) {
    if (kio::Error e = kio::parse_pins(o.pins, c.config.pins)) throw kio_failure(e, o);
  }
  // A clock filled in as a number (Python's spi_hz=) is checked as the
  // command's --spi-hz is, before the lock: a panel in use must not hide it.
  if (o.spi_hz != 0) {
    if (kio::Error e = kio::parse_spi_hz(std::to_string(o.spi_hz), c.config.spi_hz)) throw kio_failure(e, o);
  }
  if (o.backend) {
    c.backend = *o.backend;
    c.why = std::string("--backend ") + backend_name(c.backend);
    return c;
  }
  if (!o.spidev.empty() || !o.gpiochip.empty() || !o.pins.empty()) {
    // The caller named the panel's node, chip or lines: a panel is wired, and
    // a node that is not there is a failure to report rather than a reason
    // to draw on a virtual panel nobody looks at.
    c.backend = Backend::Linux;
    c.why = "the panel's SPI node, GPIO chip or lines were given";
  } else if (node_exists(c.config.spidev)) {
    c.backend = Backend::Linux;
    c.why = "the SPI node " + c.config.spidev + " exists";
  } else if (!kio::check_chip(c.config)) {
    // The panel's GPIO lines are there but the SPI node is not: a Pi with SPI
    // off. The kernel back end then fails with the enable-SPI hint rather
    // than drawing on a virtual panel nobody looks at.
    c.backend = Backend::Linux;
    c.why = "a GPIO chip names the panel's lines, but there is no SPI node " + c.config.spidev;
  } else if (!virtual_panel_linked()) {
    c.backend = Backend::Linux;
    c.why = "there is no SPI node " + c.config.spidev + ", and this program has no virtual panel";
  } else {
    c.backend = Backend::Virtual;
    c.why = "there is no SPI node " + c.config.spidev;
  }
  return c;
}

void check_settings(const OpenOptions &o) {
  if (choose_backend(o).backend == Backend::Virtual) check_virtual_settings();
}

namespace {

// A link that failed while the panel was in use (a transfer, a line set or
// read) is the failure to report, whatever the session made of the silence
// after it: the kernel I/O library's error, kind and errno kept as the cause.
// The link stays failed: each later operation reports it again, as nothing
// more reaches the panel. The message is the library's own: a failure in use
// names no setting to change.
void check_link(const Board &board) {
  if (const kio::Error *link = board.link_error()) throw Failure(status_of(link->kind), link->message, *link);
}

std::unique_ptr<PanelAccess> open_backend(const OpenOptions &o) {
  Choice c = choose_backend(o);
  switch (c.backend) {
    case Backend::Linux:
      return open_linux(o, c.config);
    case Backend::Bcm2835:
      return open_bcm2835(o, c.config);
    case Backend::Service:
      break;
    case Backend::Virtual: {
      const std::string dir = o.out_dir.empty() ? kDefaultVirtualDir : o.out_dir;
      if (!o.backend && o.note)
        o.note(c.why + ": showing on the virtual panel in " + dir + "/ (last.png); " +
               o.name_of(Named::Backend) + " to choose");
      return open_virtual(o, dir);
    }
  }
  throw Failure(kUsage, "unknown back end");
}

}  // namespace

std::unique_ptr<PanelAccess> PanelAccess::open(const OpenOptions &o, LogFn log, void *log_context) {
  std::unique_ptr<PanelAccess> access;
  try {
    if (o.use_service) access = open_service(o);
    if (!access) access = open_backend(o);
  } catch (const Failure &f) {
    // Worded where it was found in the command's terms; the caller's own.
    if (f.named() == Named::None || o.name_of == nullptr) throw;
    throw f.named_as(o.name_of(f.named()));
  }
  access->start_session(log, log_context);
  return access;
}

void PanelAccess::relay(const char *line, void *access) {
  auto *a = static_cast<PanelAccess *>(access);
  a->console_line(line);
  if (a->log_) a->log_(line, a->log_context_);
}

void PanelAccess::start_session(LogFn log, void *log_context) {
  log_ = log;
  log_context_ = log_context;
  SessionOptions so;
  so.log = &PanelAccess::relay;
  so.log_context = this;
  so.spi_hz = spi_hz_;
  session_ = std::make_unique<Session>(so);
  if (auto picture = state_tag_ ? cache_.load(*state_tag_) : std::nullopt) {
    Canvas c;
    c.load_ram_image(picture->data());
    known_ = c;
    session_->assume_shown(c);
  }
}

PanelAccess::~PanelAccess() {
  if (!session_) return;
  try {
    finish();
  } catch (const Failure &) {
    // A destructor cannot report: the commands call finish() or close() themselves.
  }
  const BoardBinding bound(*board_);
  on_wire();
  session_.reset();
  set_driver_log(nullptr, nullptr);  // the sink was this object
}

void PanelAccess::on_wire() {
  // The driver's console lines go to one sink a process: to this panel's
  // record while this panel is the one on the wire.
  set_driver_log(&PanelAccess::relay, this);
}

void PanelAccess::assume_shown(const Canvas &picture) {
  known_ = picture;
  session_->assume_shown(picture);
}

void PanelAccess::check_open() const {
  // Once closed, the lock is another process's to take: nothing more may go
  // out, and the cache may already name that process's picture.
  if (closed_) throw Failure(kFailed, "the panel is closed");
}

const ShowReport &PanelAccess::show(const Canvas &canvas, Update mode) {
  check_open();
  const BoardBinding bound(*board_);
  on_wire();
  // From the first byte on, the picture on the glass is unknown until the
  // panel has shown the new one.
  cache_.drop();
  known_.reset();
  const Error e = session_->show(canvas, mode);
  check_link(*board_);
  if (e != Error::Ok)
    throw Failure(kBusyTimeout, std::string("the panel did not become ready (") + error_name(e) +
                                    "): check the BUSY wire and the panel's power");
  if (!cache_after_state_) {
    ShownPicture p{};
    session_->shown().store_ram_image(p.data());
    cache_.store(p, kUnkeptState);
  }
  known_ = session_->shown();
  return session_->last_report();
}

void PanelAccess::cache_kept_state() {
  if (known_ && state_tag_) {
    ShownPicture p{};
    known_->store_ram_image(p.data());
    cache_.store(p, *state_tag_);
  } else {
    cache_.drop();
  }
}

void PanelAccess::forget() {
  check_open();
  cache_.drop();
  known_.reset();
  session_->forget_shown();
}

void PanelAccess::drive(const std::function<void()> &operations) {
  check_open();
  const BoardBinding bound(*board_);
  on_wire();
  operations();
  check_link(*board_);
}

void PanelAccess::sleep() {
  check_open();
  const BoardBinding bound(*board_);
  on_wire();
  const Error e = session_->sleep();
  check_link(*board_);
  if (e != Error::Ok)
    throw Failure(kBusyTimeout, std::string("the panel did not power down (") + error_name(e) +
                                    "): check the BUSY wire and the panel's power");
}

void PanelAccess::power_down() {
  check_open();
  const BoardBinding bound(*board_);
  on_wire();
  const Error e = session_->power_off();
  check_link(*board_);
  if (e != Error::Ok)
    throw Failure(kBusyTimeout, std::string("the panel did not power down (") + error_name(e) +
                                    "): check the BUSY wire and the panel's power");
}

void PanelAccess::finish() {
  if (!closed_ && session_->options().power_down_at_end && session_->awake()) sleep();
}

void PanelAccess::keep_awake() {
  SessionOptions so = session_->options();
  so.power_down_at_end = false;
  session_->set_options(so);
}

std::string PanelAccess::close() {
  if (closed_) return {};
  // Every step is tried; the first failure is the one thrown.
  std::optional<Failure> failed;
  try {
    finish();
  } catch (const Failure &f) {
    failed = f;
  }
  closed_ = true;
  std::string summary;
  try {
    summary = close_backend();
  } catch (...) {
    // What the panel shows is not known for sure once its end went wrong
    // (the virtual panel may have kept the picture without its outputs): the
    // next update must not take the cache's word and send nothing.
    cache_.drop();
    lock_.release();
    if (failed) throw *failed;
    throw;
  }
  if (cache_after_state_) {
    // The state is kept now: the cache names it, unless the picture is not
    // known (a failed update, the demo's own operations) or the end of the
    // panel went wrong.
    if (failed)
      cache_.drop();
    else
      cache_kept_state();
  }
  lock_.release();
  if (failed) throw *failed;
  return summary;
}

}  // namespace inkpanel::app
