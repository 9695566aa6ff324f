// What the service (commands/mqtt.cpp) and the client (request.cpp) share of
// a libmosquitto connection: the client configured from the settings (MQTT 5,
// login, TLS verified), the messages for a refused connection, and the
// readers of MQTT 5 properties.
#pragma once

#include <mosquitto.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inkpanel/mqtt_client.h"

namespace inkpanel::mqtt {

// A configured, not yet connected client; the settings in it.
struct Connection {
  mosquitto *m = nullptr;
  BrokerAddress addr;
  Words words;
  mosquitto_property *props = nullptr;  // CONNECT's: session expiry, maximum packet size
  Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection();
};

// MQTT 5, no Nagle, the login from the password file, TLS with the CA (or
// the system's) and the host name checked; `clean` false: a persistent
// session of 30 days. app::Failure(kUsage) for a setting that cannot be used.
void configure(Connection &c, const Settings &s, const std::string &client_id, bool clean,
               std::size_t max_packet, void *owner);
// Why connecting failed, for a mosquitto_connect*/loop result.
std::string connect_error(const Connection &c, int rc);
// Why the broker refused the login (a CONNACK reason code).
std::string refused_login(const Connection &c, int reason);

std::string property_string(const mosquitto_property *p, int id);
std::string property_binary(const mosquitto_property *p, int id);
// The user properties: name, value, in order.
std::vector<std::pair<std::string, std::string>> user_properties(const mosquitto_property *p);
// A seq (or a port): 1 to 19 decimal digits, nothing else.
std::optional<std::int64_t> parse_seq(const std::string &v);
// Random bytes as hex digits (client ids, correlation data).
std::string random_hex(std::size_t bytes);

constexpr int kKeepaliveS = 30;

}  // namespace inkpanel::mqtt
