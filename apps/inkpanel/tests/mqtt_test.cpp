// `inkpanel serve --mqtt` against a real Mosquitto started by each test on
// 127.0.0.1 at a free port, with a password file (and once over TLS with a
// CA made here by openssl): requests shown and answered, bad input refused
// on state and the response topic, order by seq, the login and the
// certificate refused at start, the command from anywhere, Home Assistant's
// discovery, and a fleet of 50 panels through a broker killed mid-way.
#include "apps/inkpanel/tests/mqtt_support.h"

using namespace inkpanel::mqtt_support;

// Each request topic applied as the socket applies it, answered on the
// response topic; state and image follow; the socket serves beside.
TEST(Mqtt, RequestsFromTheBrokerAreShownAndAnswered) {
  const fs::path d = scratch();
  Broker b(d);
  Peer p(b);
  p.subscribe("test/answers");
  p.subscribe("inkpanel/kitchen/#");
  Service svc(d, b, "kitchen");
  ASSERT_TRUE(svc.online(p, "kitchen")) << slurp(svc.err);

  const std::string picture = png_bytes(d, bar(3), "bar.png");
  json a = p.ask("inkpanel/kitchen/show", picture);
  EXPECT_EQ(a["status"], 0) << a.dump();
  EXPECT_EQ(a["report"]["done"], "full") << a.dump();
  const auto img = p.wait_for([](const Message &m) { return m.topic == "inkpanel/kitchen/image"; });
  ASSERT_TRUE(img);
  EXPECT_EQ(decode(img->payload).pixels, bar(3).pixels);
  EXPECT_EQ(shown(svc.panel).pixels, bar(3).pixels);
  const auto st = latest_state(p, "kitchen", [](const json &j) { return j.contains("update"); });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["update"]["kind"], "show");
  EXPECT_EQ((*st)["update"]["bytes"], picture.size());
  EXPECT_EQ((*st)["state"], "online");

  // text --partial over what is shown: the bar stays.
  a = p.ask("inkpanel/kitchen/text", R"({"text": "12:34", "at": [200, 100], "partial": true})");
  EXPECT_EQ(a["status"], 0) << a.dump();
  EXPECT_EQ(a["report"]["done"], "partial") << a.dump();
  const imaging::GreyImage after = shown(svc.panel);
  EXPECT_EQ(after.pixels[static_cast<std::size_t>(60 * 250 + 16)], 0);  // the bar
  bool text_drawn = false;
  for (int y = 100; y < 116; ++y)
    for (int x = 200; x < 240; ++x)
      text_drawn = text_drawn || after.pixels[static_cast<std::size_t>(y * 250 + x)] == 0;
  EXPECT_TRUE(text_drawn);

  // The socket serves beside the broker.
  EXPECT_EQ(run(d, virt(svc.panel, {"clear"})).status, 0);
  EXPECT_EQ(shown(svc.panel).pixels, imaging::GreyImage(250, 122, 255).pixels);
  a = p.ask("inkpanel/kitchen/show", picture);
  EXPECT_EQ(a["status"], 0);
  a = p.ask("inkpanel/kitchen/clear", "");
  EXPECT_EQ(a["status"], 0) << a.dump();
  EXPECT_EQ(shown(svc.panel).pixels, imaging::GreyImage(250, 122, 255).pixels);
  a = p.ask("inkpanel/kitchen/sleep", "");
  EXPECT_EQ(a["status"], 0) << a.dump();

  // SIGTERM: offline on state (retained), status 143.
  p.forget();
  EXPECT_EQ(svc.stop(), 143);
  const auto off = latest_state(p, "kitchen", [](const json &j) { return j["state"] == "offline"; });
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["update"]["kind"], "clear");  // the last update kept
}

// Bad input: each refused with its status and message on the response topic
// and on state, and the service serves on.
TEST(Mqtt, BadInputIsRefusedOnStateAndTheResponseTopic) {
  const fs::path d = scratch();
  Broker b(d);
  Peer p(b);
  p.subscribe("test/answers");
  p.subscribe("inkpanel/hall/state");
  Service svc(d, b, "hall", {"--max-memory", "1"});
  ASSERT_TRUE(svc.online(p, "hall")) << slurp(svc.err);
  const std::string good = png_bytes(d, bar(1), "bar.png");
  std::string cut = good.substr(0, good.size() / 2);
  struct Case {
    std::string topic, payload;
    Peer::Props props;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"show", std::string((1u << 20) + 1000, 'x'), {}, 3, "larger than --max-memory (1 MiB)"},
      {"show", "GIF89a but no picture at all", {}, 3, "the show payload"},
      {"show", cut, {}, 3, "the show payload"},
      {"show", good, {"", "", "", "sideways", ""}, 2, "update property must be full, partial or auto"},
      {"show", good, {"", "", "12x", "", ""}, 2, "seq property must be a whole number"},
      {"text", "{\"text\": \"unclosed", {}, 2, "no JSON (malformed)"},
      {"text", "[1, 2]", {}, 2, "must be a JSON object"},
      {"text", R"({"text": "x", "colour": "red"})", {}, 2, "unknown field \"colour\""},
      {"text", R"({"font": "DejaVu Sans"})", {}, 2, "\"text\" is required"},
      {"text", R"({"text": "x", "at": [300, 1]})", {}, 2, "\"at\" must be [X, Y] on the canvas"},
      {"text", R"({"text": "x", "size": "big"})", {}, 2, "\"size\" must be a whole number 2 to 1000"},
      {"text", R"({"text": "x", "font": "/etc/passwd"})", {}, 2, "not a file"},
      {"text", R"({"text": "x", "font": "font1206", "size": 16})", {}, 2, ""},
      {"text", R"({"text": "x", "partial": true, "full": true})", {}, 2, "exclude each other"},
      {"clear", R"({"partial": 1})", {}, 2, "\"partial\" must be true or false"},
      {"sleep", R"({"partial": true})", {}, 2, "unknown field \"partial\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.topic + " " + c.payload.substr(0, 60));
    p.forget();
    const json a = p.ask("inkpanel/hall/" + c.topic, c.payload, c.props);
    EXPECT_EQ(a["status"], c.status) << a.dump();
    const std::string msg = a["message"];
    EXPECT_EQ(msg.rfind("the panel's service refused the request: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    const auto st = latest_state(
        p, "hall", [&](const json &j) { return j.contains("error") && j["error"]["message"] == msg; });
    ASSERT_TRUE(st) << "no state with " << msg;
    EXPECT_EQ((*st)["error"]["status"], c.status);
    EXPECT_EQ((*st)["error"]["kind"], c.topic);
  }
  // Nothing refused reached the panel; a good request still does.
  EXPECT_FALSE(fs::exists(svc.panel / "last.png"));
  EXPECT_EQ(p.ask("inkpanel/hall/show", good)["status"], 0);
  EXPECT_EQ(shown(svc.panel).pixels, bar(1).pixels);

  // A flood: far more requests than the queue holds, at once. The ones over
  // its bound are refused (answered when they asked), and the service
  // serves on.
  p.forget();
  for (int i = 0; i < 3000; ++i)
    p.publish("inkpanel/hall/text", R"({"text": "flood )" + std::to_string(i) + "\"}", false,
              {"test/answers", "flood-" + std::to_string(i), "", "", ""});
  const auto dropped = p.wait_for([](const Message &m) {
    return m.topic == "test/answers" &&
           m.payload.find("too many requests waiting (256)") != std::string::npos;
  });
  EXPECT_TRUE(dropped);
  const auto last = p.wait_for(
      [](const Message &m) { return m.topic == "test/answers" && m.correlation == "flood-2999"; }, 120s);
  ASSERT_TRUE(last);
  std::set<std::string> answered;
  for (const Message &m : p.all())
    if (m.topic == "test/answers") {
      EXPECT_TRUE(answered.insert(m.correlation).second) << "twice: " << m.correlation;
    }
  EXPECT_EQ(p.ask("inkpanel/hall/show", good)["status"], 0);
  EXPECT_EQ(shown(svc.panel).pixels, bar(1).pixels);
}

// A retained garbage picture at start is refused on state; the latest
// retained good request is shown; an older one (by seq) is not applied over
// a newer; the same publish twice is applied and answered once.
TEST(Mqtt, RetainedRequestsAtStartAndOrderBySeq) {
  const fs::path d = scratch();
  Broker b(d);
  Peer p(b);
  p.subscribe("test/answers");
  p.subscribe("inkpanel/desk/state");
  p.publish("inkpanel/desk/show", "\x89PNG\r\n\x1a\n garbage", true);
  p.publish("inkpanel/desk/text", R"({"text": "boot", "seq": 5})", true);
  std::this_thread::sleep_for(200ms);
  Service svc(d, b, "desk");
  const auto err = latest_state(p, "desk", [](const json &j) { return j.contains("error"); });
  ASSERT_TRUE(err) << slurp(svc.err);
  EXPECT_EQ((*err)["error"]["status"], 3);
  EXPECT_EQ((*err)["error"]["kind"], "show");
  const auto up = latest_state(p, "desk", [](const json &j) { return j.contains("update"); });
  ASSERT_TRUE(up) << slurp(svc.err);
  EXPECT_EQ((*up)["update"]["kind"], "text");
  const fs::path ref = d / "reference";
  ASSERT_EQ(run(d, virt(ref, {"text", "boot"})).status, 0);
  EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);

  // Older than shown: not applied, said so.
  json a = p.ask("inkpanel/desk/text", R"({"text": "older", "seq": 4})");
  EXPECT_EQ(a["status"], 1) << a.dump();
  EXPECT_NE(a["message"].get<std::string>().find("not applied: seq 4 is not newer than seq 5"),
            std::string::npos);
  EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
  a = p.ask("inkpanel/desk/show", png_bytes(d, bar(2), "b2.png"), {"", "", "3", "", ""});
  EXPECT_EQ(a["status"], 1) << a.dump();
  EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
  a = p.ask("inkpanel/desk/show", png_bytes(d, bar(2), "b2.png"), {"", "", "6", "", ""});
  EXPECT_EQ(a["status"], 0) << a.dump();
  EXPECT_EQ(shown(svc.panel).pixels, bar(2).pixels);
  const std::uint64_t updates = a["updates"];

  // The same request twice (a duplicate delivery): one answer, one update;
  // a new attempt of it: the same answer again, no second update.
  p.forget();
  const std::string b7 = png_bytes(d, bar(7), "b7.png");
  Peer::Props same{"test/answers", "twice", "7", "", ""};
  p.publish("inkpanel/desk/show", b7, false, same);
  p.publish("inkpanel/desk/show", b7, false, same);
  EXPECT_EQ(p.ask("inkpanel/desk/sleep", "")["status"], 0);  // both taken by now
  int answers = 0;
  for (const Message &m : p.all()) answers += m.correlation == "twice";
  EXPECT_EQ(answers, 1);
  same.attempt = "2";
  p.publish("inkpanel/desk/show", b7, false, same);
  EXPECT_EQ(p.ask("inkpanel/desk/sleep", "")["status"], 0);
  std::vector<json> twice;
  for (const Message &m : p.all())
    if (m.correlation == "twice") twice.push_back(json::parse(m.payload));
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0], twice[1]);
  EXPECT_EQ(twice[0]["updates"], updates + 1);
  EXPECT_EQ(shown(svc.panel).pixels, bar(7).pixels);
}

// A login the broker refuses ends the start with status 4 and says why; the
// password is never in what the service prints.
TEST(Mqtt, ARefusedLoginEndsTheStart) {
  const fs::path d = scratch();
  Broker b(d);
  const fs::path wrong = d / "wrong";
  support::put(wrong, "not-the-password\n");
  fs::permissions(wrong, fs::perms::owner_read | fs::perms::owner_write);
  const Outcome o = run(d, virt(d / "p", {"-v", "serve", "--mqtt", b.url(), "--name", "x", "--mqtt-user",
                                          kUser, "--mqtt-password-file", wrong.string()}));
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_NE(o.err.find("refused the login"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("not-the-password"), std::string::npos);
  // The password file is read with care: not someone's link, FIFO or device.
  fs::create_symlink(wrong, d / "link");
  const Outcome l = run(d, virt(d / "p", {"serve", "--mqtt", b.url(), "--name", "x", "--mqtt-user", kUser,
                                          "--mqtt-password-file", (d / "link").string()}));
  EXPECT_EQ(l.status, 2);
  EXPECT_NE(l.err.find("is a symbolic link"), std::string::npos) << l.err;
  const Outcome z = run(d, virt(d / "p", {"serve", "--mqtt", b.url(), "--name", "x", "--mqtt-user", kUser,
                                          "--mqtt-password-file", "/dev/zero"}));
  EXPECT_EQ(z.status, 2);
  EXPECT_NE(z.err.find("not a regular file"), std::string::npos) << z.err;
  // Bad URLs and names, before anything is opened.
  for (const auto &[url, name, words] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"http://127.0.0.1", "x", "expected mqtt://HOST[:PORT]"},
           {"mqtt://user:pw@127.0.0.1", "x", "no user or password in the URL"},
           {"mqtt://127.0.0.1:99999", "x", "the port must be 1 to 65535"},
           {b.url(), "a/b", "the panel's name must be"},
           {b.url(), "", "--mqtt needs --name"}}) {
    const Outcome u = run(d, virt(d / "p", {"serve", "--mqtt", url, "--name", name}));
    EXPECT_EQ(u.status, 2) << url;
    EXPECT_NE(u.err.find(words), std::string::npos) << u.err;
  }
}

// Over TLS with a CA made here: served with --mqtt-ca; refused (status 4,
// the certificate named) against the system's CAs or another CA.
TEST(Mqtt, TlsIsVerified) {
  const fs::path d = scratch();
  const Certificates certs(d), other(d, "other");
  Broker b(d, &certs);
  ASSERT_GT(b.pid, 0);
  {
    Service svc(d, b, "tls", {"--mqtt-ca", certs.ca.string()});
    // Asked from anywhere over TLS, as a user would.
    std::vector<std::string> args = {"--mqtt",    b.url(),           "--panel", "tls",
                                     "--mqtt-ca", certs.ca.string(), "--wait",  "20"};
    for (const auto &a : login(d)) args.push_back(a);
    args.insert(args.end(), {"text", "over TLS"});
    const Outcome o = run(d, args);
    EXPECT_EQ(o.status, 0) << o.err << slurp(svc.err);
    const fs::path ref = d / "reference";
    ASSERT_EQ(run(d, virt(ref, {"text", "over TLS"})).status, 0);
    EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
  }
  for (const std::vector<std::string> &ca : {std::vector<std::string>{}, {"--mqtt-ca", other.ca.string()}}) {
    std::vector<std::string> args = {"serve", "--mqtt", b.url(), "--name", "tls"};
    for (const auto &a : login(d)) args.push_back(a);
    args.insert(args.end(), ca.begin(), ca.end());
    const Outcome o = run(d, virt(d / "refused", args));
    EXPECT_EQ(o.status, 4) << o.err;
    EXPECT_NE(o.err.find("its certificate did not verify"), std::string::npos) << o.err;
  }
}

// The command from anywhere: the same picture as the direct path, the
// panel's statuses, and --wait when no service answers.
TEST(Mqtt, TheCommandFromAnywhere) {
  const fs::path d = scratch();
  Broker b(d);
  Peer p(b);
  p.subscribe("inkpanel/porch/state");
  Service svc(d, b, "porch");
  ASSERT_TRUE(svc.online(p, "porch")) << slurp(svc.err);
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(640, 480));
  std::vector<std::string> remote = {"--mqtt", b.url(), "--panel", "porch", "--wait", "30"};
  for (const auto &a : login(d)) remote.push_back(a);
  auto with = [&](std::vector<std::string> verb) {
    std::vector<std::string> a = remote;
    a.insert(a.end(), verb.begin(), verb.end());
    return a;
  };
  const fs::path ref = d / "reference";
  const std::vector<std::vector<std::string>> steps = {
      {"show", "--dither", "atkinson", (d / "photo.jpg").string(), "--text", "caption"},
      {"text", "--partial", "--at", "200,100", "12:34"},
      {"clear"},
      {"text", "--size", "12", "--align", "right", "two", "lines"},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step[0]);
    const Outcome o = run(d, with(step));
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(run(d, virt(ref, step)).status, 0);
    EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
  }
  // Input the client checks itself, and the panel's own refusals.
  support::put(d / "junk.png", "no picture");
  Outcome o = run(d, with({"show", (d / "junk.png").string()}));
  EXPECT_EQ(o.status, 3) << o.err;
  o = run(d, with({"text", "--font", "no-such-font-anywhere-x", "x"}));
  EXPECT_NE(o.status, 0);
  o = run(d, with({"sleep"}));
  EXPECT_EQ(o.status, 0) << o.err;
  // No service for that name: status 6 after --wait.
  std::vector<std::string> nobody = {"--mqtt", b.url(), "--panel", "nobody", "--wait", "1"};
  for (const auto &a : login(d)) nobody.push_back(a);
  nobody.insert(nobody.end(), {"clear"});
  o = run(d, nobody);
  EXPECT_EQ(o.status, 6) << o.err;
  EXPECT_NE(o.err.find("no answer from the panel nobody within 1 s"), std::string::npos) << o.err;
  o = run(d, {"--panel", "porch", "clear"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--panel needs --mqtt"), std::string::npos) << o.err;
}

// Home Assistant's MQTT discovery: each entity's payload holds the keys its
// platform requires (home-assistant.io/integrations/<platform>.mqtt: image
// needs image_topic or url_topic; text, button a command_topic; sensor a
// state_topic; every availability entry a topic; a device needs identifiers
// or connections), unique ids, one device, and the topics the service uses;
// a button's press and the text entity's command do what they say.
TEST(Mqtt, HomeAssistantDiscovery) {
  const fs::path d = scratch();
  Broker b(d);
  Peer p(b);
  p.subscribe("test/answers");
  p.subscribe("inkpanel/office/state");
  Service svc(d, b, "office", {"--ha-discovery"});
  ASSERT_TRUE(svc.online(p, "office")) << slurp(svc.err);
  p.subscribe("homeassistant/#");  // what Home Assistant finds when it starts: retained
  std::this_thread::sleep_for(300ms);
  struct Platform {
    std::string component;
    std::vector<std::vector<std::string>> required;  // each: one of these keys
    std::vector<std::string> command_topics, state_topics;
  };
  const std::map<std::string, Platform> platforms = {
      {"image", {"image", {{"image_topic", "url_topic"}}, {}, {"image_topic"}}},
      {"text", {"text", {{"command_topic"}}, {"command_topic"}, {}}},
      {"button", {"button", {{"command_topic"}}, {"command_topic"}, {}}},
      {"sensor", {"sensor", {{"state_topic"}}, {}, {"state_topic", "json_attributes_topic"}}},
  };
  std::map<std::string, int> count;
  std::set<std::string> ids;
  std::optional<json> device;
  std::map<std::string, json> by_id;
  for (const Message &m : p.all()) {
    if (m.topic.rfind("homeassistant/", 0) != 0) continue;
    SCOPED_TRACE(m.topic);
    EXPECT_TRUE(m.retained);
    const std::string component = m.topic.substr(14, m.topic.find('/', 14) - 14);
    ASSERT_TRUE(platforms.count(component));
    ASSERT_EQ(m.topic.substr(m.topic.size() - 7), "/config");
    const json j = json::parse(m.payload);
    const Platform &pf = platforms.at(component);
    for (const auto &keys : pf.required) {
      int has = 0;
      for (const auto &k : keys) has += j.contains(k);
      EXPECT_EQ(has, 1) << "one of " << keys[0];
    }
    for (const auto &k : pf.command_topics)
      EXPECT_EQ(j[k].get<std::string>().rfind("inkpanel/office/", 0), 0u);
    for (const auto &k : pf.state_topics) EXPECT_EQ(j[k].get<std::string>().rfind("inkpanel/office/", 0), 0u);
    ASSERT_TRUE(j.contains("unique_id"));
    EXPECT_TRUE(ids.insert(j["unique_id"]).second);
    ASSERT_TRUE(j.contains("device"));
    EXPECT_TRUE(j["device"].contains("identifiers") || j["device"].contains("connections"));
    if (device) {
      EXPECT_EQ(*device, j["device"]);
    }
    device = j["device"];
    ASSERT_TRUE(j.contains("availability") && j["availability"].is_array() && !j["availability"].empty());
    for (const auto &av : j["availability"]) {
      EXPECT_EQ(av["topic"], "inkpanel/office/state");
      EXPECT_EQ(av["value_template"], "{{ value_json.state }}");
      EXPECT_EQ(av["payload_available"], "online");
    }
    EXPECT_FALSE(j.contains("availability_topic"));  // not with availability
    by_id[j["unique_id"]] = j;
    ++count[component];
  }
  EXPECT_EQ(count, (std::map<std::string, int>{{"button", 2}, {"image", 1}, {"sensor", 1}, {"text", 1}}));
  ASSERT_EQ(by_id.size(), 5u);
  EXPECT_EQ(by_id["inkpanel_office_image"]["content_type"], "image/png");
  EXPECT_EQ(by_id["inkpanel_office_last_update"]["device_class"], "timestamp");
  // The text entity's command as Home Assistant renders its template for "hi".
  const std::string tmpl = by_id["inkpanel_office_text"]["command_template"];
  EXPECT_EQ(tmpl, "{\"text\": {{ value | tojson }}}");
  json a = p.ask(by_id["inkpanel_office_text"]["command_topic"], R"({"text": "hi"})");
  EXPECT_EQ(a["status"], 0) << a.dump();
  const fs::path ref = d / "reference";
  ASSERT_EQ(run(d, virt(ref, {"text", "hi"})).status, 0);
  EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
  // Full refresh: the same picture, sent whole.
  const json &refresh = by_id["inkpanel_office_refresh"];
  a = p.ask(refresh["command_topic"], refresh["payload_press"]);
  EXPECT_EQ(a["status"], 0) << a.dump();
  EXPECT_EQ(a["report"]["done"], "full");
  EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
  const json &clear = by_id["inkpanel_office_clear"];
  a = p.ask(clear["command_topic"], clear["payload_press"]);
  EXPECT_EQ(a["status"], 0) << a.dump();
  EXPECT_EQ(shown(svc.panel).pixels, imaging::GreyImage(250, 122, 255).pixels);
  // The sensor's value: the state's update time.
  const auto st = latest_state(p, "office", [](const json &j) { return j.contains("update"); });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["update"]["time"].get<std::string>().size(), 20u);  // 2027-01-04T07:28:06Z
}

// Requests the service had taken from the broker (acknowledged, queued
// behind a slow update) when it was killed with SIGKILL: the command's next
// attempt brings each to the service started again, which carries it out and
// answers it once: the text (retained, so it comes twice, as the broker's
// copy at the start and as the attempt) and the sleep (only by the attempt).
TEST(Mqtt, RequestsInAKilledServiceAreAnsweredOnceAfterItsRestart) {
  const fs::path d = scratch();
  Broker b(d);
  Peer watch(b);
  watch.subscribe("inkpanel/desk/#");
  const fs::path panel = d / "panel-desk";
  // Each virtual second takes a real one; a full refresh keeps BUSY 10 s.
  auto slow = std::make_unique<Service>(
      d, b, "desk", std::vector<std::string>{}, panel,
      std::vector<std::string>{"INKPANEL_VIRTUAL_PACE=1", "INKPANEL_VIRTUAL_BUSY_FULL_US=10000000"});
  ASSERT_TRUE(slow->online(watch, "desk")) << slurp(slow->err);
  Peer pub(b);
  pub.subscribe("test/answers");
  ASSERT_EQ(
      pub.publish("inkpanel/desk/show", png_bytes(d, bar(3), "b3.png"), false, {"", "", "", "full", ""}),
      MOSQ_ERR_SUCCESS);
  std::this_thread::sleep_for(500ms);  // the show under way
  std::vector<std::string> remote = {"--mqtt", b.url(), "--panel", "desk", "--wait", "12"};
  for (const auto &a : login(d)) remote.push_back(a);
  auto command = [&](std::vector<std::string> verb, const std::string &tag) {
    std::vector<std::string> a = remote;
    a.insert(a.end(), verb.begin(), verb.end());
    return support::spawn_program(INKPANEL_COMMAND, a, {}, d / (tag + ".out"), d / (tag + ".err"));
  };
  const pid_t text = command({"text", "hello"}, "text");
  const pid_t sleep = command({"sleep"}, "sleep");
  // Both published (and so delivered to the service, which is busy).
  ASSERT_TRUE(watch.wait_for([](const Message &m) { return m.topic == "inkpanel/desk/text"; }));
  ASSERT_TRUE(watch.wait_for([](const Message &m) { return m.topic == "inkpanel/desk/sleep"; }));
  std::this_thread::sleep_for(300ms);
  auto answers = [&] {
    std::map<std::string, int> n;  // response topic: answers
    for (const Message &m : watch.all())
      if (m.topic.rfind("inkpanel/desk/answer/", 0) == 0) ++n[m.topic];
    return n;
  };
  ASSERT_TRUE(answers().empty()) << "answered before the kill: the show was not slow enough";
  EXPECT_EQ(slow->stop(SIGKILL), 128 + SIGKILL);
  // Started again once both commands have sent their next attempt (the
  // broker keeps them in the service's session meanwhile).
  auto published = [&](const std::string &topic) {
    int k = 0;
    for (const Message &m : watch.all()) k += m.topic == topic;
    return k;
  };
  for (int i = 0; i < 100 && (published("inkpanel/desk/text") < 2 || published("inkpanel/desk/sleep") < 2);
       ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(published("inkpanel/desk/sleep"), 2);
  Service again(d, b, "desk", {}, panel);
  EXPECT_EQ(support::wait_status(text, 30s), 0) << slurp(d / "text.err");
  EXPECT_EQ(support::wait_status(sleep, 30s), 0) << slurp(d / "sleep.err");
  EXPECT_EQ(again.stop(), 143) << slurp(again.err);
  // And a later start, which applies the retained text again, answers it
  // no more.
  Service later(d, b, "desk", {}, panel);
  ASSERT_TRUE(later.online(watch, "desk")) << slurp(later.err);
  EXPECT_EQ(pub.ask("inkpanel/desk/sleep", "")["status"], 0);  // the retained one is carried out by now
  std::this_thread::sleep_for(500ms);                          // any answer more would be here by now
  const auto n = answers();
  EXPECT_EQ(n.size(), 2u);
  for (const auto &[topic, count] : n) EXPECT_EQ(count, 1) << topic;
  const fs::path ref = d / "reference";
  ASSERT_EQ(run(d, virt(ref, {"text", "hello"})).status, 0);
  EXPECT_EQ(shown(panel).pixels, shown(ref).pixels);
  EXPECT_EQ(later.stop(), 143) << slurp(later.err);
}

// The command's attempts are not retained: one sent after another client's
// newer request leaves that request as the broker's copy, which the panel's
// next start shows.
TEST(Mqtt, AnAttemptLeavesTheNewerRetainedRequest) {
  const fs::path d = scratch();
  Broker b(d);
  Peer watch(b);
  watch.subscribe("inkpanel/hall/text");
  watch.subscribe("inkpanel/hall/state");
  watch.subscribe("test/answers");
  std::vector<std::string> remote = {"--mqtt", b.url(), "--panel", "hall", "--wait", "4"};
  for (const auto &a : login(d)) remote.push_back(a);
  remote.insert(remote.end(), {"text", "older"});
  const pid_t old = support::spawn_program(INKPANEL_COMMAND, remote, {}, d / "old.out", d / "old.err");
  ASSERT_TRUE(watch.wait_for([](const Message &m) { return m.payload.find("older") != std::string::npos; }));
  ASSERT_EQ(watch.publish("inkpanel/hall/text", json{{"text", "newer"}}.dump(), true,
                          {"", "", "9000000000000", "", ""}),
            MOSQ_ERR_SUCCESS);
  EXPECT_EQ(support::wait_status(old, 30s), 6) << slurp(d / "old.err");  // nobody serves hall yet
  int attempts = 0;
  for (const Message &m : watch.all()) attempts += m.payload.find("older") != std::string::npos;
  EXPECT_EQ(attempts, 4);  // the first and three more, after the newer one
  Service svc(d, b, "hall");
  ASSERT_TRUE(svc.online(watch, "hall")) << slurp(svc.err);
  EXPECT_EQ(watch.ask("inkpanel/hall/sleep", "")["status"], 0);  // the retained text is carried out by now
  const fs::path ref = d / "reference";
  ASSERT_EQ(run(d, virt(ref, {"text", "newer"})).status, 0);
  EXPECT_EQ(shown(svc.panel).pixels, shown(ref).pixels);
}

// 50 services on virtual panels, 20 pictures and texts each from one
// publisher, the broker killed (SIGKILL) and restarted with its persistence
// in the middle. Every panel ends on the last picture sent to it; every
// request is answered, each of its answers the same (a publish the broker
// lost is sent again as a new attempt), none applied twice, and no request
// applied after a newer one of the same panel.
TEST(Mqtt, FleetThroughABrokerKilledMidway) {
  constexpr int kPanels = 50, kEach = 20;
  const fs::path d = scratch();
  Broker b(d, nullptr, true);
  ASSERT_GT(b.pid, 0);
  std::vector<std::unique_ptr<Service>> fleet;
  {
    Peer watch(b);
    watch.subscribe("inkpanel/+/state");
    for (int i = 0; i < kPanels; ++i)
      fleet.push_back(std::make_unique<Service>(d, b, "p" + std::to_string(i)));
    for (int i = 0; i < kPanels; ++i) ASSERT_TRUE(fleet[i]->online(watch, "p" + std::to_string(i))) << i;
  }
  Peer pub(b, "inkpanel-test-fleet-" + std::to_string(getpid()), true);
  pub.subscribe("fleet/answers/#");
  std::map<std::string, std::pair<int, int>> request;  // correlation: panel, number
  std::vector<std::string> pictures;
  for (int k = 0; k < kEach; ++k)
    pictures.push_back(png_bytes(d, bar(k), "bar" + std::to_string(k) + ".png"));
  auto send = [&](int panel, int k, const std::string &attempt) {
    const std::string name = "p" + std::to_string(panel);
    const std::string corr = name + "-" + std::to_string(k);
    request[corr] = {panel, k};
    Peer::Props props{"fleet/answers/" + name, corr, std::to_string(1000 + k), "", attempt};
    // Even requests a picture, odd ones a text over white; the last a picture.
    if (k % 2 == 0 || k == kEach - 1)
      pub.publish("inkpanel/" + name + "/show", pictures[static_cast<std::size_t>(k)], true, props);
    else
      pub.publish("inkpanel/" + name + "/text", json{{"text", "n" + std::to_string(k)}}.dump(), true, props);
  };
  for (int k = 0; k < kEach; ++k) {
    for (int i = 0; i < kPanels; ++i) send(i, k, "");
    if (k == kEach / 2) {
      b.kill9();
      std::this_thread::sleep_for(300ms);
      b.start();
      ASSERT_GT(b.pid, 0) << slurp(b.dir / "broker.err");
      std::this_thread::sleep_for(2s);  // the publisher's reconnect
    }
  }
  // What is not answered 20 s after the last publish is sent again, as a new
  // attempt (its publish, or its answer, died with the broker).
  auto answers_of = [&]() {
    std::map<std::string, std::vector<json>> got;
    for (const Message &m : pub.all())
      if (m.topic.rfind("fleet/answers/", 0) == 0) got[m.correlation].push_back(json::parse(m.payload));
    return got;
  };
  int resent = 0;
  for (int attempt = 2; attempt < 6; ++attempt) {
    for (int i = 0; i < 200 && answers_of().size() < request.size(); ++i) std::this_thread::sleep_for(100ms);
    const auto got = answers_of();
    if (got.size() == request.size()) break;
    for (const auto &[corr, pk] : request)
      if (!got.count(corr)) {
        send(pk.first, pk.second, std::to_string(attempt));
        ++resent;
      }
  }
  std::cout << "fleet: " << request.size() << " requests, " << resent
            << " sent again after the broker's restart\n";
  const auto got = answers_of();
  EXPECT_EQ(got.size(), request.size());
  for (const auto &[corr, list] : got) {
    ASSERT_TRUE(request.count(corr)) << corr;
    for (const json &a : list) EXPECT_EQ(a, list[0]) << corr;
    const int st = list[0]["status"];
    EXPECT_TRUE(st == 0 || (st == 1 && list[0]["message"].get<std::string>().find("not applied: seq") == 0))
        << corr << " " << list[0].dump();
  }
  // Per panel: the updates count of each applied request grows with its seq.
  for (int i = 0; i < kPanels; ++i) {
    SCOPED_TRACE("panel p" + std::to_string(i));
    std::uint64_t last = 0;
    int applied = 0;
    for (int k = 0; k < kEach; ++k) {
      const auto it = got.find("p" + std::to_string(i) + "-" + std::to_string(k));
      if (it == got.end() || it->second[0]["status"] != 0) continue;
      const std::uint64_t u = it->second[0]["updates"];
      EXPECT_GT(u, last) << "request " << k << " applied after a newer one";
      last = u;
      ++applied;
    }
    EXPECT_GE(applied, 1);
    const auto last_answer = got.find("p" + std::to_string(i) + "-" + std::to_string(kEach - 1));
    ASSERT_NE(last_answer, got.end());
    EXPECT_EQ(last_answer->second[0]["status"], 0);
    EXPECT_EQ(shown(fleet[static_cast<std::size_t>(i)]->panel).pixels, bar(kEach - 1).pixels);
  }
  for (auto &s : fleet) EXPECT_EQ(s->stop(), 143) << slurp(s->err);
  // 50 panels' frames take room: kept only when something failed.
  if (!::testing::Test::HasFailure()) fs::remove_all(d);
}
