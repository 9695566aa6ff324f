#include "inkpanel/panel_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <unistd.h>

#include <optional>

#include "EPD_panel.h"
#include "apps/inkpanel/lib/backends.h"
#include "apps/inkpanel/lib/board_api.h"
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
  } else if (!linked_backend(Backend::Virtual)) {
    c.backend = Backend::Linux;
    c.why = "there is no SPI node " + c.config.spidev + ", and this program has no virtual panel";
  } else {
    c.backend = Backend::Virtual;
    c.why = "there is no SPI node " + c.config.spidev;
  }
  return c;
}

namespace {

// The table's first entries, linked into every program: the ones a build may
// leave out follow them as their files are linked in.
std::unique_ptr<PanelAccess> open_linux_entry(const OpenOptions &o, const Choice &c, const std::string &) {
  return open_linux(o, c.config);
}
BackendEntry g_linux{Backend::Linux, &open_linux_entry, nullptr, nullptr};
// The table: written only before main (BackendLink), read after.
BackendEntry *g_backends = &g_linux;

// What a program without that back end says instead of opening it.
[[noreturn]] void absent(Backend b) {
  if (b == Backend::Virtual)
    throw Failure(
        kNoDevice,
        "this program was built without the virtual panel (find_package(inkpanel COMPONENTS virtual), "
        "pkg-config inkpanel-virtual)");
  if (b == Backend::Bcm2835)
    throw Failure(kNoDevice, "this build has no bcm2835 back end: use ", Setting::LinuxBackend, "");
  throw Failure(kUsage, "unknown back end");
}

}  // namespace

BackendLink::BackendLink(BackendEntry &entry) {
  // After the kernel back end, in the order the files were linked.
  BackendEntry *last = g_backends;
  while (last->next) last = const_cast<BackendEntry *>(last->next);
  last->next = &entry;
}

const BackendEntry *linked_backend(Backend b) {
  for (const BackendEntry *e = g_backends; e; e = e->next)
    if (e->backend == b) return e;
  return nullptr;
}

void check_settings(const OpenOptions &o) {
  const BackendEntry *e = linked_backend(choose_backend(o).backend);
  if (e && e->check_settings) e->check_settings();
}

namespace {

// A link that failed while the panel was in use (a transfer, a line set or
// read) is the failure to report, whatever the session made of the silence
// after it: the kernel I/O library's error, kind and errno kept as the cause.
// The link stays failed: each later operation reports it again, as nothing
// more reaches the panel. The message is the library's own: a failure in use
// names no setting to change.
void check_link(const Board &board) {
  if (const kio::Error *link = board.link_error()) throw Failure(link->message, *link);
}

std::unique_ptr<PanelAccess> open_backend(const OpenOptions &o) {
  const Choice c = choose_backend(o);
  if (c.backend == Backend::Service)
    throw Failure(kUsage, "unknown back end");  // chosen by open_service alone
  const BackendEntry *e = linked_backend(c.backend);
  if (!e) absent(c.backend);
  std::string dir;
  if (c.backend == Backend::Virtual) {
    dir = o.out_dir.empty() ? kDefaultVirtualDir : o.out_dir;
    if (!o.backend && o.note)
      o.note(c.why + ": showing on the virtual panel in " + dir + "/ (last.png); " +
             o.names.name(Setting::Backend, true) + " to choose");
  }
  return e->open(o, c, dir);
}

}  // namespace

std::unique_ptr<PanelAccess> PanelAccess::open(const OpenOptions &o, LogFn log, void *log_context) {
  std::unique_ptr<PanelAccess> access;
  try {
    if (o.use_service) access = open_service(o);
    if (!access) access = open_backend(o);
  } catch (const Failure &f) {
    // Worded where it was found in the command's terms; the caller's own.
    if (f.setting() == Setting::None) throw;
    throw f.in_words_of(o.names);
  }
  access->note_ = o.note;
  access->start_session(log, log_context);
  return access;
}

void PanelAccess::relay(const char *line, void *access) {
  auto *a = static_cast<PanelAccess *>(access);
  a->console_line(line);
  if (a->log_) a->log_(line, a->log_context_);
}

struct PanelAccess::Driver {
  BoardLines lines;
  EPD_Board board;
  unsigned char staging[EPD_BUFFER_SIZE] = {};
  epd::RuntimePanel panel;

  Driver(Board &b, LogFn line, void *line_data)
      : lines{&b, line, line_data}, board{&board_api(), &lines, 0}, panel(epd::BoardRef(&board), staging) {}
  Driver(const Driver &) = delete;
  Driver &operator=(const Driver &) = delete;
};

PanelAccess::PanelAccess() = default;

void PanelAccess::start_session(LogFn log, void *log_context) {
  log_ = log;
  log_context_ = log_context;
  // The back end has made its board: the driver reaches it, its lines this
  // panel's record (the quiet line set: the command's console prints none).
  driver_ = std::make_unique<Driver>(*board_, &PanelAccess::relay, this);
  SessionOptions so;
  so.spi_hz = spi_hz_;
  session_ = std::make_unique<Session>(driver_->panel, so);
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
  } catch (const Failure &f) {
    // A destructor cannot throw: the failure goes to the caller's notes (the
    // commands and Python call finish() or close() themselves and see it).
    if (note_) note_(std::string("while closing the panel: ") + f.what());
  }
  session_.reset();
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

void PanelAccess::drive(const std::function<void(const epd::RuntimePanel &)> &operations) {
  check_open();
  operations(driver_->panel);
  check_link(*board_);
}

void PanelAccess::sleep() {
  check_open();
  const Error e = session_->sleep();
  check_link(*board_);
  if (e != Error::Ok)
    throw Failure(kBusyTimeout, std::string("the panel did not power down (") + error_name(e) +
                                    "): check the BUSY wire and the panel's power");
}

void PanelAccess::power_down() {
  check_open();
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
