// One request from anywhere: published on the panel's topic, its answer
// awaited on a response topic of its own, sent again as a new attempt when
// no answer comes within a slice of the wait. See inkpanel/mqtt_client.h.
#include <mqtt_protocol.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/inkpanel/mqtt/connection.h"
#include "inkpanel/status.h"

namespace inkpanel::mqtt {

using namespace inkpanel::app;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

// A new attempt when no answer came within this share of the wait, at most
// this many times: a service killed between taking the request and carrying
// it out is back in that time under a supervisor (systemd restarts it in 1 s).
constexpr int kAttempts = 4;

struct Asker {
  Connection c;
  std::string request_topic, response_topic, correlation, payload, update;
  std::int64_t seq = 0;
  bool retain = false;
  int connack = -1;
  bool subscribed = false;
  int attempts = 0;  // published so far
  std::optional<std::string> answer;

  void on_connect(int rc) {
    connack = rc;
    if (rc == 0) mosquitto_subscribe_v5(c.m, nullptr, response_topic.c_str(), 1, 0, nullptr);
  }
  void on_subscribe() {
    if (subscribed) return;
    subscribed = true;
    send();
  }
  // The request, the first time without an attempt number (as any client
  // sends it), then as attempt 2, 3, ...: the service tells a new attempt
  // from the broker's second delivery of the same publish.
  void send() {
    ++attempts;
    mosquitto_property *props = nullptr;
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, response_topic.c_str());
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<std::uint16_t>(correlation.size()));
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "seq", std::to_string(seq).c_str());
    if (!update.empty())
      mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "update", update.c_str());
    if (attempts > 1)
      mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "attempt",
                                         std::to_string(attempts).c_str());
    // Only the first is retained: an attempt made after another client's
    // newer request must not put the older picture back for the next start.
    mosquitto_publish_v5(c.m, nullptr, request_topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), 1, retain && attempts == 1, props);
    mosquitto_property_free_all(&props);
  }
  void on_message(const mosquitto_message *msg, const mosquitto_property *props) {
    if (msg->topic == nullptr || response_topic != msg->topic) return;
    if (property_binary(props, MQTT_PROP_CORRELATION_DATA) != correlation) return;
    if (!answer)
      answer =
          std::string(static_cast<const char *>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
  }
};

std::uint32_t whole_field(const json &o, const char *key) {
  if (!o.contains(key) || !o[key].is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(o[key].get<std::uint64_t>(), 0xFFFFFFFFu));
}

bool flag_field(const json &o, const char *key) {
  return o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

// The answer's "report": what the service's show did.
std::optional<ShowReport> report_of(const json &j) {
  if (!j.contains("report") || !j["report"].is_object()) return std::nullopt;
  const json &r = j["report"];
  ShowReport s;
  s.done = r.contains("done") && r["done"] == "partial" ? Update::Partial : Update::Full;
  s.sent = flag_field(r, "sent");
  s.woke = flag_field(r, "woke");
  s.restored = flag_field(r, "restored");
  s.busy_ms = whole_field(r, "busy_ms");
  s.bytes = whole_field(r, "spi_bytes");
  s.virtual_us = whole_field(r, "panel_us");
  if (r.contains("window") && r["window"].is_array() && r["window"].size() == 4) {
    const json &w = r["window"];
    for (const auto &v : w)
      if (!v.is_number_unsigned()) return s;
    s.x_byte_first = static_cast<std::uint8_t>(std::min<std::uint64_t>(w[0].get<std::uint64_t>(), 15));
    s.x_byte_last = static_cast<std::uint8_t>(std::min<std::uint64_t>(w[1].get<std::uint64_t>(), 15));
    s.line_first = static_cast<std::uint16_t>(std::min<std::uint64_t>(w[2].get<std::uint64_t>(), 249));
    s.line_last = static_cast<std::uint16_t>(std::min<std::uint64_t>(w[3].get<std::uint64_t>(), 249));
  }
  return s;
}

}  // namespace

serve::Answer request(const Settings &s, const std::string &kind, const std::string &payload,
                      const std::string &update, double wait_s, const std::function<void()> &check_stop) {
  check_panel_name(s.name);
  Asker k;
  const std::string token = random_hex(16);
  configure(k.c, s, "inkpanel-ask-" + token, true, 1u << 20, &k);
  k.request_topic = "inkpanel/" + s.name + "/" + kind;
  k.response_topic = "inkpanel/" + s.name + "/answer/" + token;
  k.correlation = token;
  k.payload = payload;
  k.update = update;
  // The request's order: milliseconds since 1970, so a later request wins
  // over one the broker keeps (retained) from before.
  k.seq = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count();
  // A picture stays on the broker for the panel's next start.
  k.retain = kind == "show" || kind == "text" || kind == "clear";
  mosquitto_connect_v5_callback_set(k.c.m, [](mosquitto *, void *o, int rc, int, const mosquitto_property *) {
    static_cast<Asker *>(o)->on_connect(rc);
  });
  mosquitto_subscribe_v5_callback_set(
      k.c.m, [](mosquitto *, void *o, int, int, const int *, const mosquitto_property *) {
        static_cast<Asker *>(o)->on_subscribe();
      });
  mosquitto_message_v5_callback_set(
      k.c.m, [](mosquitto *, void *o, const mosquitto_message *msg, const mosquitto_property *props) {
        static_cast<Asker *>(o)->on_message(msg, props);
      });
  int rc =
      mosquitto_connect_bind_v5(k.c.m, k.c.addr.host.c_str(), k.c.addr.port, kKeepaliveS, nullptr, k.c.props);
  if (rc != MOSQ_ERR_SUCCESS) throw Failure(kNoDevice, connect_error(k.c, rc));
  const auto wait =
      std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(std::min(wait_s, 1e9)));
  const auto start = clock_type::now(), deadline = start + wait;
  const auto slice = wait / kAttempts;
  while (!k.answer && clock_type::now() < deadline) {
    if (check_stop) check_stop();
    rc = mosquitto_loop(k.c.m, 100, 1);
    if (k.connack > 0) throw Failure(kNoDevice, refused_login(k.c, k.connack));
    if (rc != MOSQ_ERR_SUCCESS) throw Failure(kNoDevice, connect_error(k.c, rc));
    if (!k.answer && k.subscribed && k.attempts < kAttempts &&
        clock_type::now() - start >= slice * k.attempts)
      k.send();
  }
  mosquitto_disconnect_v5(k.c.m, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  if (!k.answer)
    throw Failure(kLocked,
                  "no answer from the panel " + s.name + " within " +
                      std::to_string(static_cast<long>(std::min(wait_s, 1e9))) + " s (" +
                      (k.subscribed ? "the request was published" : "the broker did not take the request") +
                      "; is its service running? " + s.words.wait + " gives it longer)");
  serve::Answer a;
  const json j = json::parse(*k.answer, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("status") || !j["status"].is_number_integer())
    throw Failure(kFailed, "the panel's answer is no answer");
  a.status = j["status"].get<int>();
  if (j.contains("message") && j["message"].is_string()) a.message = j["message"].get<std::string>();
  if (j.contains("notes") && j["notes"].is_array())
    for (const auto &n : j["notes"])
      if (n.is_string()) a.notes.push_back(n.get<std::string>());
  if (j.contains("updates") && j["updates"].is_number_unsigned())
    a.updates = j["updates"].get<std::uint64_t>();
  a.report = report_of(j);
  return a;
}

}  // namespace inkpanel::mqtt
