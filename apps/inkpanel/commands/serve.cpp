// `inkpanel serve`: the always-on panel. One process opens the panel, holds
// its lock for its whole life and takes requests on a Unix stream socket
// (serve_client.h says where; serve_protocol.h what travels), applying them
// one at a time in the order they arrive. Between updates the controller is
// powered down but awake, its RAM kept, so the next partial update is the
// power-on and the refresh alone; after --idle-sleep seconds without one it
// goes into deep sleep, as after every command. SIGTERM and SIGINT end the
// update under way, put the panel to sleep and end the service with the
// command's statuses.
//
// Socket activation (systemd's inkpanel.socket): a listening socket handed
// in as descriptor 3 (LISTEN_PID is this process, LISTEN_FDS 1) is used
// instead of binding one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <set>

#include "apps/inkpanel/commands/command.h"
#include "util/numbers.h"
#include "inkpanel/serve_client.h"
#include "inkpanel/serve_protocol.h"
#include "inkpanel/signals.h"
#include "inkpanel/status.h"
#include "apps/inkpanel/commands/mqtt.h"

namespace inkpanel::command {

using namespace inkpanel::app;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kSystemdFirstFd = 3;
constexpr std::size_t kMaxClients = 256;

// The listening socket systemd handed in, or -1.
int activated_socket() {
  const char *pid = std::getenv("LISTEN_PID");
  const char *fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) return -1;
  std::string why;
  const auto p = numbers::parse_integer(pid, 1, 0x7FFFFFFF, why);
  const auto n = numbers::parse_integer(fds, 1, 1, why);
  if (!p || !n || *p != getpid()) return -1;
  // Not for the programs this one starts (none), nor read twice.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  struct stat st {};
  int type = 0;
  socklen_t len = sizeof type;
  if (fstat(kSystemdFirstFd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    throw Failure(kUsage, "LISTEN_FDS: descriptor 3 is no stream socket; check inkpanel.socket");
  (void)fcntl(kSystemdFirstFd, F_SETFD, FD_CLOEXEC);
  (void)fcntl(kSystemdFirstFd, F_SETFL, fcntl(kSystemdFirstFd, F_GETFL) | O_NONBLOCK);
  return kSystemdFirstFd;
}

struct Client {
  int fd = -1;
  clock_type::time_point deadline;
  std::string bytes;                       // read so far
  std::size_t wanted = 0;                  // header + body, once the header is read
  bool queued = false;                     // complete: waiting in the queue
  std::uint8_t version = serve::kVersion;  // the client's; its answer is written in it
  serve::Request request;
};

struct Settings {
  double idle_sleep_s = 180;
  unsigned full_every = 0;
  double full_after_s = 0;
  std::uint64_t max_memory_mib = 1;
  double request_timeout_s = 5;
  MqttSettings mqtt;  // url empty: no broker
};

class Service {
 public:
  Service(const Globals &g, const Settings &s) : g_(g), s_(s) {}

  int run() {
    catch_signals();
    catch_hangup_and_pipe();
    OpenOptions o = open_options(g_);
    o.use_service = false;  // the panel itself, whoever answers on the socket
    const serve::Place place = serve::place_of(o);
    int listen_fd = activated_socket();
    const bool activated = listen_fd >= 0;
    if (!activated && place.socket.empty())
      throw Failure(kNoDevice, "no folder for the panel's socket: set XDG_RUNTIME_DIR");
    // A service already serving this panel: said at once, not after --wait.
    if (!activated) {
      if (const int fd = serve::connect_service(place); fd >= 0) {
        serve::Request status;
        status.verb = serve::Verb::Status;
        std::optional<serve::Answer> a;
        try {
          a = serve::exchange(fd, status);
        } catch (const Failure &) {
          // No service answers there (a socket left by a killed one): the
          // panel's lock, taken below, says who holds the panel.
        }
        ::close(fd);
        if (a && a->pid > 0)
          throw Failure(kLocked, "the panel is in use by " + describe_process(a->pid) + " (serving on " +
                                     place.socket + " since " + serve::local_time(a->since) +
                                     "); stop it first (SIGTERM)");
      }
    }
    access_ = PanelAccess::open(o, &Service::log_line, this);
    // The broker before the socket: a login it refuses ends the start.
    if (!s_.mqtt.url.empty()) mqtt_ = std::make_unique<MqttLink>(s_.mqtt, max_body(), g_.verbose);
    // The service decides when to refresh fully (--full-every, --full-after).
    SessionOptions so = access_->session().options();
    so.full_every = 0;
    access_->session().set_options(so);
    if (!activated) {
      long gid = -1;
      struct stat st {};
      if (!place.node.empty() && ::stat(place.node.c_str(), &st) == 0) gid = static_cast<long>(st.st_gid);
      listen_fd = serve::listen_at(place.socket, gid);
      socket_path_ = place.socket;
    }
    listen_ = listen_fd;
    since_ = std::time(nullptr);
    last_full_ = clock_type::now();
    if (g_.verbose)
      note("serving the panel (" + access_->device() + ") on " +
           (activated ? std::string("the socket systemd handed in") : place.socket) + ", pid " +
           std::to_string(getpid()));

    // The signals reach the service only while it waits (ppoll): an update
    // under way is carried to its end first.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    int stop = pending_signal();
    while (stop == 0 && !failed_link_) {
      // What waits at the broker's side is taken when the last batch is
      // done: the link's bound on waiting requests holds for both.
      if (mqtt_ && mqtt_jobs_.empty()) mqtt_jobs_ = mqtt_->take();
      if (!queue_.empty() && (mqtt_jobs_.empty() || turn_++ % 2 == 0)) {
        apply_next();
      } else if (!mqtt_jobs_.empty()) {
        apply_mqtt();
      } else {
        wait_and_read(waiting);
      }
      stop = pending_signal();
    }
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
    return finish(stop);
  }

 private:
  static void log_line(const char *line, void *self) {
    auto *s = static_cast<Service *>(self);
    if (s->capture_) s->capture_->push_back(line);
    if (s->g_.verbose) log_to_stderr(line, nullptr);
  }

  int finish(int sig) {
    for (auto &c : clients_) {
      if (c.queued) {
        serve::Answer a;
        a.status = sig ? status_of_signal(sig) : kFailed;
        a.message = "the panel's service stopped before the request was carried out";
        answer(c, a);
      }
      ::close(c.fd);
    }
    clients_.clear();
    if (mqtt_) {
      for (const MqttJob &j : mqtt_jobs_) {
        MqttOutcome o;
        o.at = std::time(nullptr);
        o.kind = j.kind;
        o.answer.status = sig ? status_of_signal(sig) : kFailed;
        o.answer.message = "the panel's service stopped before the request was carried out";
        mqtt_->publish(j, o);
      }
      mqtt_->close();
    }
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    if (listen_ != kSystemdFirstFd || socket_path_.empty()) ::close(listen_);
    const std::string summary = access_->close();
    if (g_.verbose && !summary.empty()) std::cerr << summary << (summary.back() == '\n' ? "" : "\n");
    if (failed_link_) throw *failed_link_;
    stop_if_signalled("(the panel was put to sleep)");
    return kOk;
  }

  std::size_t max_body() const { return static_cast<std::size_t>(s_.max_memory_mib) << 20; }

  // Waits for a client, a request's bytes or the next deadline (a silent
  // client's, the idle sleep's), then reads what came.
  void wait_and_read(const sigset_t &mask) {
    const auto now = clock_type::now();
    std::optional<clock_type::time_point> next;
    auto sooner = [&next](clock_type::time_point t) {
      if (!next || t < *next) next = t;
    };
    for (const Client &c : clients_)
      if (!c.queued) sooner(c.deadline);
    if (access_->session().awake() && s_.idle_sleep_s > 0) sooner(idle_deadline());
    std::vector<pollfd> fds;
    fds.push_back({listen_, static_cast<short>(clients_.size() < kMaxClients ? POLLIN : 0), 0});
    for (const Client &c : clients_) fds.push_back({c.fd, POLLIN, 0});
    if (mqtt_) fds.push_back({mqtt_->wake_fd(), POLLIN, 0});
    timespec ts{}, *timeout = nullptr;
    if (next) {
      const auto wait = std::max(clock_type::duration::zero(), *next - now);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &ts;
    }
    const int n = ::ppoll(fds.data(), fds.size(), timeout, &mask);
    if (n < 0) return;  // EINTR: a signal, seen by the loop
    std::size_t i = 1;
    for (auto it = clients_.begin(); it != clients_.end() && i < fds.size(); ++i) {
      if (fds[i].revents != 0 && !it->queued && !read_from(*it)) {
        ::close(it->fd);
        it = clients_.erase(it);
        continue;
      }
      ++it;
    }
    if (fds[0].revents & POLLIN) accept_clients();
    expire(clock_type::now());
  }

  clock_type::time_point idle_deadline() const {
    return last_update_ +
           std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(s_.idle_sleep_s));
  }

  void accept_clients() {
    while (clients_.size() < kMaxClients) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      Client c;
      c.fd = fd;
      c.deadline = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                           std::chrono::duration<double>(s_.request_timeout_s));
      clients_.push_back(std::move(c));
    }
  }

  // A client that sent no whole request in time is answered so and let go.
  void expire(clock_type::time_point now) {
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (!it->queued && now >= it->deadline) {
        refuse(*it, "no whole request within " + std::to_string(static_cast<long>(s_.request_timeout_s)) +
                        " s (" + std::to_string(it->bytes.size()) + " bytes came)");
        ::close(it->fd);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    // The idle sleep: deep sleep, as after every command.
    if (access_->session().awake() && s_.idle_sleep_s > 0 && now >= idle_deadline()) {
      try {
        access_->sleep();
        access_->write_outputs();
      } catch (const Failure &f) {
        note(std::string("idle sleep: ") + f.what());
        if (f.status() == kNoDevice) failed_link_ = f;
      }
    }
  }

  // Reads what the client sent; false when it is to be let go (it hung up,
  // or its request was refused and answered).
  bool read_from(Client &c) {
    char buf[65536];
    for (;;) {
      const std::size_t room = c.wanted ? c.wanted - c.bytes.size() : serve::kHeaderBytes - c.bytes.size();
      if (room == 0) break;
      const ssize_t n = ::recv(c.fd, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
      if (n == 0) return false;  // gone before its request was whole
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.bytes.append(buf, static_cast<std::size_t>(n));
      if (c.wanted == 0 && c.bytes.size() == serve::kHeaderBytes) {
        const serve::Header h = serve::read_header(reinterpret_cast<const std::uint8_t *>(c.bytes.data()),
                                                   c.bytes.size(), serve::kRequestKind, max_body());
        if (!h.ok) {
          refuse(c, h.why + (h.length > max_body() ? " (--max-memory of the service)" : ""));
          return false;
        }
        c.version = h.version;
        c.wanted = serve::kHeaderBytes + h.length;
        c.bytes.reserve(c.wanted);
      }
    }
    std::string why;
    const auto *body = reinterpret_cast<const std::uint8_t *>(c.bytes.data()) + serve::kHeaderBytes;
    std::optional<serve::Request> r = serve::decode_request(body, c.bytes.size() - serve::kHeaderBytes, why);
    if (!r) {
      refuse(c, why);
      return false;
    }
    c.request = std::move(*r);
    c.bytes.clear();
    c.bytes.shrink_to_fit();
    c.queued = true;
    queue_.push_back(&c);
    return true;
  }

  void refuse(const Client &c, const std::string &why) {
    serve::Answer a;
    a.status = kUsage;
    a.message = "the panel's service refused the request: " + why;
    answer(c, a);
    discard_unread(c.fd);
    ++refused_;
  }

  // What a refused client sent and the service did not read (the body after
  // a refused header) is read and dropped before the socket is closed: a
  // Unix socket closed with unread bytes resets the other end, whose next
  // read after the answer then fails instead of seeing the end. Bounded, so a
  // client that keeps sending cannot hold the service.
  static void discard_unread(int fd) {
    char buf[65536];
    for (int i = 0; i < 64; ++i)
      if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
  }

  void answer(const Client &c, serve::Answer a) {
    a.pid = getpid();
    a.since = since_;
    a.updates = updates_;
    const std::string bytes = serve::encode(a, c.version);
    // Answers are small: the socket takes them at once. A client that
    // stopped reading loses its answer, not the service its time.
    std::size_t at = 0;
    for (int tries = 0; at < bytes.size() && tries < 100; ++tries) {
      const ssize_t n = ::send(c.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      pollfd p{c.fd, POLLOUT, 0};
      (void)::poll(&p, 1, 10);
    }
  }

  // Whether the client is still there to be answered: one that hung up
  // before its request started has cancelled it.
  static bool still_there(const Client &c) {
    pollfd p{c.fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  Update policy(Update asked) const {
    if (asked == Update::Full) return asked;
    if (s_.full_every != 0 && access_->session().partials_since_full() >= s_.full_every) return Update::Full;
    if (s_.full_after_s > 0 &&
        std::chrono::duration<double>(clock_type::now() - last_full_).count() >= s_.full_after_s)
      return Update::Full;
    return asked;
  }

  void apply_next() {
    Client *c = queue_.front();
    queue_.pop_front();
    if (!still_there(*c)) {
      ++cancelled_;
    } else {
      std::vector<std::string> log;
      capture_ = c->request.log ? &log : nullptr;
      serve::Answer a = carry_out(c->request);
      capture_ = nullptr;
      a.log = std::move(log);
      answer(*c, std::move(a));
    }
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
      if (&*it == c) {
        ::close(it->fd);
        clients_.erase(it);
        break;
      }
  }

  // One request from the broker, made into the socket's request and carried
  // out the same way; its answer, state and picture published.
  void apply_mqtt() {
    MqttJob j = std::move(mqtt_jobs_.front());
    mqtt_jobs_.pop_front();
    // A request is known by its response topic and correlation data. QoS 1
    // may bring the same publish twice (and a retained one comes again at
    // each subscription): it is answered once and applied once. A client's
    // new attempt (the "attempt" user property) after a broker lost its
    // answer gets the same answer again, without the request applied again.
    // A retained copy, sent because the service subscribed (at its start),
    // is applied but not answered: its client had its answer from the
    // service before, or gets it by its next attempt (a service killed
    // between taking a request and carrying it out), never twice.
    const bool quiet = j.retained;
    Seen *seen = nullptr;
    if (!j.response_topic.empty() && !j.correlation.empty()) {
      const std::string key = j.response_topic + '\0' + j.correlation;
      auto [it, fresh] = answered_.try_emplace(key);
      seen = &it->second;
      // (A retained copy is told from every live attempt: no user property
      // has a NUL.)
      if (!seen->attempts.insert(quiet ? std::string(1, '\0') : j.attempt).second) return;
      if (!fresh) {
        if (seen->outcome && !quiet) mqtt_->publish(j, *seen->outcome);
        return;
      }
      answered_order_.push_back(key);
      if (answered_order_.size() > 65536) {
        answered_.erase(answered_order_.front());
        answered_order_.pop_front();
      }
    }
    const bool drawing = j.kind != "sleep";
    if (drawing && j.retained && j.refused.empty() && last_drawn_ == j.kind + '\0' + j.payload) return;
    MqttOutcome o;
    o.at = std::time(nullptr);
    o.kind = j.kind;
    o.bytes = j.payload.size();
    if (!j.refused.empty()) {
      o.answer.status = j.refused_status;
      o.answer.message = "the panel's service refused the request: " + j.refused;
    } else {
      std::optional<serve::Request> r = requests_.make(j, o.answer);
      const std::optional<std::int64_t> seq = j.seq ? j.seq : requests_.seq;
      if (r && drawing && seq && last_seq_ && *seq <= *last_seq_) {
        o.answer.status = kFailed;
        o.answer.message = "not applied: seq " + std::to_string(*seq) + " is not newer than seq " +
                           std::to_string(*last_seq_) + ", shown already";
      } else if (r) {
        o.answer = carry_out(*r);
        if (o.answer.status == kOk && drawing) {
          if (seq) last_seq_ = seq;
          last_drawn_ = j.kind + '\0' + j.payload;
          o.shown = access_->known();
          if (!o.shown) o.shown = serve::compose(*r, std::nullopt);
        }
      }
    }
    o.answer.updates = updates_;
    if (o.answer.status != kOk && g_.verbose) note("mqtt " + j.kind + ": " + o.answer.message);
    if (quiet) j.response_topic.clear();
    mqtt_->publish(j, o);
    if (seen) {
      seen->outcome = o;
      seen->outcome->shown.reset();
    }
  }

  serve::Answer carry_out(const serve::Request &r) {
    serve::Answer a;
    try {
      switch (r.verb) {
        case serve::Verb::Show:
        case serve::Verb::Text:
        case serve::Verb::Clear: {
          const Canvas canvas = serve::compose(r, access_->known());
          access_->show(canvas, policy(r.update));
          if (access_->session().last_report().done == Update::Full) last_full_ = clock_type::now();
          if (s_.idle_sleep_s > 0)
            access_->power_down();
          else
            access_->sleep();
          a.report = access_->session().last_report();
          ++updates_;
          last_update_ = clock_type::now();
          access_->checkpoint();
          break;
        }
        case serve::Verb::Sleep:
          access_->sleep();
          access_->checkpoint();
          break;
        case serve::Verb::Status:
          break;
      }
    } catch (const Failure &f) {
      a.status = f.status();
      a.message = f.what();
      a.kind = f.kind();
      a.sys_errno = f.sys_errno();
      // A link that failed stays failed: the service ends after answering,
      // for its supervisor to start it again.
      if (f.status() == kNoDevice) failed_link_ = f;
    }
    return a;
  }

  const Globals &g_;
  Settings s_;
  std::unique_ptr<PanelAccess> access_;
  int listen_ = -1;
  std::string socket_path_;
  std::list<Client> clients_;
  std::deque<Client *> queue_;
  std::vector<std::string> *capture_ = nullptr;
  std::time_t since_ = 0;
  std::uint64_t updates_ = 0, refused_ = 0, cancelled_ = 0;
  clock_type::time_point last_update_ = clock_type::now(), last_full_;
  std::optional<Failure> failed_link_;
  std::unique_ptr<MqttLink> mqtt_;
  std::deque<MqttJob> mqtt_jobs_;
  MqttRequests requests_{max_body()};
  unsigned turn_ = 0;
  struct Seen {
    std::set<std::string> attempts;
    std::optional<MqttOutcome> outcome;
  };
  std::map<std::string, Seen> answered_;
  std::deque<std::string> answered_order_;
  std::optional<std::int64_t> last_seq_;
  std::string last_drawn_;
};

class Serve : public Verb {
 public:
  explicit Serve(CLI::App &app) {
    CLI::App *serve = app.add_subcommand(
        "serve", "Own the panel and take updates from the other commands on a socket (always-on panel)");
    subcommand_ = serve;
    serve
        ->add_option("--idle-sleep", s_.idle_sleep_s,
                     "Deep sleep after this many seconds without an update (default 180; 0: after each)")
        ->check(finite_range(0.0, 86400.0 * 365))
        ->type_name("SECONDS");
    serve->add_option("--full-every", s_.full_every, "A full refresh after N partial ones (default 0: never)")
        ->check(CLI::Range(0u, 65535u))
        ->type_name("N");
    serve
        ->add_option("--full-after", s_.full_after_s,
                     "A full refresh when the last was this many seconds ago (default 0: never)")
        ->check(finite_range(0.0, 86400.0 * 365))
        ->type_name("SECONDS");
    serve
        ->add_option("--max-memory", s_.max_memory_mib,
                     "Refuse requests larger than this, in MiB (default 1)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1024}))
        ->type_name("MIB");
    serve
        ->add_option("--request-timeout", s_.request_timeout_s,
                     "Seconds a client has to send its whole request (default 5)")
        ->check(finite_range(0.001, 3600.0))
        ->type_name("SECONDS");
    serve
        ->add_option("--mqtt", s_.mqtt.url,
                     "Also take requests from an MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")
        ->type_name("URL");
    serve->add_option("--name", s_.mqtt.name, "The panel's name on the broker: topics inkpanel/NAME/...")
        ->type_name("NAME");
    serve->add_option("--mqtt-user", s_.mqtt.user, "User name for the broker")->type_name("USER");
    serve
        ->add_option("--mqtt-password-file", s_.mqtt.password_file,
                     "File holding the broker's password (one line)")
        ->type_name("FILE");
    serve
        ->add_option("--mqtt-ca", s_.mqtt.ca,
                     "CA certificate the broker's certificate must verify against (mqtts)")
        ->type_name("FILE");
    serve->add_flag("--ha-discovery", s_.mqtt.ha_discovery,
                    "Announce the panel to Home Assistant (MQTT discovery)");
    serve
        ->add_option("--ha-prefix", s_.mqtt.ha_prefix,
                     "Home Assistant's discovery prefix (default homeassistant)")
        ->type_name("PREFIX");
    serve->footer(
        "The socket is <panel's cache folder>/spidev0.0.sock (the virtual panel: panel.sock in --out),\n"
        "mode 0660, group of the SPI node. show, text, clear, sleep and info use the service while it\n"
        "runs. SIGTERM or SIGINT: the update under way ends, the panel goes into deep sleep.");
  }

  int run(const Globals &g) override {
    if (s_.mqtt.url.empty()) {
      for (const std::string *v : {&s_.mqtt.name, &s_.mqtt.user, &s_.mqtt.password_file, &s_.mqtt.ca})
        if (!v->empty())
          throw Failure(kUsage, "--name, --mqtt-user, --mqtt-password-file and --mqtt-ca need --mqtt");
      if (s_.mqtt.ha_discovery) throw Failure(kUsage, "--ha-discovery needs --mqtt");
    } else {
      (void)parse_broker_url(s_.mqtt.url);
      if (s_.mqtt.name.empty()) throw Failure(kUsage, "--mqtt needs --name NAME (the panel's topics)");
      check_panel_name(s_.mqtt.name);
    }
    return Service(g, s_).run();
  }

 private:
  Settings s_;
};

}  // namespace

std::unique_ptr<Verb> add_serve(CLI::App &app) { return std::make_unique<Serve>(app); }

}  // namespace inkpanel::command
