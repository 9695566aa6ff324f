// A panel on an MQTT broker, seen from a client (libmosquitto, MQTT 5): one
// request published on the panel's topic inkpanel/NAME/KIND and its answer
// awaited, for `inkpanel --mqtt URL --panel NAME VERB` and Python's
// inkpanel.open(mqtt=URL, panel=NAME). The topics and payloads are described
// in apps/inkpanel/PROTOCOL.md ("On an MQTT broker"); the service's side is
// apps/inkpanel/commands/mqtt.cpp.
#pragma once

#include <functional>
#include <string>

#include "inkpanel/canvas.h"
#include "inkpanel/serve_protocol.h"

namespace inkpanel::mqtt {

// How a front end names its settings in a message: the command's options by
// default, Python's arguments for the module.
struct Words {
  std::string url = "--mqtt";
  std::string user = "--mqtt-user";
  std::string password_file = "--mqtt-password-file";
  std::string ca = "--mqtt-ca";
  std::string wait = "--wait";
};

// Where the broker is and how to log in; never the password itself, only the
// file that holds it.
struct Settings {
  std::string url;  // mqtt://host[:port] or mqtts://host[:port]
  std::string name;
  std::string user;
  std::string password_file;
  std::string ca;
  Words words;
};

struct BrokerAddress {
  std::string host;
  int port = 1883;
  bool tls = false;
};
// The URL read; app::Failure(kUsage) saying what is wrong with it, naming
// the setting as `words` do.
BrokerAddress parse_broker_url(const std::string &url, const Words &words = {});
// A panel's name as it goes into topics and client ids: 1 to 64 of
// [A-Za-z0-9_-]; app::Failure(kUsage) otherwise.
void check_panel_name(const std::string &name);

// The PNG of a canvas as the panel shows it (250 x 122, one bit a pixel,
// whatever the canvas's rotation): what the show topic takes as it is.
std::string png_of(const Canvas &c);

// One request: publishes `payload` on inkpanel/NAME/KIND (QoS 1, retained for
// show, text and clear, so a panel that starts later shows it) with a
// response topic, correlation data and seq, and waits up to `wait_s` for the
// answer (status, message, notes, report). When no answer has come after a
// slice of the wait, the same request goes again as a new attempt: a service
// killed after taking the request but before carrying it out gets it again
// from its session when it is back, and one that carried it out answers the
// attempt with the answer it gave, without applying it again.
// `update` is full, partial or empty (auto). `check_stop` is called every
// 100 ms and may throw to end the wait (a signal). Throws app::Failure when
// the broker refuses or no answer comes (kLocked).
serve::Answer request(const Settings &s, const std::string &kind, const std::string &payload,
                      const std::string &update, double wait_s, const std::function<void()> &check_stop);

}  // namespace inkpanel::mqtt
