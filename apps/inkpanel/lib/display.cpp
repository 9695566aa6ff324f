#include "inkpanel/display.h"

#include <vector>

#include "inkpanel/status.h"

namespace inkpanel::app {

void Display::relay(const char *line, void *relay) {
  const auto *r = static_cast<const LogRelay *>(relay);
  r->access->console_line(line);
  if (r->log) r->log(line, r->context);
}

Display::Display(PanelAccess &access, LogFn log, void *log_context)
    : access_(access), relay_(std::make_unique<LogRelay>(LogRelay{&access, log, log_context})) {
  SessionOptions so;
  so.log = &Display::relay;
  so.log_context = relay_.get();
  so.spi_hz = access.spi_hz();
  session_ = std::make_unique<Session>(so);
  if (auto picture = access.cache().load()) {
    Canvas c;
    c.load_ram_image(picture->data());
    known_ = c;
    session_->assume_shown(c);
  }
}

Display::~Display() {
  try {
    finish();
  } catch (const Failure &) {
    // A destructor cannot report: the commands call finish() themselves.
  }
}

void Display::finish() {
  if (!session_) return;
  if (keep_awake_) {
    // The session's destructor would power the panel down: it is parked
    // instead, never destroyed, with the panel as it is (one small object).
    static auto *parked = new std::vector<std::unique_ptr<Session>>();
    static auto *parked_relays = new std::vector<std::unique_ptr<LogRelay>>();
    parked->push_back(std::move(session_));
    parked_relays->push_back(std::move(relay_));  // the parked session's log context
    return;
  }
  if (session_->awake()) sleep();
}

const ShowReport &Display::show(const Canvas &canvas, Update mode) {
  // From the first byte on, the picture on the glass is unknown until the
  // panel has shown the new one.
  access_.cache().drop();
  known_.reset();
  const Error e = session_->show(canvas, mode);
  if (e != Error::Ok)
    throw Failure(kBusyTimeout, std::string("the panel did not become ready (") + error_name(e) +
                                    "): check the BUSY wire and the panel's power");
  if (std::string link = access_.board().link_error(); !link.empty()) throw Failure(kNoDevice, link);
  ShownPicture p{};
  session_->shown().store_ram_image(p.data());
  access_.cache().store(p);
  known_ = session_->shown();
  return session_->last_report();
}

void Display::forget() {
  access_.cache().drop();
  known_.reset();
  session_->forget_shown();
}

void Display::sleep() {
  const Error e = session_->sleep();
  if (e != Error::Ok)
    throw Failure(kBusyTimeout, std::string("the panel did not power down (") + error_name(e) +
                                    "): check the BUSY wire and the panel's power");
}

}  // namespace inkpanel::app
