// The panel through `inkpanel serve`: another process holds the panel and
// its lock, and each operation is one request to it on its socket
// (serve_client.h). Nothing of this process reaches the wire: the board is
// a stand-in that is never driven, and the session only keeps the picture
// the service said it shows.
#include <unistd.h>

#include <memory>

#include "apps/inkpanel/lib/backends.h"
#include "inkpanel/lock.h"
#include "inkpanel/serve_client.h"
#include "inkpanel/status.h"

namespace inkpanel::app {

namespace {

// The driver is bound to this board while nothing is sent (the session's
// end with nothing woken): it takes nothing and BUSY is low.
class NoBoard : public Board {
 public:
  void rst(int) override {}
  void dc(int) override {}
  int busy() override { return 0; }
  void spi(std::uint8_t) override {}
  void delay_ms(std::uint32_t) override {}
  std::uint64_t now_us() const override { return 0; }
};

class ServiceAccess : public PanelAccess {
 public:
  ServiceAccess(serve::Place place, const serve::Answer &status)
      : place_(std::move(place)), pid_(status.pid) {
    backend_ = Backend::Service;
    board_ = std::make_unique<NoBoard>();
    device_ = "inkpanel serve, pid " + std::to_string(pid_) + ", on " + place_.socket;
  }

  const ShowReport &show(const Canvas &canvas, Update mode) override {
    check_open();
    serve::Request r;
    r.verb = serve::Verb::Show;
    r.update = mode;
    r.picture = canvas;
    const serve::Answer a = ask(r);
    report_ = a.report.value_or(ShowReport{});
    assume_shown(canvas);
    return report_;
  }

  void sleep() override {
    check_open();
    serve::Request r;
    r.verb = serve::Verb::Sleep;
    (void)ask(r);
  }

  void drive(const std::function<void(const epd::RuntimePanel &)> &) override {
    check_open();
    throw Failure(kLocked, "the panel is in use by " + describe_process(pid_) + ", the service on " +
                               place_.socket +
                               ", which takes pictures, not the driver's own operations: stop it first");
  }

 protected:
  std::string close_backend() override { return {}; }

 private:
  serve::Answer ask(const serve::Request &r) {
    const int fd = serve::connect_service(place_);
    if (fd < 0)
      throw Failure(kNoDevice, "the panel's service (pid " + std::to_string(pid_) +
                                   ") no longer answers on " + place_.socket + "; open the panel again");
    serve::Answer a;
    try {
      a = serve::exchange(fd, r);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    if (a.status != kOk) {
      // The service's failure as it was: its kind (a failed transfer stays a
      // TransferError in Python) and errno came with the answer.
      if (a.kind != FailureKind::None)
        throw Failure(a.kind, static_cast<Status>(a.status), a.message, a.sys_errno);
      throw Failure(static_cast<Status>(a.status), a.message, a.sys_errno);
    }
    return a;
  }

  serve::Place place_;
  long pid_ = 0;
  ShowReport report_;
};

}  // namespace

std::unique_ptr<PanelAccess> open_service(const OpenOptions &o) {
  const serve::Place place = serve::place_of(o);
  const int fd = serve::connect_service(place);
  if (fd < 0) return nullptr;
  serve::Request status;
  status.verb = serve::Verb::Status;
  serve::Answer a;
  try {
    a = serve::exchange(fd, status);
  } catch (const Failure &) {
    ::close(fd);
    return nullptr;  // not a service that answers: the direct way
  }
  ::close(fd);
  if (a.status != kOk || a.pid <= 0) return nullptr;
  return std::make_unique<ServiceAccess>(place, a);
}

}  // namespace inkpanel::app
