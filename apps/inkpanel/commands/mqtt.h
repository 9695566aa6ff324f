// The panel on an MQTT broker (libmosquitto, MQTT 5): `inkpanel serve --mqtt`
// takes requests on the topics under inkpanel/NAME/ beside its socket and
// publishes what the panel shows; `inkpanel --mqtt URL --panel NAME VERB`
// sends one request from anywhere and waits for its answer. The topics and
// payloads are described in apps/inkpanel/PROTOCOL.md ("On an MQTT broker").
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/mqtt_client.h"
#include "inkpanel/serve_protocol.h"
#include "apps/inkpanel/commands/text_options.h"

namespace inkpanel::command {

// Where the broker is and how to log in (never the password itself on the
// command line), and Home Assistant's discovery.
struct MqttSettings : mqtt::Settings {
  bool ha_discovery = false;
  std::string ha_prefix = "homeassistant";
};

using mqtt::BrokerAddress;
using mqtt::check_panel_name;
using mqtt::parse_broker_url;
using mqtt::png_of;

// One message that came on a request topic, as the service's queue takes it.
struct MqttJob {
  std::string kind;  // show, text, clear or sleep
  std::string payload;
  bool retained = false;
  std::optional<std::int64_t> seq;  // the "seq" user property
  std::string update;               // the "update" user property: full, partial, auto or empty
  std::string attempt;              // the "attempt" user property: a client's retry
  std::string response_topic, correlation;
  // Refused before it was queued (too large, too many waiting): status and why.
  int refused_status = 0;
  std::string refused;
};

// A request from the broker made into the socket's request, checked as the
// command checks its options: the picture decoded (the payload within
// --max-memory), the JSON read field by field, unknown fields refused.
class MqttRequests {
 public:
  explicit MqttRequests(std::size_t max_memory) : max_memory_(max_memory) {}
  // The request, or nullopt with `a` saying why (status and message).
  std::optional<serve::Request> make(const MqttJob &j, serve::Answer &a);
  // The "seq" field the last JSON payload gave, if any.
  std::optional<std::int64_t> seq;

 private:
  std::size_t max_memory_;
};

// What the service publishes after a request.
struct MqttOutcome {
  std::time_t at = 0;  // when it was carried out
  std::string kind;
  std::size_t bytes = 0;
  serve::Answer answer;
  std::optional<Canvas> shown;  // the panel's picture after an update
};

// The service's connection to the broker. Its network loop runs in a thread
// of its own (libmosquitto's), which only queues what comes; the service
// takes the queue from its poll loop (wake_fd() becomes readable) and
// carries the requests out one at a time, beside the socket's.
class MqttLink {
 public:
  // max_payload: --max-memory in bytes. Connects and waits for the broker's
  // answer: app::Failure(kNoDevice) when it refuses the login or its
  // certificate does not verify; a broker that is not there yet is tried
  // again in the background (a note says so).
  MqttLink(const MqttSettings &s, std::size_t max_payload, bool verbose);
  ~MqttLink();
  MqttLink(const MqttLink &) = delete;
  MqttLink &operator=(const MqttLink &) = delete;

  int wake_fd() const { return wake_[0]; }
  // Empties the wake-up pipe and hands over what waits.
  std::deque<MqttJob> take();
  // Publishes the answer (on the response topic when asked), state and image.
  void publish(const MqttJob &job, const MqttOutcome &outcome);
  // The state "offline" published, the connection closed.
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int wake_[2] = {-1, -1};
};

// The state topic's JSON after `outcome` (the last update kept from before
// when this was no update): online, time, kind, bytes, panel time, error.
std::string state_json(const std::string &state, const std::optional<MqttOutcome> &last_update,
                       const std::optional<MqttOutcome> &last_error);
// Home Assistant's discovery messages for the panel: (topic, JSON payload).
std::vector<std::pair<std::string, std::string>> ha_discovery(const std::string &prefix,
                                                              const std::string &name);

// The text topic's JSON for `text`'s options (only those given).
std::string text_payload(const std::vector<std::string> &lines, const app::TextChoice &font,
                         std::optional<int> size, std::optional<int> scale,
                         std::optional<std::pair<int, int>> at, Update mode);

// `inkpanel --mqtt URL --panel NAME VERB`: mqtt::request() with the
// command's signals ending the wait.
serve::Answer mqtt_request(const MqttSettings &s, const std::string &kind, const std::string &payload,
                           const std::string &update, double wait_s);

}  // namespace inkpanel::command
