// What the MQTT tests and the benchmark share: a real Mosquitto on
// 127.0.0.1 at a free port with a password file (and TLS with a CA made by
// openssl), a client of the test's own (libmosquitto, MQTT 5), and
// `inkpanel serve --mqtt` on a virtual panel.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inkpanel/imaging.h"
#include "apps/inkpanel/tests/pictures.h"
#include "apps/inkpanel/tests/support.h"

namespace inkpanel::mqtt_support {

namespace fs = std::filesystem;
namespace imaging = inkpanel::imaging;
namespace pics = inkpanel::testpics;
namespace support = inkpanel::test_support;
using json = nlohmann::json;
using support::slurp;
using support::virt;
using namespace std::chrono_literals;

// The broker's password file, Peer's login and the file written by login() all take these two
// values, so a change here reaches both ends of each connection.
inline const char *const kUser = "panel";
inline const char *const kPassword = "s3cret-Word";

inline fs::path scratch() { return support::scratch("mqtt"); }

// Runs a program to its end, at most 60 seconds, and returns its status. Each call gets a new
// number, so the first leaves tool-1.out and tool-1.err in `dir` and no later call overwrites the
// output needed to explain a failure.
inline int run_tool(const fs::path &dir, const std::string &program, const std::vector<std::string> &args) {
  static int n = 0;
  const std::string tag = std::to_string(++n);
  const pid_t pid = support::spawn_program(program, args, {}, dir / ("tool-" + tag + ".out"),
                                           dir / ("tool-" + tag + ".err"));
  return support::wait_status(pid, 60s);
}

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The socket is closed before the number is returned, so the port is not reserved:
// another process can take it first, which is why Broker's constructor tries several times.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// True when something accepts a TCP connection on the loopback port. It makes no MQTT or TLS
// handshake, so it serves for both kinds of listener.
inline bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A CA, and a certificate for 127.0.0.1 it signed (openssl).
struct Certificates {
  fs::path ca, cert, key;
  // The steps build on each other: the extension file, the self-signed CA, the server's key and
  // request, then the certificate the CA signs. File names begin with `name`, so a second CA with
  // another name can stand in the same folder. -nodes leaves the keys without a passphrase, as
  // nobody is there to type one.
  explicit Certificates(const fs::path &dir, const std::string &name = "ca") {
    ca = dir / (name + ".pem");
    cert = dir / (name + "-server.pem");
    key = dir / (name + "-server.key");
    const fs::path ca_key = dir / (name + ".key"), csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
    // Clients connect to the address and not to a host name, so the certificate needs an IP entry
    // among its alternative names. It is handed to the signing step with -extfile, since the
    // request does not carry it.
    support::put(ext, "subjectAltName=IP:127.0.0.1\n");
    EXPECT_EQ(run_tool(dir, "/usr/bin/openssl",
                       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(), "-out",
                        ca.string(), "-days", "2", "-subj", "/CN=inkpanel test CA " + name}),
              0);
    EXPECT_EQ(run_tool(dir, "/usr/bin/openssl",
                       {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", csr.string(),
                        "-subj", "/CN=127.0.0.1"}),
              0);
    EXPECT_EQ(run_tool(dir, "/usr/bin/openssl",
                       {"x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(),
                        "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", ext.string()}),
              0);
  }
};

// Mosquitto on 127.0.0.1 at a free port, logins from its password file only,
// persistence in its folder (saved each second, or at every change), killed
// at the end.
struct Broker {
  fs::path dir;
  int port = 0;
  pid_t pid = -1;
  // Not owned: the Certificates must outlive the broker, because start() reads the paths again at
  // every start.
  const Certificates *tls = nullptr;
  bool save_each_change = false;

  explicit Broker(const fs::path &d, const Certificates *certs = nullptr, bool save_each = false)
      : dir(d / "broker"), tls(certs), save_each_change(save_each) {
    fs::create_directories(dir);
    EXPECT_EQ(run_tool(dir, "/usr/bin/mosquitto_passwd",
                       {"-c", "-b", (dir / "passwords").string(), kUser, kPassword}),
              0);
    // A start that fails leaves pid at -1, and the next round takes a fresh port, up to 20 times.
    // Only the constructor picks a port; a later start() keeps the one chosen here.
    for (int tries = 0; tries < 20 && pid < 0; ++tries) {
      port = free_port();
      start();
    }
    EXPECT_GT(pid, 0) << slurp(dir / "broker.err");
  }
  // Can be called again after kill9(): port, password file and persistence folder are the same, so
  // clients reconnect to the same URL and the broker loads what it had saved. It returns once the
  // port accepts connections, or with pid at -1.
  void start() {
    // Mosquitto started as root normally changes to an account of its own, which may lack access
    // to the test's folder; "user root" prevents that. The queue limit is raised so that a long
    // burst for an absent client is kept.
    std::string conf = "listener " + std::to_string(port) + " 127.0.0.1\n" +
                       "allow_anonymous false\npassword_file " + (dir / "passwords").string() +
                       "\npersistence true\npersistence_location " + dir.string() +
                       "/\nautosave_interval 1\nset_tcp_nodelay true\nuser root\nmax_queued_messages 10000\n";
    // With this setting autosave_interval counts changes instead of seconds, so the 1 above then
    // means a save after every change.
    if (save_each_change) conf += "autosave_on_changes true\n";
    if (tls)
      conf += "cafile " + tls->ca.string() + "\ncertfile " + tls->cert.string() + "\nkeyfile " +
              tls->key.string() + "\n";
    support::put(dir / "mosquitto.conf", conf);
    pid = support::spawn_program("/usr/sbin/mosquitto", {"-c", (dir / "mosquitto.conf").string()}, {},
                                 dir / "broker.out", dir / "broker.err");
    // Polls up to 500 times with 10 ms between, about 5 seconds, and stops early when waitpid
    // reports that the broker has exited, for example because its port was taken.
    for (int i = 0; i < 500; ++i) {
      if (port_open(port)) return;
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) break;
      std::this_thread::sleep_for(10ms);
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  // SIGKILL gives the broker no chance to save on the way out, so a restart finds only what
  // persistence had already written. Clearing pid makes a second call, and the destructor's, do
  // nothing.
  void kill9() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string url() const {
    return std::string(tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port);
  }
  ~Broker() { kill9(); }
};

struct Message {
  std::string topic, payload, correlation;
  bool retained = false;
  std::chrono::steady_clock::time_point at;  // when it came
};

// A client of the test's own (libmosquitto, MQTT 5): publishes with a
// response topic, correlation data and user properties; keeps what comes.
class Peer {
 public:
  Peer(const Broker &b, const std::string &id = "", bool persistent = false) {
    // A function's static is initialised once even with several threads, so the library is set up
    // before the first client and not again for later ones.
    static const int once = (mosquitto_lib_init(), 0);
    (void)once;
    // A persistent peer needs a non-empty id: the broker finds the kept session by it, and the
    // library refuses a null id without a clean start. `this` comes back to the callbacks as their
    // void pointer.
    m_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), !persistent, this);
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(m_, kUser, kPassword);
    // Retries after 1 to 2 seconds, so a peer comes back soon after the broker is killed and
    // started again.
    mosquitto_reconnect_delay_set(m_, 1, 2, false);
    // Runs on the library's network thread, hence the lock around got_. The message belongs to the
    // library and is gone after the callback, so topic and payload are copied.
    mosquitto_message_v5_callback_set(m_, [](mosquitto *, void *o, const mosquitto_message *msg,
                                             const mosquitto_property *props) {
      auto *p = static_cast<Peer *>(o);
      Message x;
      x.topic = msg->topic;
      x.payload.assign(static_cast<const char *>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
      x.retained = msg->retain;
      x.at = std::chrono::steady_clock::now();
      void *c = nullptr;
      std::uint16_t n = 0;
      // The library allocates this copy of the correlation data, and the caller has to free it.
      // Without the property the correlation stays empty.
      if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &c, &n, false)) {
        x.correlation.assign(static_cast<const char *>(c), n);
        std::free(c);
      }
      std::lock_guard<std::mutex> l(p->mu_);
      p->got_.push_back(x);
      p->cv_.notify_all();
    });
    // Runs at every connection, reconnects included. A clean session has lost its subscriptions by
    // then, so each topic in topics_ is subscribed again.
    mosquitto_connect_v5_callback_set(m_, [](mosquitto *, void *o, int rc, int, const mosquitto_property *) {
      auto *p = static_cast<Peer *>(o);
      std::lock_guard<std::mutex> l(p->mu_);
      p->connected_ = rc == 0;
      for (const std::string &t : p->topics_)
        mosquitto_subscribe_v5(p->m_, nullptr, t.c_str(), 1, 0, nullptr);
      p->cv_.notify_all();
    });
    mosquitto_property *props = nullptr;
    // In MQTT 5 a session ends with its connection unless an expiry is given; 3600 seconds lets
    // the broker queue messages while this peer is away.
    if (persistent) mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
    EXPECT_EQ(mosquitto_connect_bind_v5(m_, "127.0.0.1", b.port, 30, nullptr, props), MOSQ_ERR_SUCCESS);
    mosquitto_property_free_all(&props);
    mosquitto_loop_start(m_);
    // The connect call above only sends the request; the broker's answer arrives in the callback.
    // Waiting here lets a test publish as soon as the constructor returns.
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, 10s, [this] { return connected_; });
    EXPECT_TRUE(connected_);
  }
  ~Peer() {
    // The order matters: loop_stop without force waits for the network thread, which ends only
    // after the disconnect, and destroy must come when no callback can still use this object.
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
  }
  void subscribe(const std::string &topic) {
    {
      // Recorded before subscribing, so that a reconnect at any later moment includes this topic.
      std::lock_guard<std::mutex> l(mu_);
      topics_.push_back(topic);
    }
    int mid = 0;
    mosquitto_subscribe_v5(m_, &mid, topic.c_str(), 1, 0, nullptr);
    std::this_thread::sleep_for(100ms);  // the SUBACK
  }
  // An empty field is not sent at all. The last three travel as user properties under their own
  // names.
  struct Props {
    std::string response_topic, correlation, seq, update, attempt;
  };
  // Sends at QoS 1 and returns the library's code. Success means the library took the message, not
  // that the broker has acknowledged it.
  int publish(const std::string &topic, const std::string &payload, bool retain = false,
              const Props &p = {}) {
    mosquitto_property *props = nullptr;
    if (!p.response_topic.empty())
      mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, p.response_topic.c_str());
    if (!p.correlation.empty())
      mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, p.correlation.data(),
                                    static_cast<std::uint16_t>(p.correlation.size()));
    if (!p.seq.empty())
      mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "seq", p.seq.c_str());
    if (!p.update.empty())
      mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "update", p.update.c_str());
    if (!p.attempt.empty())
      mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "attempt", p.attempt.c_str());
    const int rc = mosquitto_publish_v5(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), 1, retain, props);
    mosquitto_property_free_all(&props);
    return rc;
  }
  // The first message kept that `match` takes, waiting up to `limit`.
  std::optional<Message> wait_for(const std::function<bool(const Message &)> &match,
                                  std::chrono::milliseconds limit = 20s) {
    // Looks through got_ from the oldest message, now and at each arrival, so one that came before
    // the call counts too. The match is copied and stays kept; call forget() first when only new
    // messages should count. `match` runs with mu_ held and must not call methods that lock it,
    // such as all().
    std::unique_lock<std::mutex> l(mu_);
    std::optional<Message> found;
    cv_.wait_for(l, limit, [&] {
      for (const Message &m : got_)
        if (match(m)) {
          found = m;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Message> all() {
    std::lock_guard<std::mutex> l(mu_);
    return got_;
  }
  // When the message with this correlation data came (now when none did).
  std::chrono::steady_clock::time_point arrival(const std::string &correlation) {
    std::lock_guard<std::mutex> l(mu_);
    for (const Message &m : got_)
      if (m.correlation == correlation) return m.at;
    return std::chrono::steady_clock::now();
  }
  void forget() {
    std::lock_guard<std::mutex> l(mu_);
    got_.clear();
  }

  // Publishes a request with a response topic and waits for its answer.
  json ask(const std::string &topic, const std::string &payload, Props p = {}, bool retain = false) {
    // Counter and process id make the correlation unique, such as c1-4242, so late answers to
    // earlier requests are passed over. Both fields replace the caller's. The peer must already be
    // subscribed to test/answers, or the wait runs out and status -1 comes back.
    static int n = 0;
    p.response_topic = "test/answers";
    p.correlation = "c" + std::to_string(++n) + "-" + std::to_string(getpid());
    const std::string corr = p.correlation;
    EXPECT_EQ(publish(topic, payload, retain, p), MOSQ_ERR_SUCCESS);
    const auto m =
        wait_for([&](const Message &x) { return x.topic == "test/answers" && x.correlation == corr; });
    if (!m) return json{{"status", -1}, {"message", "no answer"}};
    return json::parse(m->payload);
  }

 private:
  mosquitto *m_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> got_;
  std::vector<std::string> topics_;
  bool connected_ = false;
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline Outcome run(const fs::path &dir, const std::vector<std::string> &args,
                   std::vector<std::string> env = {}) {
  static int n = 0;
  // The counter goes up in the first name only; the second reuses it, so both files of a run share
  // one number.
  const fs::path out = dir / ("run-" + std::to_string(++n) + ".out"),
                 err = dir / ("run-" + std::to_string(n) + ".err");
  env.push_back("INKPANEL_VIRTUAL_PACE=0");
  const pid_t pid = support::spawn_program(INKPANEL_COMMAND, args, env, out, err);
  Outcome o;
  o.status = support::wait_status(pid, 120s);
  o.out = slurp(out);
  o.err = slurp(err);
  return o;
}

inline std::vector<std::string> login(const fs::path &dir) {
  // Written on first use and then shared by each service in this folder, readable and writable by
  // its owner only.
  const fs::path pw = dir / "password";
  if (!fs::exists(pw)) {
    support::put(pw, std::string(kPassword) + "\n");
    fs::permissions(pw, fs::perms::owner_read | fs::perms::owner_write);
  }
  return {"--mqtt-user", kUser, "--mqtt-password-file", pw.string()};
}

// `inkpanel serve --mqtt` on a virtual panel, PACE 0; killed at the end.
struct Service {
  fs::path panel, err;
  pid_t pid = -1;
  // Returns as soon as the process is spawned; use online() to wait until it serves. Passing an
  // earlier service's panel folder as `panel_dir` continues with that panel, and the counter in
  // the log's name keeps the earlier log.
  Service(const fs::path &dir, const Broker &b, const std::string &name, std::vector<std::string> extra = {},
          const fs::path &panel_dir = {}, std::vector<std::string> env = {"INKPANEL_VIRTUAL_PACE=0"}) {
    panel = panel_dir.empty() ? dir / ("panel-" + name) : panel_dir;
    std::vector<std::string> args = {"serve", "--idle-sleep", "0", "--mqtt", b.url(), "--name", name};
    for (const auto &a : login(dir)) args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    static int n = 0;
    err = dir / ("serve-" + name + "-" + std::to_string(++n) + ".err");
    pid = support::spawn_program(INKPANEL_COMMAND, virt(panel, args), env, {}, err);
  }
  // Waits for "online" on its state topic.
  bool online(Peer &p, const std::string &name) {
    // A state kept from before counts as well, so call forget() on the peer before waiting for a
    // restarted service.
    return p
        .wait_for([&](const Message &m) {
          return m.topic == "inkpanel/" + name + "/state" &&
                 m.payload.find("\"online\"") != std::string::npos;
        })
        .has_value();
  }
  // Returns the exit status, or -1 when there is no process left to stop. Clearing pid keeps the
  // destructor from signalling a process already waited for.
  int stop(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    const int s = support::wait_status(pid, 30s);
    pid = -1;
    return s;
  }
  ~Service() { stop(SIGKILL); }
};

inline std::string png_bytes(const fs::path &dir, const imaging::GreyImage &g, const std::string &name) {
  const fs::path p = dir / name;
  imaging::write_png(p.string(), g);
  return slurp(p);
}

inline imaging::GreyImage decode(const std::string &bytes) {
  return imaging::decode_memory(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), "png");
}

// What the virtual panel shows (its last.png).
inline imaging::GreyImage shown(const fs::path &panel) {
  return imaging::decode_file((panel / "last.png").string());
}

// A picture of the panel's size that differs with `k`: a black bar at k.
inline imaging::GreyImage bar(int k) {
  // The bar is 10 columns wide and starts at 5k modulo 240: k = 1 blackens columns 5 to 14, k = 47
  // columns 235 to 244, and k = 48 gives the picture of k = 0 again. So 48 pictures are distinct,
  // and k must not be negative.
  imaging::GreyImage g(250, 122, 255);
  for (int y = 0; y < 122; ++y)
    for (int x = (k * 5) % 240; x < (k * 5) % 240 + 10; ++x)
      g.pixels[static_cast<std::size_t>(y * 250 + x)] = 0;
  return g;
}

// Gives the oldest kept state that `match` takes, not the newest, so `match` has to describe the
// state wanted. Nothing within wait_for's 20 seconds gives nullopt.
inline std::optional<json> latest_state(Peer &p, const std::string &name,
                                        const std::function<bool(const json &)> &match) {
  const auto m = p.wait_for([&](const Message &x) {
    if (x.topic != "inkpanel/" + name + "/state") return false;
    // With exceptions off, a payload that is not JSON, an empty one included, gives a discarded
    // value and is skipped instead of throwing inside the wait.
    const json j = json::parse(x.payload, nullptr, false);
    return !j.is_discarded() && match(j);
  });
  if (!m) return std::nullopt;
  return json::parse(m->payload);
}

}  // namespace inkpanel::mqtt_support
