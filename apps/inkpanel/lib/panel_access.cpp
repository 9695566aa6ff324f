#include "inkpanel/panel_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <unistd.h>

#include "backends.h"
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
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
  if (o.spi_hz != 0) c.config.spi_hz = o.spi_hz;
  if (o.backend) {
    c.backend = *o.backend;
    c.why = std::string("--backend ") + backend_name(c.backend);
    return c;
  }
  if (node_exists(c.config.spidev)) {
    c.backend = Backend::Linux;
    c.why = "the SPI node " + c.config.spidev + " exists";
  } else if (!kio::check_chip(c.config)) {
    // The panel's GPIO lines are there but the SPI node is not: a Pi with SPI
    // off. The kernel back end then fails with the enable-SPI hint rather
    // than drawing on a virtual panel nobody looks at.
    c.backend = Backend::Linux;
    c.why = "a GPIO chip names the panel's lines, but there is no SPI node " + c.config.spidev;
  } else {
    c.backend = Backend::Virtual;
    c.why = "there is no SPI node " + c.config.spidev;
  }
  return c;
}

void check_settings(const OpenOptions &o) {
  if (choose_backend(o).backend == Backend::Virtual) check_virtual_settings();
}

std::unique_ptr<PanelAccess> PanelAccess::open(const OpenOptions &o) {
  Choice c = choose_backend(o);
  switch (c.backend) {
    case Backend::Linux:
      return open_linux(o, c.config);
    case Backend::Bcm2835:
      return open_bcm2835(o, c.config);
    case Backend::Virtual: {
      const std::string dir = o.out_dir.empty() ? kDefaultVirtualDir : o.out_dir;
      if (!o.backend && o.note)
        o.note(c.why + ": showing on the virtual panel in " + dir + "/ (last.png); --backend to choose");
      return open_virtual(o, dir);
    }
  }
  throw Failure(kUsage, "unknown back end");
}

PanelAccess::~PanelAccess() = default;

std::string PanelAccess::close() {
  if (closed_) return {};
  closed_ = true;
  if (current_board() == board_.get()) set_board(nullptr);
  std::string summary;
  try {
    summary = close_backend();
  } catch (...) {
    // What the panel shows is not known for sure once its end went wrong
    // (the virtual panel may have kept the picture without its outputs): the
    // next update must not take the cache's word and send nothing.
    cache_.drop();
    lock_.release();
    throw;
  }
  lock_.release();
  return summary;
}

}  // namespace inkpanel::app
