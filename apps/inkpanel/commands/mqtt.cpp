// The panel on an MQTT broker: libmosquitto's client, MQTT 5 (response
// topics, correlation data and user properties). See mqtt.h.
#include "apps/inkpanel/commands/mqtt.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/inkpanel/commands/command.h"
#include "apps/inkpanel/mqtt/connection.h"
#include "inkpanel/imaging.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"
#include "util/own_file.h"

namespace inkpanel::command {

using namespace inkpanel::app;
using namespace inkpanel::mqtt;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

// The topics subscribed to below inkpanel/NAME/. Each name is also the job's kind, by which
// MqttRequests::make() picks what to build.
constexpr const char *kKinds[] = {"show", "text", "clear", "sleep", "refresh"};
constexpr std::size_t kMaxWaiting = 256;  // requests queued at once; beyond: refused

// Formatted in UTC with the trailing Z, whatever the machine's time zone; gmtime_r fills a local
// buffer, so threads do not share one.
std::string utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The report for a reply to one request. The panel's time stays in microseconds here, while
// state_json() gives it in milliseconds.
json report_json(const ShowReport &r) {
  return {{"done", update_name(r.done)},
          {"sent", r.sent},
          {"woke", r.woke},
          {"restored", r.restored},
          {"window", {r.x_byte_first, r.x_byte_last, r.line_first, r.line_last}},
          {"busy_ms", r.busy_ms},
          {"spi_bytes", r.bytes},
          {"panel_us", r.virtual_us}};
}

}  // namespace

// Builds the retained state message. "update" and "error" are left out until there is one, which
// the value template in ha_discovery() relies on.
std::string state_json(const std::string &state, const std::optional<MqttOutcome> &last_update,
                       const std::optional<MqttOutcome> &last_error) {
  json j = {{"state", state}};
  if (last_update) {
    json u = {
        {"time", utc_time(last_update->at)}, {"kind", last_update->kind}, {"bytes", last_update->bytes}};
    if (last_update->answer.report) {
      // Divided by a floating-point number to keep the fraction: 1500 microseconds become 1.5.
      u["panel_ms"] = last_update->answer.report->virtual_us / 1000.0;
      u["done"] = update_name(last_update->answer.report->done);
    }
    j["update"] = u;
  }
  if (last_error)
    j["error"] = {{"time", utc_time(last_error->at)},
                  {"kind", last_error->kind},
                  {"status", last_error->answer.status},
                  {"message", last_error->answer.message}};
  return j.dump();
}

namespace {

// Reads the message's update property, not the payload; a missing property arrives as an empty
// string and means auto.
Update update_of(const std::string &v) {
  if (v.empty()) return Update::Auto;
  if (const auto u = update_from_name(v)) return *u;
  throw Failure(kUsage, "the update property must be full, partial or auto, not '" + v + "'");
}

// Parsed with exceptions off, so bad JSON comes back as a discarded value and turns into a
// Failure, the type make() catches. An empty payload stands for {} unless the kind requires one.
nlohmann::json object_of(const std::string &payload, bool required) {
  if (payload.empty() && !required) return nlohmann::json::object();
  nlohmann::json o = nlohmann::json::parse(payload, nullptr, false);
  if (o.is_discarded()) throw Failure(kUsage, "the payload is no JSON (malformed)");
  if (!o.is_object()) throw Failure(kUsage, "the payload must be a JSON object");
  return o;
}

// Refuses unknown fields instead of ignoring them, so a misspelt one is reported. The name is cut
// to 64 bytes and escaped before it goes into the message.
void allowed(const nlohmann::json &o, std::initializer_list<const char *> keys) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (const char *k : keys) known = known || it.key() == k;
    if (!known) throw Failure(kUsage, "unknown field \"" + files::printable(it.key().substr(0, 64)) + "\"");
  }
}

// The key must be present, as at() throws otherwise. A number written 5.0 is refused, being a
// float to the parser. An unsigned value above 2^63-1 turns negative in the conversion and so
// fails the callers' minimum, which is 0 or more.
long long whole(const nlohmann::json &o, const char *key, long long min, long long max) {
  const nlohmann::json &v = o.at(key);
  if (!v.is_number_integer() || v.get<long long>() < min || v.get<long long>() > max)
    throw Failure(kUsage, std::string("\"") + key + "\" must be a whole number " + std::to_string(min) +
                              " to " + std::to_string(max));
  return v.get<long long>();
}

// Absent means false, but a null or a 1 is refused.
bool flag(const nlohmann::json &o, const char *key) {
  if (!o.contains(key)) return false;
  if (!o.at(key).is_boolean()) throw Failure(kUsage, std::string("\"") + key + "\" must be true or false");
  return o.at(key).get<bool>();
}

// The payload's flags win over the fallback, which callers take from the update property. A flag
// set to false counts as not given.
Update mode_of(const nlohmann::json &o, Update fallback) {
  const bool partial = flag(o, "partial"), full = flag(o, "full");
  if (partial && full) throw Failure(kUsage, "\"partial\" and \"full\" exclude each other");
  return partial ? Update::Partial : full ? Update::Full : fallback;
}

// Leaves seq alone when the field is absent; make() has emptied it before.
void seq_of(const nlohmann::json &o, std::optional<std::int64_t> &seq) {
  if (o.contains("seq")) seq = whole(o, "seq", 0, std::numeric_limits<std::int64_t>::max());
}

// Decodes the payload in memory, converts it with the default settings (a request can change none
// of them) and copies the result to a canvas. The name stands in for a file name in error
// messages.
std::optional<serve::Request> request_show(const MqttJob &j, serve::Request &r, std::size_t max_memory_) {
  imaging::Conversion conv;
  imaging::DecodeOptions dec;
  // The payload is bounded by --max-memory; decoding it by show's own bound.
  dec.max_memory = std::max<std::uint64_t>(max_memory_, imaging::kDefaultMaxMemory);
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(j.payload.data());
  const char *name = "the show payload";
  Canvas picture;
  try {
    // The size is read before the decoding, since the scale that fits the picture to the panel
    // depends on it. The scale is capped at 1 for a picture smaller than the panel.
    const imaging::ImageInfo info = imaging::probe_memory(bytes, j.payload.size(), name);
    dec.min_scale = std::min(
        1.0, imaging::fit_scale(info.width, info.height, conv.width, conv.height, conv.fit, conv.rotation));
    const imaging::Bitmap b =
        imaging::convert(imaging::decode_memory(bytes, j.payload.size(), name, dec), conv);
    // Bounded by both sizes, so a bitmap and a canvas that differ in size cannot lead to a read or
    // write outside either. Only black is set; the other pixels stay as in a fresh canvas.
    for (int y = 0; y < b.height && y < picture.height(); ++y)
      for (int x = 0; x < b.width && x < picture.width(); ++x)
        if (!b.white(x, y)) picture.set_pixel(x, y, Color::Black);
  } catch (const imaging::Error &e) {
    // make() catches Failure only, so the imaging library's error must be turned into one to
    // become an answer.
    throw Failure(kBadInput, e.what());
  }
  r.verb = serve::Verb::Show;
  // The known picture is ignored, as a shown picture replaces everything. The callback holds
  // `picture` by reference and is good only until this function returns.
  serve::set_picture(r, [&](const std::optional<Canvas> &) { return picture; });
  return r;
}

std::optional<serve::Request> request_text(const nlohmann::json &o, serve::Request &r,
                                           std::optional<std::int64_t> &seq) {
  allowed(o, {"text", "font", "size", "scale", "at", "align", "partial", "full", "seq"});
  // Read before the other fields, so that the number is already known when one of them is refused.
  seq_of(o, seq);
  std::vector<std::string> lines;
  if (!o.contains("text")) throw Failure(kUsage, "\"text\" is required");
  const nlohmann::json &t = o.at("text");
  if (t.is_string()) {
    // A string is split at its newlines and the piece after the last one always counts: "a\nb"
    // gives two lines, "a\n" gives "a" and an empty one, and "" gives one empty line.
    std::string s = t.get<std::string>(), line;
    for (char ch : s) {
      if (ch == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    lines.push_back(line);
  } else if (t.is_array() && !t.empty() && t.size() <= 64) {
    // A list's entries are taken as they are, one caption each, without splitting them at
    // newlines.
    for (const auto &l : t) {
      if (!l.is_string()) throw Failure(kUsage, "\"text\" must be a string or a list of strings");
      lines.push_back(l.get<std::string>());
    }
  } else {
    throw Failure(kUsage, "\"text\" must be a string or a list of 1 to 64 strings");
  }
  TextChoice choice;
  if (o.contains("font")) {
    if (!o.at("font").is_string()) throw Failure(kUsage, "\"font\" must be a string");
    choice.font = o.at("font").get<std::string>();
    // The service opens no file a request names: names and families only.
    if (choice.font.find('/') != std::string::npos)
      throw Failure(kUsage, "\"font\" names a font or a family, not a file");
  }
  if (o.contains("align")) {
    if (!o.at("align").is_string() || !align_from_name(o.at("align").get<std::string>()))
      throw Failure(kUsage, "\"align\" must be " + listed(align_names(true)));
    choice.align = o.at("align").get<std::string>();
  }
  // The template for every line: size, scale and position are set once here and copied into each
  // caption below.
  Caption c;
  if (o.contains("size")) {
    c.size = static_cast<int>(whole(o, "size", 2, 1000));
    choice.size_given = true;
  }
  if (o.contains("scale")) c.scale = static_cast<int>(whole(o, "scale", 1, 8));
  if (o.contains("at")) {
    // The array and its length are checked before at[0] and at[1] are touched. The ranges are
    // tested as long long, before the values are narrowed to int.
    const nlohmann::json &at = o.at("at");
    if (!at.is_array() || at.size() != 2 || !at[0].is_number_integer() || !at[1].is_number_integer() ||
        at[0].get<long long>() < 0 || at[0].get<long long>() >= 250 || at[1].get<long long>() < 0 ||
        at[1].get<long long>() >= 122)
      throw Failure(kUsage, "\"at\" must be [X, Y] on the canvas (X 0..249, Y 0..121)");
    c.at = std::pair<int, int>{at[0].get<int>(), at[1].get<int>()};
  }
  // Only the payload's own "partial" makes the text go over the known picture; the update property
  // alone sets the refresh and still starts from a blank canvas.
  const bool over = flag(o, "partial");
  r.update = mode_of(o, r.update);
  std::vector<Caption> captions;
  for (const std::string &l : lines) {
    Caption k = c;
    k.text = l;
    // Only the first line keeps the position given; the others get theirs below, once the font is
    // there to measure with.
    if (!captions.empty()) k.at.reset();
    captions.push_back(k);
  }
  auto fonts = std::make_shared<FontChooser>(choice);
  const GlyphSource &font = fonts->font(c.size);
  if (c.at && captions.size() > 1) {
    int y = c.at->second;
    for (std::size_t i = 1; i < captions.size(); ++i) {
      y += caption_height(Canvas{}, c.at->first, captions[i - 1].text, font, c.scale);
      captions[i].at = std::pair<int, int>{c.at->first, y};
    }
  }
  r.verb = serve::Verb::Text;
  serve::set_picture(r, [&](const std::optional<Canvas> &known) {
    // With no known picture, an update over it starts from a blank canvas as well.
    Canvas canvas = over && known ? *known : Canvas{};
    draw_captions(canvas, captions, *fonts);
    return canvas;
  });
  return r;
}

}  // namespace

// A request from the broker made into the socket's request, checked as the
// command checks its options: the picture decoded within --max-memory, the
// text's JSON read field by field. nullopt with `a` saying why.
std::optional<serve::Request> MqttRequests::make(const MqttJob &j, serve::Answer &a) {
  // The number belongs to one request; without this, that of an earlier one would still stand when
  // this one has none or fails.
  seq.reset();
  try {
    serve::Request r;
    // Checked for every kind, so a bad update property refuses even a sleep, which does not use
    // it.
    r.update = update_of(j.update);
    // Comes before the JSON steps because the payload is the picture itself; a show has no fields
    // and therefore no seq from its payload.
    if (j.kind == "show") return request_show(j, r, max_memory_);
    const nlohmann::json o = object_of(j.payload, j.kind == "text");
    if (j.kind == "text") return request_text(o, r, seq);
    // The widest set is checked first so that seq can be read; refresh and sleep then narrow it to
    // seq alone. Either way a stray field is refused.
    allowed(o, {"seq", "partial", "full"});
    seq_of(o, seq);
    if (j.kind == "refresh") {
      allowed(o, {"seq"});
      // What the panel shows, again, with a full refresh (the service
      // draws it over the known picture: every pixel kept).
      r.verb = serve::Verb::Show;
      r.update = Update::Full;
      serve::set_picture(r, [](const std::optional<Canvas> &known) { return known ? *known : Canvas{}; });
      return r;
    }
    if (j.kind == "sleep") {
      allowed(o, {"seq"});
      r.verb = serve::Verb::Sleep;
      return r;
    }
    // Whatever matched no branch above ends here, so a new name in kKinds needs its own branch
    // before this line.
    r.verb = serve::Verb::Clear;
    // A clear is a full refresh unless told otherwise: auto becomes full, a partial from the
    // property stays, and the payload's flags win over both.
    r.update = mode_of(o, r.update == Update::Auto ? Update::Full : r.update);
    serve::set_picture(r, [](const std::optional<Canvas> &) { return Canvas{}; });
    return r;
  } catch (const Failure &f) {
    a.status = f.status();
    a.message = std::string("the panel's service refused the request: ") + f.what();
  }
  return std::nullopt;
}

// Returns pairs of topic and JSON payload, ready to publish. For the prefix "homeassistant" and
// the name "desk" the first topic is homeassistant/image/inkpanel_desk/image/config.
std::vector<std::pair<std::string, std::string>> ha_discovery(const std::string &prefix,
                                                              const std::string &name) {
  const std::string base = "inkpanel/" + name + "/", id = "inkpanel_" + name;
  const json device = {{"identifiers", json::array({id})},
                       {"name", "inkpanel " + name},
                       {"model", "122 x 250 e-paper panel"},
                       {"manufacturer", "inkpanel"}};
  // Availability is read from the "state" field of the retained state message, so these two words
  // must match those given to state_json() and written by close().
  const json availability = json::array({{{"topic", base + "state"},
                                          {"value_template", "{{ value_json.state }}"},
                                          {"payload_available", "online"},
                                          {"payload_not_available", "offline"}}});
  // All entities carry the same device block, which groups them under one device; the unique id
  // adds the object's name to tell them apart.
  auto entity = [&](const char *object, const char *title) {
    return json{{"name", title},
                {"unique_id", id + "_" + object},
                {"device", device},
                {"availability", availability}};
  };
  std::vector<std::pair<std::string, json>> out;
  json image = entity("image", "Picture");
  image["image_topic"] = base + "image";
  image["content_type"] = "image/png";
  out.emplace_back("image/" + id + "/image", image);
  json text = entity("text", "Text");
  text["command_topic"] = base + "text";
  // tojson quotes and escapes what the user typed, so the payload stays valid JSON for
  // request_text() even with quotes in the text.
  text["command_template"] = "{\"text\": {{ value | tojson }}}";
  text["max"] = 255;
  out.emplace_back("text/" + id + "/text", text);
  json refresh = entity("refresh", "Full refresh");
  refresh["command_topic"] = base + "refresh";
  refresh["payload_press"] = "{}";
  out.emplace_back("button/" + id + "/refresh", refresh);
  json clear = entity("clear", "Clear");
  clear["command_topic"] = base + "clear";
  clear["payload_press"] = "{}";
  out.emplace_back("button/" + id + "/clear", clear);
  json update = entity("last_update", "Last update");
  update["state_topic"] = base + "state";
  // Guards against a state without "update", as it is before the first successful one.
  update["value_template"] = "{{ value_json.update.time if value_json.update is defined else None }}";
  update["device_class"] = "timestamp";
  update["json_attributes_topic"] = base + "state";
  out.emplace_back("sensor/" + id + "/last_update", update);
  std::vector<std::pair<std::string, std::string>> messages;
  for (const auto &[path, payload] : out)
    messages.emplace_back(prefix + "/" + path + "/config", payload.dump());
  return messages;
}

// ---------------------------------------------------------------------------
// The service's link.

struct MqttLink::Impl {
  MqttSettings s;
  std::size_t max_payload = 0;
  bool verbose = false;
  std::string base;  // inkpanel/NAME/
  Connection c;
  // The pipe's write end, borrowed: MqttLink owns both ends and closes them.
  int wake = -1;

  // Guards jobs, dropped, connected and state_now, which the network loop shares with the thread
  // that calls take() and publish().
  std::mutex mu;
  std::condition_variable cv;
  std::deque<MqttJob> jobs;
  std::size_t dropped = 0;
  std::atomic<bool> stop{false};
  // Written by on_connect() with the broker's answer: 0 is accepted, above 0 refused. It is set
  // back to -1 before each reconnect.
  std::atomic<int> connack{-1};  // -1: none yet
  bool connected = false;        // under mu
  std::string state_now;         // the retained state to publish on (re)connect, under mu
  std::thread loop;
  std::optional<MqttOutcome> last_update, last_error;  // the service's thread only

  // The byte only makes the read end readable. The pipe does not block, so a full one fails the
  // write, which does no harm: the reader has bytes waiting already.
  void wake_up() {
    const char b = 1;
    (void)!::write(wake, &b, 1);
  }

  void push(MqttJob j) {
    {
      std::lock_guard<std::mutex> l(mu);
      if (jobs.size() >= kMaxWaiting) {
        ++dropped;
        // A refused job still goes through the queue, so that whoever takes it can report the
        // refusal; its payload is no longer needed and is let go.
        j.refused_status = kFailed;
        j.refused = "too many requests waiting (" + std::to_string(kMaxWaiting) + "); this one was dropped";
        j.payload.clear();
        // The oldest refused one stays in the queue as the flood's report.
        if (!jobs.back().refused.empty() && jobs.back().response_topic.empty()) return;
      }
      jobs.push_back(std::move(j));
    }
    // Written after the lock is released, so the woken thread does not run straight into a held
    // mutex in take().
    wake_up();
  }

  // Called from within mosquitto_loop(): on the constructor's thread for the first login, on the
  // loop's thread afterwards. A refused login is only recorded.
  void on_connect(int rc) {
    connack = rc;
    if (rc != 0) return;
    // Copied out under the lock, so that no publish happens while mu is held.
    std::string state;
    {
      std::lock_guard<std::mutex> l(mu);
      connected = true;
      state = state_now;
    }
    // Done on every successful connect, so the subscriptions are there again after a lost
    // connection.
    for (const char *k : kKinds) {
      const std::string t = base + k;
      mosquitto_subscribe_v5(c.m, nullptr, t.c_str(), 1, 0, nullptr);
    }
    // The discovery first, then "online": whoever sees the panel online
    // finds its entities on the broker already (one client's publishes
    // reach the broker in order).
    if (s.ha_discovery)
      for (const auto &[topic, payload] : ha_discovery(s.ha_prefix, s.name))
        mosquitto_publish_v5(c.m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             true, nullptr);
    // Retained, so it replaces the "offline" that the will may have left on the broker.
    mosquitto_publish_v5(c.m, nullptr, (base + "state").c_str(), static_cast<int>(state.size()), state.data(),
                         1, true, nullptr);
  }

  // Turns a message into a job and queues it in any case: a bad one carries its refusal along
  // instead of vanishing, so the sender can be answered.
  void on_message(const mosquitto_message *msg, const mosquitto_property *props) {
    const std::string topic = msg->topic ? msg->topic : "";
    // True only when the topic starts with the base; the rest of it becomes the kind.
    if (topic.rfind(base, 0) != 0) return;
    MqttJob j;
    j.kind = topic.substr(base.size());
    j.retained = msg->retain;
    j.response_topic = property_string(props, MQTT_PROP_RESPONSE_TOPIC);
    j.correlation = property_binary(props, MQTT_PROP_CORRELATION_DATA);
    for (const auto &[n, v] : user_properties(props)) {
      if (n == "seq") {
        j.seq = parse_seq(v);
        if (!j.seq) {
          j.refused_status = kUsage;
          j.refused =
              "the seq property must be a whole number 0 to 2^63-1, not '" + files::printable(v) + "'";
        }
      } else if (n == "update") {
        j.update = v;
      } else if (n == "attempt") {
        j.attempt = v.substr(0, 64);
      }
    }
    // payloadlen is a signed int; a negative one is taken as 0 before the conversion to an
    // unsigned size.
    const auto n = static_cast<std::size_t>(std::max(0, msg->payloadlen));
    if (n > max_payload) {
      j.refused_status = kBadInput;
      // The shift by 20 turns bytes into MiB: 67108864 is shown as 64.
      j.refused = "the payload of " + std::to_string(n) + " bytes is larger than --max-memory (" +
                  std::to_string(max_payload >> 20) + " MiB)";
    } else if (j.refused.empty()) {
      // Copied, because libmosquitto frees the message once the callback returns.
      j.payload.assign(static_cast<const char *>(msg->payload), n);
    }
    push(std::move(j));
  }

  // The network loop: reconnects with a backoff (0.5 s doubling to 30 s)
  // whenever the connection is lost, with the session's properties each time.
  void run(bool connected_at_start) {
    double backoff = 0.5;
    bool up = connected_at_start;
    while (!stop) {
      if (!up) {
        // Waits on the condition variable instead of sleeping, so close() can end a wait of up to
        // 30 s at once.
        std::unique_lock<std::mutex> l(mu);
        cv.wait_for(l, std::chrono::duration<double>(backoff), [this] { return stop.load(); });
        l.unlock();
        if (stop) break;
        backoff = std::min(30.0, backoff * 2);
        // Forgets the last login's answer; an old 0 would otherwise reset the backoff before the
        // broker has answered this one.
        connack = -1;
        // Success means only that the connection was begun; the broker's answer arrives through
        // on_connect() during the mosquitto_loop() calls that follow.
        up = mosquitto_connect_bind_v5(c.m, c.addr.host.c_str(), c.addr.port, kKeepaliveS, nullptr,
                                       c.props) == MOSQ_ERR_SUCCESS;
        continue;
      }
      // Waits at most 500 ms for traffic, which also bounds how long a stop can go unnoticed here.
      const int rc = mosquitto_loop(c.m, 500, 1);
      // Reset by an accepted login, not by a mere connection, so a broker that keeps refusing the
      // login is tried less and less often.
      if (connack == 0) backoff = 0.5;
      if (rc != MOSQ_ERR_SUCCESS) {
        {
          std::lock_guard<std::mutex> l(mu);
          connected = false;
        }
        up = false;
      }
    }
  }

  // Sent at QoS 1. The result is not looked at; a state that did not get out is sent again by
  // on_connect() from state_now.
  void publish(const std::string &topic, const std::string &payload, bool retain,
               const mosquitto_property *props = nullptr) {
    mosquitto_publish_v5(c.m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                         retain, props);
  }
};

MqttLink::MqttLink(const MqttSettings &s, std::size_t max_payload, bool verbose)
    : impl_(std::make_unique<Impl>()) {
  // Checked before anything is set up, because the name becomes part of every topic and of the
  // client's id.
  check_panel_name(s.name);
  Impl &i = *impl_;
  i.s = s;
  i.max_payload = max_payload;
  i.verbose = verbose;
  i.base = "inkpanel/" + s.name + "/";
  // Must be set before connecting, as on_connect() publishes it as soon as the login is accepted.
  i.state_now = state_json("online", std::nullopt, std::nullopt);
  // Non-blocking at both ends: take() reads until nothing is left, and wake_up() must not stall
  // the network loop.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw Failure(kFailed, "cannot make a pipe");
  i.wake = wake_[1];
  // A request larger than --max-memory is still taken from the broker, to be
  // refused by name; twice that and more the broker does not send at all.
  configure(i.c, s, "inkpanel-" + s.name, false, 2 * max_payload + 65536, &i);
  // The will is handed to the broker with the login, so it has to be set before the connect. It is
  // fixed from then on and therefore names no update or error.
  const std::string offline = state_json("offline", std::nullopt, std::nullopt);
  mosquitto_will_set_v5(i.c.m, (i.base + "state").c_str(), static_cast<int>(offline.size()), offline.data(),
                        1, true, nullptr);
  // The library takes plain function pointers, so the lambdas capture nothing and get the Impl
  // back through the user pointer passed to configure().
  mosquitto_connect_v5_callback_set(i.c.m, [](mosquitto *, void *o, int rc, int, const mosquitto_property *) {
    static_cast<Impl *>(o)->on_connect(rc);
  });
  mosquitto_message_v5_callback_set(
      i.c.m, [](mosquitto *, void *o, const mosquitto_message *msg, const mosquitto_property *props) {
        static_cast<Impl *>(o)->on_message(msg, props);
      });
  int rc =
      mosquitto_connect_bind_v5(i.c.m, i.c.addr.host.c_str(), i.c.addr.port, kKeepaliveS, nullptr, i.c.props);
  bool up = rc == MOSQ_ERR_SUCCESS;
  // A TLS failure ends the construction, as does a refused login below; any other failure is left
  // to the background loop.
  if (rc == MOSQ_ERR_TLS) throw Failure(kNoDevice, connect_error(i.c, rc));
  if (up) {
    // The broker's answer to the login, before the service says it serves.
    const auto deadline = clock_type::now() + std::chrono::seconds(10);
    // This thread drives the network itself until the answer is in. The loop's thread starts only
    // afterwards, so two threads do not run mosquitto_loop() at once.
    while (i.connack < 0 && clock_type::now() < deadline) {
      rc = mosquitto_loop(i.c.m, 100, 1);
      if (rc == MOSQ_ERR_TLS) throw Failure(kNoDevice, connect_error(i.c, rc));
      if (rc != MOSQ_ERR_SUCCESS) break;
    }
    const int ack = i.connack;
    if (ack > 0) throw Failure(kNoDevice, refused_login(i.c, ack));
    // No answer in time, or a connection lost while waiting, counts as not connected: run() then
    // starts with a reconnect after its first backoff.
    if (ack < 0) up = false;
  }
  if (!up) note(connect_error(i.c, rc) + "; trying again in the background");
  // The thread holds a reference to the Impl, so it has to be joined before impl_ goes; close()
  // does that.
  i.loop = std::thread([&i, up] { i.run(up); });
}

MqttLink::~MqttLink() {
  // First of all, since it joins the loop's thread: after that nobody writes to the pipe closed
  // below.
  close();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

std::deque<MqttJob> MqttLink::take() {
  char buf[256];
  // The pipe is emptied before the queue is taken. A job pushed in between leaves its byte behind
  // and causes one needless wake-up with an empty queue; the other way round its wake-up would be
  // lost.
  while (::read(wake_[0], buf, sizeof buf) > 0) {
  }
  std::lock_guard<std::mutex> l(impl_->mu);
  std::deque<MqttJob> out;
  // Swapped rather than copied, so the lock is held only briefly and payloads are not duplicated.
  out.swap(impl_->jobs);
  return out;
}

// Answers the request if it named a response topic, then publishes the picture if there is one,
// and last the state, so whoever reacts to a new state finds the matching picture already sent.
void MqttLink::publish(const MqttJob &job, const MqttOutcome &outcome) {
  Impl &i = *impl_;
  if (!job.response_topic.empty()) {
    json a = {{"status", outcome.answer.status}, {"message", outcome.answer.message}};
    if (!outcome.answer.notes.empty()) a["notes"] = outcome.answer.notes;
    if (outcome.answer.report) a["report"] = report_json(*outcome.answer.report);
    a["kind"] = job.kind;
    a["updates"] = outcome.answer.updates;
    mosquitto_property *props = nullptr;
    // Given back unchanged, so the requester can match the reply. MQTT counts such data in two
    // bytes, hence the 16-bit length.
    if (!job.correlation.empty())
      mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, job.correlation.data(),
                                    static_cast<std::uint16_t>(job.correlation.size()));
    i.publish(job.response_topic, a.dump(), false, props);
    // The list is still this function's to free after the publish.
    mosquitto_property_free_all(&props);
  }
  // Retained, so a subscriber that comes later gets the picture at once.
  if (outcome.shown) i.publish(i.base + "image", png_of(*outcome.shown), true);
  MqttOutcome kept = outcome;
  // The state needs only the figures, so the picture is not kept with them.
  kept.shown.reset();
  // A failure becomes the last error even when a picture came with it. A success without a picture
  // changes neither, and a success does not clear an earlier error.
  if (outcome.answer.status != kOk)
    i.last_error = kept;
  else if (outcome.shown)
    i.last_update = kept;
  const std::string state = state_json("online", i.last_update, i.last_error);
  {
    std::lock_guard<std::mutex> l(i.mu);
    // Stored before it is published, so a reconnect in between sends the new state and not the one
    // before.
    i.state_now = state;
  }
  i.publish(i.base + "state", state, true);
}

void MqttLink::close() {
  Impl &i = *impl_;
  // Makes a second call harmless: the destructor calls this again after an explicit close(), and
  // by then the thread is joined.
  if (!i.loop.joinable()) return;
  std::string offline;
  {
    std::lock_guard<std::mutex> l(i.mu);
    offline = i.state_now;
  }
  // The state as it was, offline.
  try {
    json j = json::parse(offline);
    // Only this field changes, so the last update and error stay readable on the broker while the
    // service is down.
    j["state"] = "offline";
    offline = j.dump();
  } catch (const json::exception &) {
    // Not JSON (nothing was published yet): the state goes out as it was.
  }
  // A clean disconnect makes the broker discard the will, so "offline" has to be published here.
  int mid = 0;
  mosquitto_publish_v5(i.c.m, &mid, (i.base + "state").c_str(), static_cast<int>(offline.size()),
                       offline.data(), 1, true, nullptr);
  // A moment for the state to go out, then the clean disconnect (no will).
  const auto deadline = clock_type::now() + std::chrono::milliseconds(500);
  // The loop's thread does the sending; this one only looks every 10 ms whether something is still
  // waiting, for at most 500 ms.
  while (clock_type::now() < deadline && mosquitto_want_write(i.c.m))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  mosquitto_disconnect_v5(i.c.m, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  // Set after the disconnect, so the loop still runs until then. The notify ends a backoff wait; a
  // running mosquitto_loop() comes back by itself within its 500 ms.
  i.stop = true;
  i.cv.notify_all();
  i.loop.join();
}

// The sending side of request_text(): the field names must match those it allows. Defaults are
// left out, so one line "Hi" with nothing else given is just {"text":["Hi"]}, and auto sets
// neither flag.
std::string text_payload(const std::vector<std::string> &lines, const TextChoice &font,
                         std::optional<int> size, std::optional<int> scale,
                         std::optional<std::pair<int, int>> at, Update mode) {
  json j = {{"text", lines}};
  if (!font.font.empty()) j["font"] = font.font;
  if (font.align != "left") j["align"] = font.align;
  if (size) j["size"] = *size;
  if (scale) j["scale"] = *scale;
  // Becomes a two-number array, the [X, Y] form that request_text() checks.
  if (at) j["at"] = {at->first, at->second};
  if (mode == Update::Partial) j["partial"] = true;
  if (mode == Update::Full) j["full"] = true;
  return j.dump();
}

// The callback lets a signal end the wait for the reply; its text warns that the request may have
// been carried out all the same.
serve::Answer mqtt_request(const MqttSettings &s, const std::string &kind, const std::string &payload,
                           const std::string &update, double wait_s) {
  return mqtt::request(s, kind, payload, update, wait_s,
                       [] { stop_if_signalled("(the request may have reached the panel)"); });
}

}  // namespace inkpanel::command
