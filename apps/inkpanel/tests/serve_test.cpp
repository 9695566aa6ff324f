// `inkpanel serve` on the virtual panel, run as a user runs it: the service
// started as a process, the command's verbs and raw clients talking to it.
// The same outcomes as the direct path, the power policy, bad requests,
// silent and many clients, cancelled requests, SIGKILL, SIGTERM, a second
// service and files planted where the socket goes.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "inkpanel/imaging.h"
#include "inkpanel/backend_names.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/serve_protocol.h"
#include "apps/inkpanel/tests/pictures.h"
#include "tests/support/second_user.h"
#include "apps/inkpanel/tests/support.h"

namespace fs = std::filesystem;
namespace imaging = inkpanel::imaging;
namespace pics = inkpanel::testpics;
namespace serve = inkpanel::serve;
namespace support = inkpanel::test_support;
using support::slurp;
using support::virt;
using namespace std::chrono_literals;

namespace {

fs::path scratch() { return support::scratch("serve"); }

struct Outcome {
  int status = -1;
  std::string out, err;
};

pid_t spawn(const fs::path &dir, const std::vector<std::string> &args, const std::vector<std::string> &env,
            fs::path &out, fs::path &err) {
  static int n = 0;
  out = dir / ("stdout-" + std::to_string(++n) + ".txt");
  err = dir / ("stderr-" + std::to_string(n) + ".txt");
  return support::spawn_program(INKPANEL_COMMAND, args, env, out, err);
}

Outcome run(const fs::path &dir, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {}) {
  fs::path out, err;
  const pid_t pid = spawn(dir, args, env, out, err);
  Outcome o;
  o.status = support::wait_status(pid, 60s);
  o.out = slurp(out);
  o.err = slurp(err);
  return o;
}

// A connection to the socket, or -1. The test folders' paths are longer
// than a socket address takes: reached through the folder, as the command does.
int connect_to(const fs::path &sock) {
  const int dir = ::open(sock.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + sock.filename().string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  const int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
  ::close(dir);
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// All the bytes the other end sends until it closes (or 10 s pass).
std::string read_to_end(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The service ends with a close, never a reset: a client reading to the
    // end must see the end after the answer.
    if (n < 0 && errno == ECONNRESET)
      ADD_FAILURE() << "the service reset the connection after " << s.size() << " bytes";
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// The answer in a frame; status -1 when it is none.
serve::Answer parse_answer(const std::string &frame) {
  serve::Answer bad;
  bad.status = -1;
  const auto *p = reinterpret_cast<const std::uint8_t *>(frame.data());
  const serve::Header h = serve::read_header(p, frame.size(), serve::kAnswerKind, serve::kMaxAnswerBytes);
  if (!h.ok || frame.size() != serve::kHeaderBytes + h.length) return bad;
  std::string why;
  auto a = serve::decode_answer(p + serve::kHeaderBytes, h.length, why);
  return a ? *a : bad;
}

// Sends raw bytes as a request and reads the answer.
serve::Answer raw_request(const fs::path &sock, const std::string &bytes) {
  const int fd = connect_to(sock);
  if (fd < 0) return parse_answer("");
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  const std::string back = read_to_end(fd);
  ::close(fd);
  return parse_answer(back);
}

serve::Answer status_of(const fs::path &sock) {
  serve::Request r;
  r.verb = serve::Verb::Status;
  return raw_request(sock, serve::encode(r));
}

// The service on the virtual panel in `out`, started and answering; killed
// at the end of the test if it still runs.
struct Service {
  fs::path out, sock, log_out, log_err;
  pid_t pid = -1;
  Service(const fs::path &dir, const fs::path &panel, std::vector<std::string> args = {},
          std::vector<std::string> env = {})
      : out(panel), sock(panel / "panel.sock") {
    args.insert(args.begin(), "serve");
    pid = spawn(dir, virt(panel, args), env, log_out, log_err);
    for (int i = 0; i < 1000 && pid > 0; ++i) {
      if (status_of(sock).status == 0) return;
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the service did not start: " << slurp(log_err);
  }
  int stop(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    const int s = support::wait_status(pid, 30s);
    pid = -1;
    return s;
  }
  ~Service() {
    if (pid > 0) stop(SIGKILL);
  }
};

imaging::GreyImage last_png(const fs::path &out) { return imaging::decode_file((out / "last.png").string()); }

std::string state_power(const fs::path &out) {
  const std::string s = slurp(out / "state.txt");
  const auto at = s.find("\npower ");
  return at == std::string::npos ? "" : s.substr(at + 7, 3);
}

// The clock a cron job shows each minute.
std::vector<std::string> clock(const std::string &hhmm) {
  return {"text", "--partial", "--at", "200,106", hhmm};
}

}  // namespace

// A day's sequence of verbs, each on its own panel directly and through the
// service: the same statuses, the same messages, the same pictures.
TEST(Serve, TheVerbsGiveTheSameOutcomesAsTheDirectPath) {
  const fs::path d = scratch(), direct = d / "direct", served = d / "served";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(640, 480));
  const std::string photo = (d / "photo.jpg").string();
  pics::truncate_copy(photo, (d / "cut.jpg").string(), 0.3);
  ASSERT_EQ(run(d, virt(served, {"clear"})).status, 0);  // the folder made
  ASSERT_EQ(run(d, virt(direct, {"clear"})).status, 0);
  Service svc(d, served);
  const std::vector<std::vector<std::string>> steps = {
      {"show", photo},
      clock("12:34"),
      clock("12:35"),
      {"text", "--partial", "--at", "10,10", "--size", "12", "two", "lines"},
      {"show", (d / "missing.png").string()},
      {"show", (d / "cut.jpg").string()},
      {"text", "--at", "300,1", "x"},
      {"show", "--fit", "cover", "--rotate", "90", "--dither", "atkinson", photo, "--text", "cap"},
      {"text", "--full", "hello"},
      {"clear", "--partial"},
      {"sleep"},
      clock("12:36"),
      {"clear"},
  };
  for (const auto &step : steps) {
    std::string name;
    for (const auto &w : step) name += w + " ";
    const Outcome a = run(d, virt(direct, step)), b = run(d, virt(served, step));
    EXPECT_EQ(a.status, b.status) << name << "\n" << a.err << b.err;
    EXPECT_EQ(a.err, b.err) << name;
    EXPECT_EQ(a.out, b.out) << name;
    EXPECT_EQ(last_png(direct).pixels, last_png(served).pixels) << name;
  }
  EXPECT_EQ(status_of(svc.sock).updates, 9u) << "every update went through the service";
  EXPECT_EQ(svc.stop(), 143);
  EXPECT_EQ(slurp(svc.log_err), "inkpanel: terminated (the panel was put to sleep)\n");
  EXPECT_FALSE(fs::exists(served / "panel.sock"));
  EXPECT_EQ(state_power(served), "0 1") << "the service ends with the panel in deep sleep";
}

// Between updates the controller is powered down but awake: the next
// partial update is the power-on and the refresh, no reset, no RAM restored;
// after --idle-sleep it sleeps as after every command.
TEST(Serve, AKeptUpPanelNeedsOnlyThePowerOnAndTheRefresh) {
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  Service svc(d, out, {"--idle-sleep", "0.5"});
  Outcome first = run(d, virt(out, {"-v", "text", "--partial", "--at", "200,106", "12:34"}));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("panel woken, RAM restored from the cache"), std::string::npos) << first.err;
  EXPECT_EQ(state_power(out), "0 0") << "powered down, not asleep";
  Outcome second = run(d, virt(out, {"-v", "text", "--partial", "--at", "200,106", "12:35"}));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("inkpanel: partial refresh of X bytes 13..14, lines 11..16\n"), std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("set register"), std::string::npos) << "no initialisation: " << second.err;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(state_power(out), "0 1") << "deep sleep after --idle-sleep";
  Outcome third = run(d, virt(out, {"-v", "text", "--partial", "--at", "200,106", "12:36"}));
  EXPECT_NE(third.err.find("panel woken, RAM restored"), std::string::npos) << third.err;
  EXPECT_EQ(svc.stop(SIGINT), 130);
}

TEST(Serve, FullEveryAndFullAfterTurnPartialUpdatesIntoFullOnes) {
  const fs::path d = scratch(), out = d / "panel";
  Service svc(d, out, {"--full-every", "2"});
  std::vector<std::string> kinds;
  for (const char *t : {"00:00", "00:01", "00:02", "00:03", "00:04", "00:05"}) {
    const Outcome o = run(d, virt(out, {"-v", "text", "--partial", "--at", "200,106", t}));
    kinds.push_back(o.err.find("full refresh") != std::string::npos ? "full" : "partial");
  }
  // The first is full (nothing known yet), then two partial ones before each full one.
  EXPECT_EQ(kinds, (std::vector<std::string>{"full", "partial", "partial", "full", "partial", "partial"}));
  svc.stop();
  Service after(d, out, {"--full-after", "0.3"});
  EXPECT_EQ(run(d, virt(out, {"-v", "text", "--partial", "a"})).err.find("full refresh"), std::string::npos);
  std::this_thread::sleep_for(400ms);
  EXPECT_NE(run(d, virt(out, {"-v", "text", "--partial", "b"})).err.find("full refresh"), std::string::npos);
}

// Malformed, truncated, oversized and unknown requests: each answered with
// its reason, and the service serves on.
TEST(Serve, BadRequestsAreAnsweredAndTheServiceServesOn) {
  const fs::path d = scratch(), out = d / "panel";
  Service svc(d, out, {"--max-memory", "1", "--request-timeout", "0.5"});
  serve::Request sleep;
  sleep.verb = serve::Verb::Sleep;
  const std::string good = serve::encode(sleep);
  std::string version = good, huge = good, unknown = good;
  version[4] = 9;
  huge[10] = 0x11;                       // 0x110000 bytes announced: over 1 MiB
  unknown[serve::kHeaderBytes + 5] = 9;  // verb 9
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  };
  const Case cases[] = {
      {"garbage", std::string(64, 'x'), "no INKP"},
      {"version", version, "version 9 is not known"},
      {"oversized", huge, "over the limit of 1048576 (--max-memory"},
      {"unknown verb", unknown, "verb 9 is not known"},
      {"truncated body", good.substr(0, good.size() - 1), "no whole request within"},
      {"header only", good.substr(0, 5), "no whole request within"},
  };
  for (const Case &c : cases) {
    const serve::Answer a = raw_request(svc.sock, c.bytes);
    EXPECT_EQ(a.status, 2) << c.name;
    EXPECT_NE(a.message.find(c.message), std::string::npos) << c.name << ": " << a.message;
  }
  const Outcome ok = run(d, virt(out, {"text", "still here"}));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(status_of(svc.sock).updates, 1u);
}

// A client that connects and sends nothing holds up nobody; 64 clients at
// once are all answered, one update each.
TEST(Serve, SilentAndManyClientsAreAllServed) {
  const fs::path d = scratch(), out = d / "panel";
  Service svc(d, out, {"--request-timeout", "30"});
  const int silent = connect_to(svc.sock);
  ASSERT_GE(silent, 0);
  const Outcome one = run(d, virt(out, {"text", "past the silent one"}));
  EXPECT_EQ(one.status, 0) << one.err;
  std::vector<pid_t> pids;
  std::vector<fs::path> errs;
  for (int i = 0; i < 64; ++i) {
    fs::path o, e;
    pids.push_back(spawn(d, virt(out, clock("00:" + std::to_string(10 + i % 50))), {}, o, e));
    errs.push_back(e);
  }
  for (std::size_t i = 0; i < pids.size(); ++i)
    EXPECT_EQ(support::wait_status(pids[i], 60s), 0) << i << ": " << slurp(errs[i]);
  EXPECT_EQ(status_of(svc.sock).updates, 65u);
  ::close(silent);
}

// A client gone before its request starts cancels it; one gone during the
// refresh does not stop it.
TEST(Serve, AClientGoneBeforeItsTurnCancelsOneGoneLaterDoesNot) {
  const fs::path d = scratch(), out = d / "panel";
  // Each virtual second takes a real one: a full refresh lasts about 2 s.
  Service svc(d, out, {}, {"INKPANEL_VIRTUAL_PACE=1"});
  serve::Request full;
  full.verb = serve::Verb::Clear;
  full.update = inkpanel::Update::Full;
  full.picture = inkpanel::Canvas{};
  const std::string bytes = serve::encode(full);
  const int busy = connect_to(svc.sock);
  ASSERT_EQ(::send(busy, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::this_thread::sleep_for(300ms);  // its refresh under way
  const int gone = connect_to(svc.sock);
  ASSERT_EQ(::send(gone, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(gone);  // before its turn
  ::close(busy);  // during its refresh
  const serve::Answer after = status_of(svc.sock);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.updates, 1u) << "the first carried out, the second cancelled";
  EXPECT_TRUE(fs::exists(out / "frame-001-full.png"));
  EXPECT_FALSE(fs::exists(out / "frame-002-full.png"));
}

// SIGKILL between updates and during one: the next direct command and a
// restarted service continue from the cache and state, no stale picture.
TEST(Serve, AKilledServiceLeavesTheCacheAndStateConsistent) {
  const fs::path d = scratch(), served = d / "served", direct = d / "direct";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(640, 480));
  const std::string photo = (d / "photo.jpg").string();
  for (const fs::path &p : {served, direct}) {
    ASSERT_EQ(run(d, virt(p, {"show", photo})).status, 0);
  }
  {
    Service svc(d, served);
    ASSERT_EQ(run(d, virt(served, clock("12:00"))).status, 0);
    EXPECT_EQ(svc.stop(SIGKILL), 128 + SIGKILL);
  }
  ASSERT_EQ(run(d, virt(direct, clock("12:00"))).status, 0);
  for (const fs::path &p : {served, direct}) ASSERT_EQ(run(d, virt(p, clock("12:01"))).status, 0);
  EXPECT_EQ(last_png(direct).pixels, last_png(served).pixels) << "after a kill between updates";
  {
    Service again(d, served);  // over the stale socket left behind
    EXPECT_EQ(run(d, virt(served, clock("12:02"))).status, 0);
    EXPECT_EQ(status_of(again.sock).updates, 1u);
  }
  ASSERT_EQ(run(d, virt(direct, clock("12:02"))).status, 0);
  EXPECT_EQ(last_png(direct).pixels, last_png(served).pixels) << "after a restarted service";

  // Killed in the middle of a paced full refresh: the picture is unknown, so
  // the next update is a full refresh of what it draws (white and text).
  {
    Service paced(d, served, {}, {"INKPANEL_VIRTUAL_PACE=1"});
    fs::path o, e;
    const pid_t client = spawn(d, virt(served, {"show", "--full", photo}), {}, o, e);
    std::this_thread::sleep_for(800ms);
    paced.stop(SIGKILL);
    EXPECT_EQ(support::wait_status(client, 10s), 1) << "the client is told: " << slurp(e);
    EXPECT_NE(slurp(e).find("the panel's service ended the connection without an answer"), std::string::npos)
        << slurp(e);
  }
  EXPECT_FALSE(fs::exists(served / "shown.cache")) << "dropped before the refresh began";
  const Outcome next = run(d, virt(served, {"-v", "text", "--partial", "after"}));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("full refresh"), std::string::npos) << next.err;
  ASSERT_EQ(run(d, virt(direct, {"text", "after"})).status, 0);
  EXPECT_EQ(last_png(direct).pixels, last_png(served).pixels);
}

TEST(Serve, ASecondServiceForThePanelExitsLockedNamingTheFirst) {
  const fs::path d = scratch(), out = d / "panel";
  Service svc(d, out);
  const Outcome second = run(d, virt(out, {"serve"}));
  EXPECT_EQ(second.status, 6);
  EXPECT_NE(second.err.find("the panel is in use by pid " + std::to_string(svc.pid) + " ("),
            std::string::npos)
      << second.err;
  const Outcome info = run(d, virt(out, {"info"}));
  EXPECT_NE(info.out.find("service: pid " + std::to_string(svc.pid) + " holds the panel, since "),
            std::string::npos)
      << info.out;
  EXPECT_EQ(status_of(svc.sock).status, 0) << "the first serves on";
}

// What someone planted where the socket goes is left as it is: the service
// does not start (status 4 naming it) and the commands go the direct way.
TEST(Serve, FilesPlantedAtTheSocketAreLeftAlone) {
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  const fs::path sock = out / "panel.sock";
  struct Case {
    const char *name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"file", [&] { support::put(sock, "not a socket"); }},
      {"link", [&] { fs::create_symlink(d / "elsewhere.sock", sock); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(sock.c_str(), 0600), 0); }},
  };
  for (const Case &c : cases) {
    fs::remove(sock);
    c.plant();
    const Outcome o = run(d, virt(out, {"serve"}));
    EXPECT_EQ(o.status, 4) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find("cannot listen on " + sock.string() + ": it is there and is no socket"),
              std::string::npos)
        << c.name << ": " << o.err;
    EXPECT_TRUE(fs::is_symlink(sock) || fs::exists(sock)) << c.name << " left in place";
    const Outcome text = run(d, virt(out, {"text", "direct"}));
    EXPECT_EQ(text.status, 0) << c.name << ": " << text.err;
  }
  EXPECT_FALSE(fs::exists(d / "elsewhere.sock"));
}

// Socket activation as systemd does it (systemd-socket-activate: the
// listening socket as descriptor 3, LISTEN_PID and LISTEN_FDS): the first
// request starts the service, which serves on the socket it was handed and
// leaves it in place at its end (the socket unit's to remove).
TEST(Serve, TheSocketSystemdHandsInIsServed) {
  const char *activate = "/usr/bin/systemd-socket-activate";
  if (access(activate, X_OK) != 0) GTEST_SKIP() << activate << " is not installed (Debian package systemd)";
  // A short folder: the tool takes only a path that fits a socket address.
  const fs::path d = scratch(), out = fs::path("/tmp") / ("inkpanel-activate-" + std::to_string(getpid()));
  fs::remove_all(out);
  fs::create_directories(out);
  fs::path o, e;
  const pid_t tool = support::spawn_program(activate,
                                            {"-l", (out / "panel.sock").string(), INKPANEL_COMMAND,
                                             "--backend", "virtual", "--out", out.string(), "serve"},
                                            {}, d / "activate.out", d / "activate.err");
  for (int i = 0; i < 500 && !fs::exists(out / "panel.sock"); ++i) std::this_thread::sleep_for(5ms);
  const Outcome first = run(d, virt(out, {"text", "started by this request"}));
  EXPECT_EQ(first.status, 0) << first.err;
  const serve::Answer a = status_of(out / "panel.sock");
  EXPECT_EQ(a.updates, 1u) << "the first request went to the service it started";
  ASSERT_GT(a.pid, 0);
  // The tool's child: ended when it is gone or a zombie the tool has not reaped.
  const auto running = [&a] {
    const std::string stat = slurp("/proc/" + std::to_string(a.pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  kill(static_cast<pid_t>(a.pid), SIGTERM);
  for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(running()) << "the service ended";
  EXPECT_TRUE(fs::exists(out / "panel.sock")) << "the socket is systemd's";
  EXPECT_TRUE(fs::exists(out / "report.html")) << "the outputs written at the end";
  kill(tool, SIGTERM);
  support::wait_status(tool, 10s);
  fs::remove_all(out);
}

// A program of one's own through PanelAccess: this test program has no
// virtual panel linked, so a show on it can only be the service's.
TEST(Serve, APanelAccessOfAProgramUsesTheService) {
  const fs::path d = scratch(), out = d / "panel";
  Service svc(d, out);
  inkpanel::app::OpenOptions o;
  o.backend = inkpanel::app::Backend::Virtual;
  o.out_dir = out.string();
  auto panel = inkpanel::app::PanelAccess::open(o);
  EXPECT_EQ(panel->backend(), inkpanel::app::Backend::Service);
  EXPECT_STREQ(inkpanel::app::backend_name(panel->backend()), "service");
  inkpanel::Canvas c;
  for (int x = 0; x < 250; ++x) c.set_pixel(x, 61, inkpanel::Color::Black);
  const inkpanel::ShowReport &r = panel->show(c, inkpanel::Update::Full);
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.done, inkpanel::Update::Full);
  ASSERT_TRUE(panel->known());
  EXPECT_TRUE(panel->known()->same_picture(c));
  panel->sleep();
  EXPECT_EQ(panel->close(), "");
  const serve::Answer a = status_of(svc.sock);
  EXPECT_EQ(a.updates, 1u);
  const auto shown = last_png(out);
  for (int x = 0; x < 250; ++x) EXPECT_LT(shown.at(x, 61), 128) << x;
  EXPECT_EQ(shown.at(0, 0), 255);
  EXPECT_EQ(state_power(out), "0 1") << "asleep: the sleep went to the service";
  svc.stop();
  // Without the service this program cannot open the virtual panel at all.
  EXPECT_THROW(inkpanel::app::PanelAccess::open(o), inkpanel::app::Failure);
}

// One history: the virtual panel's outputs cover the service's whole life,
// a frame a refresh, the page and event file written at the idle sleep
// while the service runs and again at its end.
TEST(Serve, TheVirtualPanelsOutputsCoverTheServicesWholeLife) {
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  Service svc(d, out, {"--idle-sleep", "0.3"});
  for (const char *t : {"08:00", "08:01", "08:02"}) ASSERT_EQ(run(d, virt(out, clock(t))).status, 0);
  const auto frames = [&out] {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(out))
      if (e.path().filename().string().rfind("frame-", 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(frames(), (std::vector<std::string>{"frame-001-partial.png", "frame-002-partial.png",
                                                "frame-003-partial.png"}));
  for (int i = 0; i < 200 && state_power(out) != "0 1"; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(fs::exists(out / "report.html")) << "written at the idle sleep";
  const auto refreshes = [&out] {
    const std::string log = slurp(out / "log.txt");
    std::size_t n = 0;
    for (auto at = log.find("refresh done: partial"); at != std::string::npos;
         at = log.find("refresh done: partial", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(refreshes(), 3u) << "the log so far, while the service runs";
  ASSERT_EQ(run(d, virt(out, clock("08:03"))).status, 0);
  EXPECT_EQ(svc.stop(), 143);
  EXPECT_EQ(frames().size(), 4u);
  EXPECT_EQ(refreshes(), 4u) << "one log of the whole life";
  const std::string events = slurp(out / "events.txt");
  EXPECT_NE(events.find(" SPI "), std::string::npos);
  EXPECT_EQ(slurp(out / "warnings.txt"), "") << "one run, no warnings";
}

// A second user's socket planted where the service listens, answering: the
// service does not take its place (status 4 naming its owner), and the
// commands send it nothing (they go the direct way).
TEST(Serve, ASecondUsersSocketIsNeitherReplacedNorToldAnything) {
  if (const std::string why = second_user::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = second_user::cannot_run(INKPANEL_COMMAND); !why.empty()) GTEST_SKIP() << why;
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  fs::permissions(d, fs::perms::all);
  // Anyone may make a name in it; sticky, as a shared folder the virtual
  // panel accepts must be.
  fs::permissions(out, fs::perms::all | fs::perms::sticky_bit);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t planter = fork();
  if (planter == 0) {
    ::close(ready[0]);
    if (setgroups(0, nullptr) != 0 ||
        setresgid(second_user::kNobody, second_user::kNobody, second_user::kNobody) != 0 ||
        setresuid(second_user::kNobody, second_user::kNobody, second_user::kNobody) != 0)
      _exit(99);
    const int dir = ::open(out.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/panel.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0)
      _exit(98);
    (void)chmod((out / "panel.sock").c_str(), 0666);
    (void)!::write(ready[1], "r", 1);
    // Whatever the connections bring, for three seconds.
    std::size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const int c = ::accept(fd, nullptr, nullptr);
      pollfd q{c, POLLIN, 0};
      char buf[256];
      while (::poll(&q, 1, 200) == 1) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
    _exit(got > 0 ? 1 : 0);
  }
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the second user's socket is listening";
  ::close(ready[0]);
  const Outcome serve_run = run(d, virt(out, {"serve"}));
  EXPECT_EQ(serve_run.status, 4);
  EXPECT_NE(serve_run.err.find("a socket of uid 65534 is there"), std::string::npos) << serve_run.err;
  const Outcome text = run(d, virt(out, {"text", "not for them"}));
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(fs::exists(out / "frame-001-partial.png")) << "drawn directly";
  EXPECT_EQ(support::wait_status(planter, 10s), 0) << "the planted socket was sent nothing";
}
