// A panel session over an open panel: what the commands and the Python
// module do with it. It hands the session the cached picture, drops the cache
// before the first byte goes out, stores it again once the panel shows the
// new picture, and leaves the panel in deep sleep unless asked to keep it
// powered.
#pragma once

#include <memory>
#include <optional>

#include "inkpanel/canvas.h"
#include "inkpanel/session.h"
#include "inkpanel/panel_access.h"

namespace inkpanel::app {

class Display {
 public:
  // log: the driver's console lines (nullptr drops them).
  Display(PanelAccess &access, LogFn log = nullptr, void *log_context = nullptr);
  ~Display();  // as finish(), without reporting a failure
  Display(const Display &) = delete;
  Display &operator=(const Display &) = delete;

  // What the panel shows, from the cache; none when unknown.
  const std::optional<Canvas> &known() const { return known_; }

  // Shows the canvas; returns when the panel shows it. Throws
  // Failure(kBusyTimeout) when BUSY does not fall; the cache is dropped then.
  const ShowReport &show(const Canvas &canvas, Update mode);

  // The driver's own operations (the demo): the picture becomes unknown.
  void forget();

  // Power off and deep sleep now, whatever the session knows (the `sleep`
  // command). Throws Failure(kBusyTimeout).
  void sleep();
  // The end of a command: deep sleep if the panel was woken, unless
  // keep_awake(). Throws Failure(kBusyTimeout).
  void finish();
  // Leave the panel powered at the end (--stay-awake).
  void keep_awake() { keep_awake_ = true; }

  Session &session() { return *session_; }

 private:
  // Each driver line goes to the back end's record, then to the caller's log.
  struct LogRelay {
    PanelAccess *access;
    LogFn log;
    void *context;
  };
  static void relay(const char *line, void *relay);

  PanelAccess &access_;
  std::unique_ptr<LogRelay> relay_;
  std::unique_ptr<Session> session_;
  std::optional<Canvas> known_;
  bool keep_awake_ = false;
};

}  // namespace inkpanel::app
