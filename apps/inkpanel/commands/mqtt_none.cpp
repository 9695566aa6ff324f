// A build without libmosquitto (a native build without the package):
// --mqtt says so.
#include "apps/inkpanel/commands/command.h"
#include "inkpanel/status.h"
#include "apps/inkpanel/commands/mqtt.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {
// Being [[noreturn]], it lets the stubs below that owe a value end in this call without a return.
[[noreturn]] void unavailable() {
  throw Failure(kUsage,
                "--mqtt: this inkpanel was built without MQTT (libmosquitto-dev, nlohmann-json3-dev)");
}
}  // namespace

// Empty, yet defined ahead of the constructor and destructor: unique_ptr needs the complete type
// to delete it.
struct MqttLink::Impl {};

std::optional<serve::Request> MqttRequests::make(const MqttJob &, serve::Answer &) { unavailable(); }
MqttLink::MqttLink(const MqttSettings &, std::size_t, bool) { unavailable(); }
MqttLink::~MqttLink() = default;
// The constructor throws, so no MqttLink ever exists to call this on; serve.cpp still needs these
// members to link.
std::deque<MqttJob> MqttLink::take() { return {}; }
void MqttLink::publish(const MqttJob &, const MqttOutcome &) {}
void MqttLink::close() {}
std::string text_payload(const std::vector<std::string> &, const TextChoice &, std::optional<int>,
                         std::optional<int>, std::optional<std::pair<int, int>>, Update) {
  unavailable();
}
serve::Answer mqtt_request(const MqttSettings &, const std::string &, const std::string &,
                           const std::string &, double) {
  unavailable();
}

}  // namespace inkpanel::command

namespace inkpanel::mqtt {
// Given --mqtt, serve calls this before it builds its Service, so the kUsage failure comes before
// the panel is opened.
BrokerAddress parse_broker_url(const std::string &, const Words &) { command::unavailable(); }
void check_panel_name(const std::string &) { command::unavailable(); }
std::string png_of(const Canvas &) { command::unavailable(); }
}  // namespace inkpanel::mqtt
