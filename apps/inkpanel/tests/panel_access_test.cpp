// Panel access as one object: each driver over its own board, two panels of one process that
// never reach each other's board, the virtual panel's own model seen through
// the access, and --stay-awake as the session's option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "EPD_panel.h"
#include "apps/inkpanel/lib/board_api.h"
#include "inkpanel/board.h"
#include "inkpanel/canvas.h"
#include "sim/panel/panel.h"
#include "inkpanel/panel_access.h"
#include "inkpanel/status.h"
#include "apps/inkpanel/lib/backends.h"

namespace fs = std::filesystem;
using namespace inkpanel;
using namespace inkpanel::app;

namespace {

// Notes what reaches it; BUSY reads as `busy_level`.
class NotingBoard : public Board {
 public:
  std::vector<int> bytes;
  int busy_level = 1;
  void rst(int) override {}
  void dc(int) override {}
  int busy() override { return busy_level; }
  void spi(std::uint8_t byte) override { bytes.push_back(byte); }
  void delay_ms(std::uint32_t) override {}
  std::uint64_t now_us() const override { return 0; }
};

void note_text(const char *text, void *texts) {
  static_cast<std::vector<std::string> *>(texts)->push_back(text);
}

// Each board is reached through its own driver alone: two drivers over two
// boards never cross, and the seed's C API (the default instance) reaches
// neither of them.
TEST(BoardApi, EachDriverReachesItsOwnBoardAndTheCApiNone) {
  NotingBoard a, b;
  b.busy_level = 0;
  std::vector<std::string> a_lines;
  BoardLines la{&a, &note_text, &a_lines}, lb{&b, nullptr, nullptr};
  const EPD_Board ea{&board_api(), &la, 0}, eb{&board_api(), &lb, 0};
  unsigned char sa[EPD_BUFFER_SIZE], sb[EPD_BUFFER_SIZE];
  const epd::RuntimePanel pa(epd::BoardRef(&ea), sa), pb(epd::BoardRef(&eb), sb);
  pa.WriteCMD(0x12);
  pb.WriteCMD(0x20);
  pa.WriteCMD_p1(0x22, 0xC0);  // BUSY stays high on a: the whole wait, then the write
  EXPECT_EQ(pa.BusyLevel(), 1);
  EXPECT_EQ(pb.BusyLevel(), 0);
  pb.board().text("on b, dropped");
  SPI_Write(0x01);
  EPD_WriteCMD(0x02);
  EXPECT_EQ(EPD_BusyLevel(), 0);  // none wired: BUSY reads ready
  EXPECT_EQ(a.bytes, (std::vector<int>{0x12, 0x22, 0xC0}));
  EXPECT_EQ(b.bytes, (std::vector<int>{0x20}));
  // a's BUSY never fell: no "Busy is Low" line, and nothing from b.
  EXPECT_TRUE(a_lines.empty());
  pb.ReadBusy();
  pa.board().text("stage");
  EXPECT_EQ(a_lines, (std::vector<std::string>{"stage"}));
}

std::string folder(const std::string &name) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path p =
      fs::path(INKPANEL_TEST_SCRATCH) / ("access-" + std::to_string(getpid())) / info->name() / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

// The driver's console lines an access handed on.
void note_line(const char *line, void *lines) {
  static_cast<std::vector<std::string> *>(lines)->push_back(line);
}

std::unique_ptr<PanelAccess> open_virtual_in(const std::string &dir,
                                             std::vector<std::string> *lines = nullptr) {
  OpenOptions o;
  o.backend = Backend::Virtual;
  o.out_dir = dir;
  return lines ? PanelAccess::open(o, &note_line, lines) : PanelAccess::open(o);
}

// The number of bytes in which the model's picture differs from the canvas.
int differences(const panel::Panel &model, const Canvas &c) {
  int n = 0;
  // Picture rows are lines 0..249; a RAM image starts with line 249.
  for (int line = 0; line < Canvas::kLines; ++line)
    for (int x = 0; x < Canvas::kXBytes; ++x)
      n += model.shown().bytes[line][x] != c.ram_image()[(Canvas::kLines - 1 - line) * Canvas::kXBytes + x];
  return n;
}

Canvas picture(int n) {
  Canvas c;
  c.text(10 + 20 * n, 10, ("panel " + std::to_string(n)).c_str(), Font::F1608);
  c.fill_rect(5, 60 + 10 * n, 40, 20);
  return c;
}

TEST(PanelAccess, TwoPanelsOfOneProcessEachShowOnTheirOwnModel) {
  // Their operations interleave; each binds its own board for its own time,
  // so no byte of one reaches the other and none is bound in between.
  std::vector<std::string> a_lines, b_lines;
  const std::string a_dir = folder("a");
  auto a = open_virtual_in(a_dir, &a_lines);
  auto b = open_virtual_in(folder("b"), &b_lines);
  ASSERT_NE(a->virtual_panel(), nullptr);
  ASSERT_NE(b->virtual_panel(), nullptr);
  a->show(picture(1), Update::Full);
  // The driver's console lines of a's show are a's, though b was opened last.
  EXPECT_FALSE(a_lines.empty());
  EXPECT_TRUE(b_lines.empty());
  const std::size_t a_lines_shown = a_lines.size();
  b->show(picture(2), Update::Full);
  EXPECT_EQ(a_lines.size(), a_lines_shown);
  EXPECT_FALSE(b_lines.empty());
  const std::size_t a_events = a->virtual_panel()->events_fed(), b_events = b->virtual_panel()->events_fed();
  SPI_Write(0x10);  // between operations: no panel's
  EXPECT_EQ(a->virtual_panel()->events_fed(), a_events);
  EXPECT_EQ(b->virtual_panel()->events_fed(), b_events);
  const ShowReport r = a->show(picture(3), Update::Partial);
  EXPECT_EQ(r.done, Update::Partial);
  EXPECT_EQ(b->virtual_panel()->events_fed(), b_events);
  EXPECT_EQ(differences(*a->virtual_panel(), picture(3)), 0);
  EXPECT_EQ(differences(*b->virtual_panel(), picture(2)), 0);
  EXPECT_FALSE(a->virtual_panel()->asleep());
  a->close();
  b->close();
  // The model stays readable after close(), as close() left it: asleep.
  EXPECT_TRUE(a->virtual_panel()->asleep());
  EXPECT_TRUE(b->virtual_panel()->asleep());
  EXPECT_EQ(differences(*a->virtual_panel(), picture(3)), 0);
  // Closed, its lock may be another process's: nothing more goes out.
  const std::size_t closed_events = a->virtual_panel()->events_fed();
  for (const auto &after_close :
       {std::function<void()>([&] { a->show(picture(4), Update::Full); }),
        std::function<void()>([&] { a->sleep(); }), std::function<void()>([&] { a->forget(); })}) {
    try {
      after_close();
      ADD_FAILURE() << "used after close()";
    } catch (const Failure &f) {
      EXPECT_EQ(f.status(), kFailed);
      EXPECT_STREQ(f.what(), "the panel is closed");
    }
  }
  EXPECT_EQ(a->virtual_panel()->events_fed(), closed_events);
  EXPECT_TRUE(fs::exists(a_dir + "/shown.cache")) << "the cache is the next holder's now";
  EXPECT_EQ(a->close(), "");  // twice: nothing more
}

TEST(PanelAccess, KeptAwakeItsPanelStaysPoweredAndTheNextOneBuildsOnIt) {
  const std::string dir = folder("v");
  {
    auto p = open_virtual_in(dir);
    p->keep_awake();
    p->show(picture(1), Update::Full);
    p->show(picture(2), Update::Partial);
    p->finish();  // kept awake: sends nothing
    const std::size_t events = p->virtual_panel()->events_fed();
    p->close();
    EXPECT_EQ(p->virtual_panel()->events_fed(), events);
    EXPECT_FALSE(p->virtual_panel()->asleep());
    EXPECT_TRUE(p->virtual_panel()->powered());
  }
  // The next invocation finds the picture in the cache and updates partially.
  auto p = open_virtual_in(dir);
  ASSERT_TRUE(p->known());
  EXPECT_TRUE(p->known()->same_picture(picture(2)));
  EXPECT_EQ(p->show(picture(3), Update::Auto).done, Update::Partial);
  p->close();
  EXPECT_TRUE(p->virtual_panel()->asleep());
  EXPECT_EQ(differences(*p->virtual_panel(), picture(3)), 0);
}

}  // namespace

namespace {

// A failure that says what to do names the setting as the caller gives it:
// a program of one's own its OpenOptions fields, the command its options.
TEST(PanelAccess, AFailureNamesTheSettingAsTheCallerGivesIt) {
  const std::string dir = folder("held");
  auto holder = open_virtual_in(dir);
  struct Case {
    const char *caller;
    SettingNames names;
    const char *ending;
  };
  const Case cases[] = {
      {"a program of one's own", kProgramNames, "; try again later or wait longer with OpenOptions::wait_s"},
      {"the command", kCommandNames, "; try again later or wait longer with --wait SECONDS"},
      {"Python", kPythonNames, "; try again later or wait longer with wait=SECONDS"},
  };
  for (const Case &c : cases) {
    OpenOptions o;
    o.backend = Backend::Virtual;
    o.out_dir = dir;
    o.wait_s = 0;
    o.names = c.names;
    try {
      PanelAccess::open(o);
      ADD_FAILURE() << c.caller << ": opened a held panel";
    } catch (const Failure &f) {
      const std::string what = f.what();
      EXPECT_EQ(f.status(), kLocked) << c.caller;
      EXPECT_EQ(f.setting(), Setting::Wait) << c.caller;
      ASSERT_GE(what.size(), std::string(c.ending).size()) << c.caller << ": " << what;
      EXPECT_EQ(what.substr(what.size() - std::string(c.ending).size()), c.ending) << c.caller;
      // Another front end can still word it its own way.
      const std::string python = f.in_words_of(kPythonNames).what();
      EXPECT_EQ(python.substr(python.size() - 17), "with wait=SECONDS") << python;
    }
  }
  holder->close();
}

// A panel dropped without close() whose deep sleep fails (BUSY stuck): the
// destructor cannot throw, so the failure goes to the caller's notes.
TEST(PanelAccess, ADestructorSaysWhatItCouldNotThrow) {
  const std::string dir = folder("stuck");
  std::vector<std::string> notes;
  {
    OpenOptions o;
    o.backend = Backend::Virtual;
    o.out_dir = dir;
    o.note = [&notes](const std::string &line) { notes.push_back(line); };
    ::setenv("INKPANEL_VIRTUAL_BUSY_STUCK", "1", 1);
    auto p = PanelAccess::open(o);
    ::unsetenv("INKPANEL_VIRTUAL_BUSY_STUCK");
    EXPECT_THROW(p->show(picture(1), Update::Full), Failure);
    notes.clear();
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("while closing the panel: the panel did not power down", 0), 0u) << notes[0];
}

}  // namespace

namespace {

// The table of back ends is what this program was linked with: the kernel
// back end and the virtual panel, no bcm2835; asking for that one says which
// build has it, in the caller's words.
TEST(BackendTable, HoldsWhatTheProgramLinkedAndNamesWhatItLacks) {
  EXPECT_NE(linked_backend(Backend::Linux), nullptr);
  ASSERT_NE(linked_backend(Backend::Virtual), nullptr);
  EXPECT_NE(linked_backend(Backend::Virtual)->check_settings, nullptr);
  EXPECT_EQ(linked_backend(Backend::Bcm2835), nullptr);
  EXPECT_EQ(linked_backend(Backend::Service), nullptr);  // chosen by a running service, never by the table
  OpenOptions o;
  o.backend = Backend::Bcm2835;
  o.use_service = false;
  o.names = kCommandNames;
  try {
    (void)PanelAccess::open(o);
    ADD_FAILURE() << "opened a back end this program lacks";
  } catch (const Failure &f) {
    EXPECT_EQ(f.status(), kNoDevice);
    EXPECT_STREQ(f.what(), "this build has no bcm2835 back end: use --backend linux");
  }
}

}  // namespace
