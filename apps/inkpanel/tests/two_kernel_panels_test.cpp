// Two panels on the kernel back end in one process, over the simulated
// kernel: two spidev nodes and two sets of lines of one chip (the second
// panel on /dev/spidev0.1 and lines 5, 6, 13: INKPANEL_LINUXSIM_PANEL2).
// Each panel access has its own board, driver, lock, cache and report. The
// panels are driven interleaved in a child process (the simulated kernel
// writes each panel's files when the process ends); each panel's wire
// events must be those of the same operations on that panel alone.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/panel_access.h"
#include "sim/wire/wire.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace inkpanel;
using namespace inkpanel::app;

namespace {

const char *g_self = nullptr;

struct Wiring {
  const char *spidev, *pins;
};
constexpr Wiring kA{"/dev/spidev0.0", "17,25,24"}, kB{"/dev/spidev0.1", "5,6,13"};

// Panel A's two pictures, then panel B's: each a full update, then a partial one.
Canvas picture(char panel, int step) {
  Canvas c;
  if (panel == 'a')
    c.fill_rect(10, 10, 50 + 40 * step, 30);
  else
    c.fill_rect(100, 50 + 20 * step, 100, 40 - 10 * step);
  return c;
}

std::unique_ptr<PanelAccess> open_on(const Wiring &w) {
  OpenOptions o;
  o.backend = Backend::Linux;
  o.spidev = w.spidev;
  o.pins = w.pins;
  o.use_service = false;
  o.wait_s = 0;  // the other panel's lock is not this one's: nothing to wait for
  return PanelAccess::open(o);
}

std::string report_text(const ShowReport &r) {
  return std::to_string(r.bytes) + " bytes, X " + std::to_string(r.x_byte_first) + ".." +
         std::to_string(r.x_byte_last) + ", lines " + std::to_string(r.line_first) + ".." +
         std::to_string(r.line_last) + (r.done == Update::Full ? ", full" : ", partial") + "\n";
}

// In the child: the operations of `panels` ("ab": interleaved; "a" or "b"
// alone), each panel's reports into DIR/report-<panel>.txt.
int child_show(const std::string &panels, const std::string &dir) {
  std::vector<std::unique_ptr<PanelAccess>> open;
  std::vector<std::ofstream> reports;
  for (char p : panels) {
    open.push_back(open_on(p == 'a' ? kA : kB));
    reports.emplace_back(dir + "/report-" + p + ".txt");
  }
  for (int step = 0; step < 2; ++step) {
    for (std::size_t i = 0; i < panels.size(); ++i) {
      const ShowReport &r =
          open[i]->show(picture(panels[i], step), step == 0 ? Update::Full : Update::Partial);
      reports[i] << report_text(r);
    }
  }
  for (auto &a : open) a->close();
  return 0;
}

// In the child: both panels open again; each cache names its own picture.
int child_known(const std::string &dir) {
  (void)dir;
  auto a = open_on(kA);
  auto b = open_on(kB);
  const bool ok =
      a->known() && b->known() &&
      std::memcmp(a->known()->ram_image(), picture('a', 1).ram_image(), Canvas::kImageBytes) == 0 &&
      std::memcmp(b->known()->ram_image(), picture('b', 1).ram_image(), Canvas::kImageBytes) == 0;
  a->close();
  b->close();
  return ok ? 0 : 3;
}

// Runs this program as a child with `args` over the simulated kernel.
int run_child(const std::vector<std::string> &args, const std::vector<std::string> &env_add) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("INKPANEL_", 0) == 0 || v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back(std::string("LD_PRELOAD=") + INKPANEL_SIM_PRELOAD);
  for (const auto &v : env_add) env.push_back(v);
  std::vector<char *> envp, argv{const_cast<char *>(g_self)};
  for (auto &v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = args;
  for (auto &v : a) argv.push_back(v.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, g_self, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

fs::path scratch(const std::string &name) {
  const fs::path p = fs::path(TWO_PANELS_SCRATCH) / (std::to_string(getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p / "run");
  return p;
}

// What reached one panel on its wires, without the BUSY samples and the
// time (how often BUSY is sampled depends on what the other panel did
// meanwhile) and without delays (with two panels a sleep is no panel's).
std::vector<std::string> wire_of(const fs::path &events) {
  const wire::Recording r = wire::read_file(events.string());
  std::vector<std::string> out;
  for (const wire::Event &e : r.events) {
    if (e.kind == wire::Kind::Busy || e.kind == wire::Kind::Delay) continue;
    out.push_back(std::string(wire::kind_name(e.kind)) + " " + std::to_string(e.value));
  }
  return out;
}

std::string text_of(const fs::path &p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string env_for_both(const fs::path &dir) {
  return "INKPANEL_LINUXSIM_PANEL2=" + std::string(kB.spidev) + ",5,6,13," + (dir / "b").string();
}

TEST(TwoKernelPanels, InterleavedEachWireReportAndPictureIsItsOwn) {
  const fs::path both = scratch("both"), alone_a = scratch("alone-a"), alone_b = scratch("alone-b");
  ASSERT_EQ(run_child({"--child", "ab", both.string()},
                      {"INKPANEL_LINUXSIM_OUT=" + (both / "a").string(), env_for_both(both),
                       "XDG_RUNTIME_DIR=" + (both / "run").string()}),
            0);
  ASSERT_EQ(
      run_child({"--child", "a", alone_a.string()}, {"INKPANEL_LINUXSIM_OUT=" + (alone_a / "a").string(),
                                                     "XDG_RUNTIME_DIR=" + (alone_a / "run").string()}),
      0);
  // B alone: the simulated kernel's one panel wired as B is.
  ASSERT_EQ(
      run_child({"--child", "b", alone_b.string()},
                {"INKPANEL_LINUXSIM_OUT=" + (alone_b / "b").string(),
                 std::string("INKPANEL_LINUXSIM_PANEL_SPIDEV=") + kB.spidev,
                 "INKPANEL_LINUXSIM_PANEL_PINS=5,6,13", "XDG_RUNTIME_DIR=" + (alone_b / "run").string()}),
      0);
  const auto a = wire_of(both / "a" / "events.txt"), b = wire_of(both / "b" / "events.txt");
  EXPECT_GT(a.size(), 4000u);  // a whole RAM image and more
  EXPECT_EQ(a, wire_of(alone_a / "a" / "events.txt"));
  EXPECT_EQ(b, wire_of(alone_b / "b" / "events.txt"));
  EXPECT_NE(a, b);
  EXPECT_EQ(text_of(both / "report-a.txt"), text_of(alone_a / "report-a.txt"));
  EXPECT_EQ(text_of(both / "report-b.txt"), text_of(alone_b / "report-b.txt"));
  EXPECT_NE(text_of(both / "report-a.txt"), text_of(both / "report-b.txt"));
  EXPECT_EQ(text_of(both / "a" / "last.png"), text_of(alone_a / "a" / "last.png"));
  EXPECT_EQ(text_of(both / "b" / "last.png"), text_of(alone_b / "b" / "last.png"));
  EXPECT_NE(text_of(both / "a" / "last.png"), text_of(both / "b" / "last.png"));
  for (const auto &d : {both, alone_a, alone_b}) fs::remove_all(d);
}

TEST(TwoKernelPanels, EachPanelsCacheNamesItsOwnPicture) {
  const fs::path dir = scratch("cache");
  const std::vector<std::string> env = {"INKPANEL_LINUXSIM_OUT=" + (dir / "a").string(), env_for_both(dir),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string()};
  ASSERT_EQ(run_child({"--child", "ab", dir.string()}, env), 0);
  EXPECT_EQ(run_child({"--child", "known", dir.string()}, env), 0);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char **argv) {
  g_self = argv[0];
  if (argc == 4 && std::string(argv[1]) == "--child") {
    try {
      const std::string what = argv[2];
      return what == "known" ? child_known(argv[3]) : child_show(what, argv[3]);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
