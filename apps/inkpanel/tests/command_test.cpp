// The inkpanel command on the virtual panel, as a user (or cron) calls it:
// pictures shown pixel for pixel or dithered, --fit modes, a partial update
// that builds on the previous invocation, bad inputs that leave the panel as
// it was, two invocations at once, signals during a full refresh, help and
// exit statuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inkpanel/imaging.h"
#include "sim/panel/outputs.h"
#include "sim/panel/panel.h"
#include "sim/panel/state.h"
#include "apps/inkpanel/tests/pictures.h"
#include "apps/inkpanel/tests/support.h"
#include "sim/wire/wire.h"

extern char **environ;

namespace fs = std::filesystem;
namespace imaging = inkpanel::imaging;
namespace panel = inkpanel::panel;
namespace pics = inkpanel::testpics;
namespace wire = inkpanel::wire;

namespace {

namespace support = inkpanel::test_support;
using support::slurp;
using support::virt;

fs::path scratch() { return support::scratch("command"); }

struct Outcome {
  int status = -1;
  std::string out, err;
};

struct Spawned {
  pid_t pid = -1;
  fs::path out, err;
};

// Starts a program with extra environment settings (NAME=value), no shell,
// its stdout and stderr into files of their own in `dir`.
Spawned spawn_program(const std::string &program, const fs::path &dir, const std::vector<std::string> &args,
                      const std::vector<std::string> &env) {
  static int n = 0;
  Spawned s;
  s.out = dir / ("stdout-" + std::to_string(++n) + ".txt");
  s.err = dir / ("stderr-" + std::to_string(n) + ".txt");
  s.pid = support::spawn_program(program, args, env, s.out, s.err);
  return s;
}

// The inkpanel command.
Spawned spawn(const fs::path &dir, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {}) {
  return spawn_program(INKPANEL_COMMAND, dir, args, env);
}

Outcome finish(const Spawned &s) {
  Outcome r;
  r.status = support::wait_status(s.pid);
  r.out = slurp(s.out);
  r.err = slurp(s.err);
  return r;
}

Outcome run(const fs::path &dir, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {}) {
  return finish(spawn(dir, args, env));
}

imaging::GreyImage last_png(const fs::path &out) { return imaging::decode_file((out / "last.png").string()); }

int count_black(const imaging::GreyImage &g) {
  int n = 0;
  for (auto v : g.pixels) n += v < 128;
  return n;
}

// Bounding box of the black pixels: x0, y0, x1, y1 (inclusive); -1s when none.
std::array<int, 4> black_box(const imaging::GreyImage &g) {
  std::array<int, 4> b = {-1, -1, -1, -1};
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      if (g.at(x, y) < 128) {
        if (b[0] < 0 || x < b[0]) b[0] = x;
        if (b[1] < 0 || y < b[1]) b[1] = y;
        b[2] = std::max(b[2], x);
        b[3] = std::max(b[3], y);
      }
  return b;
}

// Command groups of an event file: the command byte and its DC-high bytes.
struct Group {
  std::uint8_t cmd = 0;
  std::vector<std::uint8_t> data;
  std::uint64_t t_us = 0;
};
std::vector<Group> groups(const wire::Recording &r) {
  std::vector<Group> g;
  int dc = 1;
  for (const auto &e : r.events) {
    if (e.kind == wire::Kind::Dc) dc = static_cast<int>(e.value);
    if (e.kind != wire::Kind::Spi) continue;
    if (dc == 0)
      g.push_back({static_cast<std::uint8_t>(e.value), {}, e.t_us});
    else if (!g.empty())
      g.back().data.push_back(static_cast<std::uint8_t>(e.value));
  }
  return g;
}
bool has_sequence(const std::vector<Group> &g, std::uint8_t seq) {
  for (const auto &x : g)
    if (x.cmd == 0x22 && !x.data.empty() && x.data[0] == seq) return true;
  return false;
}
bool ends_in_deep_sleep(const std::vector<Group> &g) {
  return !g.empty() && g.back().cmd == 0x10 && g.back().data == std::vector<std::uint8_t>{0x01};
}

std::map<std::string, std::string> snapshot(const fs::path &dir) {
  std::map<std::string, std::string> m;
  for (const auto &e : fs::directory_iterator(dir)) m[e.path().filename().string()] = slurp(e.path());
  return m;
}

// ---- pictures ------------------------------------------------------------

TEST(Show, PureBlackAndWhitePngAppearsPixelForPixel) {
  const fs::path d = scratch(), out = d / "panel";
  const auto bw = pics::black_and_white();
  imaging::write_png((d / "bw.png").string(), bw);
  for (const char *dither : {"floyd-steinberg", "atkinson", "ordered", "threshold"}) {
    const Outcome r = run(d, virt(out, {"show", (d / "bw.png").string(), "--dither", dither}));
    ASSERT_EQ(r.status, 0) << dither << ": " << r.err;
    EXPECT_EQ(r.out, "");
    const auto got = last_png(out);
    ASSERT_EQ(got.width, 250);
    ASSERT_EQ(got.height, 122);
    int diff = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) diff += (got.pixels[i] < 128) != (bw.pixels[i] < 128);
    EXPECT_EQ(diff, 0) << dither;
  }
}

TEST(Show, PhotoIsDitheredIntoBothColours) {
  const fs::path d = scratch(), out = d / "panel";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(1200, 900));
  for (const char *dither : {"floyd-steinberg", "atkinson", "ordered"}) {
    const Outcome r =
        run(d, virt(out, {"show", (d / "photo.jpg").string(), "--dither", dither, "--fit", "cover"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto g = last_png(out);
    const int black = count_black(g), all = g.width * g.height;
    EXPECT_GT(black, all / 10) << dither;
    EXPECT_LT(black, all * 9 / 10) << dither;
    // A mid-grey area (left half of the gradient) mixes the two colours in
    // every 8 x 8 block, as no threshold would.
    for (int by = 16; by < 64; by += 8) {
      int b = 0;
      for (int y = by; y < by + 8; ++y)
        for (int x = 60; x < 68; ++x) b += g.at(x, y) < 128;
      EXPECT_GT(b, 0) << dither << " block at y " << by;
      EXPECT_LT(b, 64) << dither << " block at y " << by;
    }
  }
}

struct FitCase {
  const char *name;
  int width, height;
  const char *fit;
  std::array<int, 4> box;  // black box of the framed picture on the panel
};

TEST(Show, FitModesPlaceA4To3AndA1To3Picture) {
  const fs::path d = scratch(), out = d / "panel";
  const FitCase cases[] = {
      {"4:3 contain", 400, 300, "contain", {60, 12, 190, 109}},
      {"4:3 cover", 400, 300, "cover", {25, 0, 224, 121}},
      {"4:3 stretch", 400, 300, "stretch", {25, 12, 224, 109}},
      {"1:3 contain", 100, 300, "contain", {109, 12, 141, 109}},
      {"1:3 cover", 100, 300, "cover", {25, 0, 224, 121}},
      {"1:3 stretch", 100, 300, "stretch", {25, 12, 224, 109}},
  };
  for (const FitCase &c : cases) {
    const std::string file =
        (d / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".png")).string();
    imaging::write_png(file, pics::framed(c.width, c.height));
    const Outcome r = run(d, virt(out, {"show", file, "--fit", c.fit, "--dither", "threshold"}));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const auto box = black_box(last_png(out));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], c.box[i], 2) << c.name << " edge " << i;
  }
}

// --rotate turns the picture clockwise before it is fitted, by each of the
// degrees it offers, and no other number is a turn. A 122 x 122 picture with
// a 20 x 10 black block at its top-left lies, fitted whole, at x 64..185 of
// the panel; the block goes to the corner of that square the turn takes it to.
TEST(Show, EachRotateTurnsThePictureClockwiseAndNoOtherNumberIsATurn) {
  const fs::path d = scratch(), out = d / "panel";
  imaging::GreyImage square(122, 122, 255);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) square.pixels[static_cast<std::size_t>(y) * 122 + x] = 0;
  const std::string file = (d / "square.png").string();
  imaging::write_png(file, square);
  struct Turn {
    const char *degrees;
    std::array<int, 4> box;  // where the block lands: x0, y0, x1, y1 inclusive
  };
  const Turn turns[] = {
      {"0", {64, 0, 83, 9}},
      {"90", {176, 0, 185, 19}},
      {"180", {166, 112, 185, 121}},
      {"270", {64, 102, 73, 121}},
  };
  for (const Turn &t : turns) {
    const Outcome r = run(d, virt(out, {"show", file, "--rotate", t.degrees, "--dither", "threshold"}));
    ASSERT_EQ(r.status, 0) << t.degrees << ": " << r.err;
    const auto got = last_png(out);
    EXPECT_EQ(black_box(got), t.box) << "--rotate " << t.degrees;
    EXPECT_EQ(count_black(got), 200) << "--rotate " << t.degrees;
  }
  const auto before = snapshot(out);
  for (const char *near : {"-90", "-1", "1", "45", "89", "91", "360", "450", "90.0", "90x", "ninety"}) {
    const Outcome r = run(d, virt(out, {"show", file, "--rotate", near}));
    EXPECT_EQ(r.status, 2) << near << ": " << r.err;
    EXPECT_EQ(r.err.rfind("inkpanel: --rotate: ", 0), 0u) << near << ": " << r.err;
    EXPECT_TRUE(snapshot(out) == before) << near << ": the panel's folder changed";
  }
}

// --partial and --full of each verb that updates the panel: given together,
// in either order, they are refused before anything is touched.
TEST(Options, PartialAndFullExcludeEachOtherInEveryVerb) {
  const fs::path d = scratch(), out = d / "panel";
  const std::string picture = (d / "white.png").string();
  imaging::write_png(picture, imaging::GreyImage(250, 122, 255));
  const std::vector<std::vector<std::string>> verbs = {{"show", picture}, {"text", "Hi"}, {"clear"}};
  for (const auto &verb : verbs) {
    for (const auto &[first, second] : {std::pair<std::string, std::string>{"--partial", "--full"},
                                        std::pair<std::string, std::string>{"--full", "--partial"}}) {
      std::vector<std::string> args = verb;
      args.push_back(first);
      args.push_back(second);
      const Outcome r = run(d, virt(out, args));
      EXPECT_EQ(r.status, 2) << verb[0] << " " << first << " " << second << ": " << r.err;
      EXPECT_EQ(r.err.rfind("inkpanel: --partial excludes --full\n", 0), 0u) << verb[0] << ": " << r.err;
      EXPECT_FALSE(fs::exists(out)) << verb[0] << ": the panel was touched";
    }
    for (const char *alone : {"--partial", "--full"}) {
      std::vector<std::string> args = verb;
      args.emplace_back(alone);
      EXPECT_EQ(run(d, virt(d / "alone", args)).status, 0) << verb[0] << " " << alone;
    }
  }
}

struct CaptionCase {
  const char *name;
  std::vector<std::string> options;
  // x0, y0, x1, y1 (exclusive) where ink may be, each caption's own; and the
  // lowest line its ink must reach (a scaled glyph reaches further).
  std::vector<std::array<int, 5>> boxes;
};

TEST(Show, CaptionsGoWhereTheirOptionsSay) {
  const fs::path d = scratch(), out = d / "panel";
  imaging::write_png((d / "white.png").string(), imaging::GreyImage(250, 122, 255));
  const CaptionCase cases[] = {
      {"two placed",
       {"--text", "AB", "--at", "10,10", "--text", "CD", "--at", "150,80", "--scale", "2"},
       {{10, 10, 26, 26, 18}, {150, 80, 182, 112, 100}}},
      {"second below the first", {"--text", "A", "--text", "B"}, {{0, 0, 8, 16, 8}, {0, 16, 8, 32, 24}}},
      {"size before the first text",
       {"--size", "12", "--at", "200,100", "--text", "x"},
       {{200, 100, 206, 112, 106}}},
      {"size and scale carried on",
       {"--text", "A", "--size", "12", "--scale", "3", "--text", "B", "--at", "100,0"},
       {{0, 0, 18, 36, 24}, {100, 0, 118, 36, 24}}},
  };
  for (const CaptionCase &c : cases) {
    std::vector<std::string> args = {"show", (d / "white.png").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run(d, virt(out, args));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const auto g = last_png(out);
    std::vector<int> inside(c.boxes.size(), 0), lowest(c.boxes.size(), -1);
    int outside = 0;
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        if (g.at(x, y) >= 128) continue;
        bool in = false;
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
          const auto &b = c.boxes[i];
          if (x >= b[0] && x < b[2] && y >= b[1] && y < b[3]) {
            ++inside[i];
            lowest[i] = std::max(lowest[i], y);
            in = true;
          }
        }
        outside += !in;
      }
    EXPECT_EQ(outside, 0) << c.name;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      EXPECT_GT(inside[i], 5) << c.name << " caption " << i;
      EXPECT_GE(lowest[i], c.boxes[i][4]) << c.name << " caption " << i;
    }
  }
}

// ---- across invocations --------------------------------------------------

TEST(Partial, TextAfterShowWakesRestoresAndMakesNoFullRefresh) {
  const fs::path d = scratch(), out = d / "panel";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(800, 600));
  ASSERT_EQ(run(d, virt(out, {"show", (d / "photo.jpg").string()})).status, 0);
  const auto photo = last_png(out);
  const auto first = groups(wire::read_file((out / "events.txt").string()));
  EXPECT_TRUE(has_sequence(first, 0xC7)) << "the first picture is a full refresh";
  EXPECT_TRUE(ends_in_deep_sleep(first));

  const Outcome r = run(d, virt(out, {"text", "--partial", "--at", "100,50", "--size", "16", "Hello"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const wire::Recording rec = wire::read_file((out / "events.txt").string());
  const auto second = groups(rec);
  // Woken by a reset, RAM rewritten with the whole cached picture, no full refresh.
  ASSERT_FALSE(rec.events.empty());
  bool reset = false;
  for (const auto &e : rec.events) reset |= e.kind == wire::Kind::Rst && e.value == 0;
  EXPECT_TRUE(reset);
  bool restored = false;
  for (const auto &g : second) restored |= g.cmd == 0x24 && g.data.size() >= 4000;
  EXPECT_TRUE(restored);
  EXPECT_FALSE(has_sequence(second, 0xC7));
  EXPECT_TRUE(has_sequence(second, 0x04));
  EXPECT_TRUE(ends_in_deep_sleep(second));
  EXPECT_EQ(slurp(out / "warnings.txt"), "");
  EXPECT_FALSE(fs::exists(out / "frame-001-full.png"));
  EXPECT_TRUE(fs::exists(out / "frame-001-partial.png"));

  // The picture has both: the photo outside the text, the text inside.
  const auto both = last_png(out);
  int outside_changed = 0, inside_changed = 0;
  for (int y = 0; y < 122; ++y)
    for (int x = 0; x < 250; ++x) {
      const bool in_text = x >= 100 && x < 140 && y >= 50 && y < 66;
      const bool changed = (both.at(x, y) < 128) != (photo.at(x, y) < 128);
      (in_text ? inside_changed : outside_changed) += changed;
    }
  EXPECT_EQ(outside_changed, 0);
  EXPECT_GT(inside_changed, 20);
}

TEST(Partial, EventFileReplaysIntoTheSamePicture) {
  const fs::path d = scratch(), out = d / "panel", replay = d / "replay";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(640, 480));
  ASSERT_EQ(run(d, virt(out, {"show", (d / "photo.jpg").string()})).status, 0);
  // The replay command takes this invocation's event file as it is.
  const Outcome r =
      finish(spawn_program(INKPANEL_VPANEL, d, {(out / "events.txt").string(), "-o", replay.string()}, {}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = last_png(out), b = last_png(replay);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(slurp(replay / "warnings.txt"), "");
}

TEST(Partial, UnknownPictureFallsBackToAFullRefresh) {
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  fs::remove(out / "shown.cache");  // as after a failed update
  ASSERT_EQ(run(d, virt(out, {"text", "--partial", "Hi"})).status, 0);
  EXPECT_TRUE(has_sequence(groups(wire::read_file((out / "events.txt").string())), 0xC7));
}

// ---- bad input -----------------------------------------------------------

struct BadCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  const char *message;
};

TEST(BadInput, EachIsRefusedWithItsStatusAndThePanelUntouched) {
  const fs::path d = scratch(), out = d / "panel";
  const std::string dir = d.string();
  pics::write_jpeg(dir + "/photo.jpg", pics::photo(640, 480));
  imaging::write_png(dir + "/photo.png", pics::photo(320, 200));
  pics::truncate_copy(dir + "/photo.png", dir + "/cut.png", 0.5);
  pics::truncate_copy(dir + "/photo.jpg", dir + "/cut.jpg", 0.5);
  pics::write_bytes(dir + "/notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  pics::write_png_header_only(dir + "/huge.png", 100000, 100000);
  const BadCase cases[] = {
      {"missing file", {"show", dir + "/none.png"}, 3, "none.png"},
      {"truncated PNG", {"show", dir + "/cut.png"}, 3, "cut.png"},
      {"truncated JPEG", {"show", dir + "/cut.jpg"}, 3, "cut.jpg"},
      {"not an image", {"show", dir + "/notes.txt"}, 3, "notes.txt"},
      {"header of 100000 x 100000", {"show", dir + "/huge.png"}, 3, "huge.png"},
      {"lower pixel limit", {"show", dir + "/photo.jpg", "--max-pixels", "1000"}, 3, "photo.jpg"},
      {"unknown option", {"show", dir + "/photo.jpg", "--sparkle"}, 2, "--sparkle"},
      {"unknown command", {"paint"}, 2, "paint"},
      {"bad --at, one number", {"text", "--at", "10", "Hi"}, 2, "--at"},
      {"bad --at, words", {"show", dir + "/photo.jpg", "--text", "Hi", "--at", "x,y"}, 2, "--at"},
      {"bad --at, off the canvas", {"text", "--at", "300,5", "Hi"}, 2, "outside the canvas"},
      {"bad --fit", {"show", dir + "/photo.jpg", "--fit", "zoom"}, 2, "--fit"},
      {"bad --size", {"text", "--size", "14", "Hi"}, 2, "--size"},
      {"no picture", {"show"}, 2, "IMAGE"},
  };
  ASSERT_EQ(run(d, virt(out, {"show", dir + "/photo.jpg"})).status, 0);
  const auto before = snapshot(out);
  for (const BadCase &c : cases) {
    const Outcome r = run(d, virt(out, c.args));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(snapshot(out) == before) << c.name << ": the panel's folder changed";
  }
}

TEST(BadInput, APictureNeedingMoreMemoryIsRefusedWithTheValueThatAllowsIt) {
  const fs::path d = scratch(), out = d / "panel";
  // Stretched onto the canvas, a 2 x 1000000 picture is decoded whole: 2 MB.
  const std::string tall = (d / "tall.png").string();
  imaging::write_png(tall, imaging::GreyImage(2, 1000000, 0));
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  const auto before = snapshot(out);
  const Outcome refused = run(d, virt(out, {"show", tall, "--fit", "stretch", "--max-memory", "1"}));
  EXPECT_EQ(refused.status, 3) << refused.err;
  const std::string head = "inkpanel: " + tall + ": decoding this PNG of 2 x 1000000 needs about ";
  EXPECT_EQ(refused.err.compare(0, head.size(), head), 0) << refused.err;
  const std::string needle = "more than the limit of 1 MiB; --max-memory ";
  const std::size_t hint = refused.err.find(needle);
  ASSERT_NE(hint, std::string::npos) << refused.err;
  EXPECT_TRUE(snapshot(out) == before) << "the panel's folder changed";
  // The value the message names is enough.
  const std::size_t at = hint + needle.size();
  const std::string value = refused.err.substr(at, refused.err.find(' ', at) - at);
  EXPECT_EQ(refused.err.substr(at + value.size()), " allows it\n");
  const Outcome allowed = run(d, virt(out, {"show", tall, "--fit", "stretch", "--max-memory", value}));
  EXPECT_EQ(allowed.status, 0) << "--max-memory " << value << ": " << allowed.err;
  EXPECT_EQ(count_black(last_png(out)), 250 * 122);

  // What is no picture is refused after its first bytes, not read to a limit.
  const Outcome zero = run(d, virt(out, {"show", "/dev/zero"}));
  EXPECT_EQ(zero.status, 3);
  EXPECT_NE(zero.err.find("/dev/zero: not a picture"), std::string::npos) << zero.err;
}

// ---- settings checked at start -------------------------------------------

TEST(Settings, BadValuesAreRefusedAtStartWithTheirRangeAndNothingTouched) {
  const fs::path d = scratch(), out = d / "panel";
  const std::string picture = (d / "white.png").string();
  imaging::write_png(picture, imaging::GreyImage(250, 122, 255));
  struct Case {
    const char *name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char *message;  // with the range
  };
  const std::vector<std::string> hello = {"text", "--partial", "Hello"};
  const Case cases[] = {
      // Once failed at the end, after the picture had been sent.
      {"scale above 64", {"INKPANEL_VIRTUAL_SCALE=100"}, hello, "INKPANEL_VIRTUAL_SCALE=100: outside 1..64"},
      {"scale 0", {"INKPANEL_VIRTUAL_SCALE=0"}, hello, "outside 1..64"},
      {"scale not whole", {"INKPANEL_VIRTUAL_SCALE=2.5"}, hello, "1..64"},
      // Once cast to 32 bits: NaN and infinity undefined, 2^32 wrapped to 0.
      {"BUSY time NaN", {"INKPANEL_VIRTUAL_BUSY_FULL_US=nan"}, hello, "0 to 3600000000"},
      {"BUSY time infinite", {"INKPANEL_VIRTUAL_BUSY_PARTIAL_US=inf"}, hello, "0 to 3600000000"},
      {"BUSY time 2^32", {"INKPANEL_VIRTUAL_BUSY_POWER_ON_US=4294967296"}, hello, "0 to 3600000000"},
      {"BUSY time negative", {"INKPANEL_VIRTUAL_BUSY_FULL_US=-1"}, hello, "0 to 3600000000"},
      {"BUSY stuck 2", {"INKPANEL_VIRTUAL_BUSY_STUCK=2"}, hello, "outside 0..1"},
      // Once made the command sleep for ever.
      {"pace 1e9",
       {"INKPANEL_VIRTUAL_PACE=1e9"},
       hello,
       "INKPANEL_VIRTUAL_PACE=1e9: above 100 (it takes 0 to 100)"},
      {"pace NaN", {"INKPANEL_VIRTUAL_PACE=nan"}, hello, "0 to 100"},
      {"signal at infinity", {"INKPANEL_VIRTUAL_SIGNAL=TERM@inf"}, hello, "0..1000000000"},
      {"bad setting before the picture is read", {"INKPANEL_VIRTUAL_SCALE=65"}, {"show", picture}, "1..64"},
      // Options.
      {"--at past 2^32",
       {},
       {"text", "--at", "4294967296,5", "Hi"},
       "outside the canvas (X 0..249, Y 0..121)"},
      {"--at Y past 2^32", {}, {"text", "--at", "0,4294967301", "Hi"}, "outside the canvas"},
      {"--wait NaN",
       {},
       {"--wait", "nan", "text", "Hi"},
       "--wait: 'nan' is not a finite number (it takes 0 to 86400)"},
      {"--wait infinite", {}, {"--wait", "inf", "text", "Hi"}, "0 to 86400"},
      {"--seconds NaN", {}, {"demo", "--seconds", "nan"}, "--seconds: 'nan' is not a finite number"},
      {"--max-pixels 0", {}, {"show", picture, "--max-pixels", "0"}, "1..18446744073709551615"},
      {"--max-pixels 2^64",
       {},
       {"show", picture, "--max-pixels", "18446744073709551616"},
       "1..18446744073709551615"},
      {"--max-memory 0",
       {},
       {"show", picture, "--max-memory", "0"},
       "--max-memory: '0' is not a whole number in 1..65536"},
  };
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  const auto before = snapshot(out);
  int n = 0;
  for (const Case &c : cases) {
    const Outcome r = run(d, virt(out, c.args), c.env);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(snapshot(out) == before) << c.name << ": the panel's folder changed";
    // Nor is a folder made for a panel that is not there yet.
    const fs::path fresh = d / ("fresh-" + std::to_string(++n));
    EXPECT_EQ(run(d, virt(fresh, c.args), c.env).status, 2) << c.name;
    EXPECT_FALSE(fs::exists(fresh)) << c.name << ": the folder was made";
  }
}

TEST(Settings, AFailedEndDropsThePictureCache) {
  // The virtual panel cannot write its picture (a folder stands where it
  // goes): the command fails at its end, after the panel took the picture.
  // The next identical command must send it again, not trust the cache.
  const fs::path d = scratch(), out = d / "panel";
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  fs::remove(out / "last.png");
  fs::create_directories(out / "last.png" / "in-the-way");
  const Outcome failed = run(d, virt(out, {"text", "--partial", "Hello"}));
  ASSERT_EQ(failed.status, 1) << failed.err;
  fs::remove_all(out / "last.png");
  const Outcome again = run(d, virt(out, {"-v", "text", "--partial", "Hello"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("already shows this picture"), std::string::npos) << again.err;
  EXPECT_GT(count_black(last_png(out)), 20) << "Hello is not on the panel";
}

TEST(Options, TakeOneValueAndTheWordsAfterThemAreTextLines) {
  // An option's value once swallowed the words after it ("--at: ... not
  // 'Hello'"). Given before the words, each option must draw what it draws
  // given after them: two lines.
  const fs::path d = scratch(), out = d / "panel";
  struct Case {
    const char *name;
    std::vector<std::string> before, after;
    int line_height;
  };
  const Case cases[] = {
      {"--at", {"text", "--at", "0,0", "Hello", "World"}, {"text", "Hello", "World", "--at", "0,0"}, 16},
      {"--scale", {"text", "--scale", "2", "Hello", "World"}, {"text", "Hello", "World", "--scale", "2"}, 32},
      {"--size", {"text", "--size", "12", "A", "B"}, {"text", "A", "B", "--size", "12"}, 12},
      {"all three",
       {"text", "--size", "12", "--at", "10,20", "--scale", "3", "A", "B"},
       {"text", "A", "B", "--size", "12", "--at", "10,20", "--scale", "3"},
       36},
  };
  for (const Case &c : cases) {
    const Outcome first = run(d, virt(out, c.before));
    ASSERT_EQ(first.status, 0) << c.name << ": " << first.err;
    const auto got = last_png(out);
    const Outcome second = run(d, virt(out, c.after));
    ASSERT_EQ(second.status, 0) << c.name << ": " << second.err;
    EXPECT_EQ(got.pixels, last_png(out).pixels) << c.name;
    const auto box = black_box(got);
    EXPECT_GE(box[3] - box[1], c.line_height) << c.name << ": one line, not two";
  }
}

// ---- two at once ---------------------------------------------------------

TEST(Lock, TwoInvocationsOnOneFolderRunInTurn) {
  const fs::path d = scratch(), out = d / "panel";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(800, 600));
  ASSERT_EQ(run(d, virt(out, {"clear"})).status, 0);
  // The first takes real time (a full refresh at real speed), the second
  // starts while it holds the panel and waits for it.
  const std::vector<std::string> slow = {"INKPANEL_VIRTUAL_PACE=1"};
  Spawned a = spawn(d, virt(out, {"show", (d / "photo.jpg").string()}), slow);
  const std::string holder = "pid " + std::to_string(a.pid);
  for (int i = 0; i < 500 && slurp(out / "lock").find(holder) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(slurp(out / "lock").find(holder), std::string::npos) << "the first never took the lock";

  const Outcome refused = run(d, virt(out, {"--wait", "0", "text", "--partial", "No"}));
  Spawned b = spawn(d, virt(out, {"--wait", "30", "text", "--partial", "--at", "0,100", "Second"}));
  const Outcome ra = finish(a), rb = finish(b);
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(refused.status, 6) << refused.err;
  EXPECT_NE(refused.err.find("in use by " + holder), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(" (lock on " + (out / "lock").string() +
                             "); try again later or wait longer with --wait SECONDS\n"),
            std::string::npos)
      << refused.err;

  // The second ran after the first had finished: it built on the photo with a
  // partial update, and its event file is its own (one header, time in order).
  const wire::Recording rec = wire::read_file((out / "events.txt").string());
  EXPECT_EQ(rec.header.source, "inkpanel");
  const auto g = groups(rec);
  EXPECT_FALSE(has_sequence(g, 0xC7));
  EXPECT_TRUE(ends_in_deep_sleep(g));
  std::size_t resets = 0;
  for (const auto &e : rec.events) resets += e.kind == wire::Kind::Rst && e.value == 0;
  EXPECT_EQ(resets, 1u);
  EXPECT_EQ(slurp(out / "events.txt").find("inkpanel-wire", 1), std::string::npos);
  const auto shown = last_png(out);
  EXPECT_GT(count_black(shown), 2000) << "the photo is still there";
}

// ---- signals -------------------------------------------------------------

TEST(Signals, DuringAFullRefreshThePanelEndsAsleep) {
  const fs::path d = scratch();
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(800, 600));
  // SIGHUP: the terminal the command ran in was closed.
  const std::pair<const char *, int> cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (const auto &[sig, status] : cases) {
    const fs::path out = d / sig;
    // Virtual time 1 s: a full refresh (2 s from about 0.1 s) is running.
    const Outcome r = run(d, virt(out, {"show", (d / "photo.jpg").string()}),
                          {std::string("INKPANEL_VIRTUAL_SIGNAL=") + sig + "@1000"});
    EXPECT_EQ(r.status, status) << r.err;
    const wire::Recording rec = wire::read_file((out / "events.txt").string());
    const auto g = groups(rec);
    std::uint64_t full_start = 0;
    for (std::size_t i = 0; i + 1 < g.size(); ++i)
      if (g[i].cmd == 0x22 && g[i].data == std::vector<std::uint8_t>{0xC7}) full_start = g[i + 1].t_us;
    EXPECT_GT(full_start, 0u);
    EXPECT_LT(full_start, 1'000'000u);
    EXPECT_GT(full_start + 2'000'000, 1'000'000u);
    EXPECT_TRUE(ends_in_deep_sleep(g)) << sig;
    const panel::Panel p = panel::replay(rec);
    EXPECT_TRUE(p.asleep()) << sig;
    EXPECT_FALSE(p.powered()) << sig;
  }
}

// `inkpanel demo | head -3`: the reader goes away while the stages run. The
// write that meets the closed pipe must not end the process there (SIGPIPE's
// default), with the panel powered and the virtual panel's files unwritten:
// the run goes on to deep sleep and ends with 141, as the shell would show.
TEST(Signals, AClosedPipeOnStdoutEndsAsleep) {
  const fs::path d = scratch(), out = d / "panel";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the reader is gone before the first console line
  const std::vector<std::string> a = virt(out, {"demo", "--seconds", "5"});
  std::vector<std::string> argv_s = {INKPANEL_COMMAND};
  argv_s.insert(argv_s.end(), a.begin(), a.end());
  std::vector<char *> argv;
  for (auto &x : argv_s) argv.push_back(x.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, (d / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // SIGPIPE as a shell leaves it, whatever this process does with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  ASSERT_EQ(spawned, 0);
  EXPECT_EQ(support::wait_status(pid, std::chrono::seconds(120)), 141) << slurp(d / "stderr.txt");
  ASSERT_TRUE(fs::exists(out / "state.txt")) << "the virtual panel's files were not written";
  EXPECT_TRUE(panel::load_state_file((out / "state.txt").string()).asleep);
  EXPECT_TRUE(ends_in_deep_sleep(groups(wire::read_file((out / "events.txt").string()))));
}

// Paced for a person watching, a signal ends the pacing: the rest of the run
// (the refresh already started, power off, deep sleep) goes on in virtual
// time. Paced to the end, the full refresh alone would hold it 4 s more.
TEST(Signals, EndThePacedSleepsAndThePanelEndsAsleep) {
  const fs::path d = scratch(), out = d / "panel";
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(800, 600));
  const auto start = std::chrono::steady_clock::now();
  const Outcome r = run(d, virt(out, {"show", (d / "photo.jpg").string()}),
                        {"INKPANEL_VIRTUAL_PACE=2", "INKPANEL_VIRTUAL_SIGNAL=INT@300"});
  const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_GE(real_s, 0.6) << "paced until the signal: 300 ms of virtual time at 2";
  EXPECT_LT(real_s, 2.5) << "still paced after the signal";
  const wire::Recording rec = wire::read_file((out / "events.txt").string());
  EXPECT_TRUE(ends_in_deep_sleep(groups(rec)));
  EXPECT_GT(rec.events.back().t_us, 2'000'000u) << "the refresh ran to its end in virtual time";
}

// ---- other ends ----------------------------------------------------------

TEST(Ends, StuckBusyStayAwakeAndSleep) {
  const fs::path d = scratch(), out = d / "panel";
  // BUSY never falls: status 5, and the picture is not taken as shown.
  Outcome r = run(d, virt(out, {"clear"}), {"INKPANEL_VIRTUAL_BUSY_STUCK=1"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("BUSY"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out / "shown.cache"));
  EXPECT_TRUE(ends_in_deep_sleep(groups(wire::read_file((out / "events.txt").string()))));

  // --stay-awake: powered at the end; `sleep` then puts it down.
  r = run(d, virt(out, {"--stay-awake", "clear"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(ends_in_deep_sleep(groups(wire::read_file((out / "events.txt").string()))));
  EXPECT_NE(slurp(out / "warnings.txt").find("left powered"), std::string::npos);
  r = run(d, virt(out, {"sleep"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ends_in_deep_sleep(groups(wire::read_file((out / "events.txt").string()))));
}

// `sleep` ends as the other commands do: a power down that failed, or a
// signal, is reported with its status, and the virtual panel's folder holds
// this invocation's events (not still those of the update before it).
TEST(Ends, SleepReportsFailuresAndSignalsAndRecordsItsEvents) {
  const fs::path d = scratch();
  struct Case {
    const char *name;
    const char *setting;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"BUSY stuck", "INKPANEL_VIRTUAL_BUSY_STUCK=1", 5, "did not power down"},
      {"SIGTERM", "INKPANEL_VIRTUAL_SIGNAL=TERM@0", 143, "terminated"},
      {"SIGINT", "INKPANEL_VIRTUAL_SIGNAL=INT@0", 130, "interrupted"},
  };
  for (const Case &c : cases) {
    const fs::path out = d / c.name;
    Outcome r = run(d, virt(out, {"--stay-awake", "clear"}));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ASSERT_TRUE(has_sequence(groups(wire::read_file((out / "events.txt").string())), 0xC7)) << c.name;
    r = run(d, virt(out, {"sleep"}), {c.setting});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // The sleep's own events: no full refresh in them.
    EXPECT_FALSE(has_sequence(groups(wire::read_file((out / "events.txt").string())), 0xC7)) << c.name;
  }
}

// Started with standard streams closed (`>&- 2>&-`, as some daemons start
// their children), the command's own files must not take their numbers: the
// console lines would land in the lock file (on a Pi: on the SPI wire).
TEST(ClosedStreams, ConsoleLinesGoNowhereNotIntoThePanelsFiles) {
  const fs::path d = scratch();
  for (const std::vector<int> &closed : std::vector<std::vector<int>>{{2}, {1, 2}, {0, 1, 2}}) {
    const fs::path out = d / ("panel-" + std::to_string(closed.size()));
    std::vector<std::string> argv_s = virt(out, {"-v", "demo", "--seconds", "0"});
    argv_s.insert(argv_s.begin(), INKPANEL_COMMAND);
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : closed) posix_spawn_file_actions_addclose(&fa, fd);
    pid_t pid = -1;
    int st = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << closed.size() << " closed: status " << st;
    const std::string lock = slurp(out / "lock");
    EXPECT_EQ(lock.find("Busy"), std::string::npos) << closed.size() << " closed, lock file:\n" << lock;
    EXPECT_EQ(lock.find("inkpanel:"), std::string::npos) << closed.size() << " closed, lock file:\n" << lock;
    // The panel's folder still works for the next invocation.
    const Outcome next = run(d, virt(out, {"-v", "text", "--partial", "hi"}));
    EXPECT_EQ(next.status, 0) << next.err;
  }
}

// Output that could not be written is a failure (status 1, said on stderr),
// not a success with the report, the help or the console lines lost.
TEST(ClosedStreams, AFullStdoutIsAFailure) {
  const fs::path d = scratch();
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::vector<std::string>> cases = {
      {"info"}, {"--help"}, {"--version"}, {"show", "--help"}, virt(d / "panel", {"demo", "--seconds", "0"})};
  for (const std::vector<std::string> &args : cases) {
    const fs::path err = d / "stderr.txt";
    const int status =
        support::wait_status(support::spawn_program(INKPANEL_COMMAND, args, {}, "/dev/full", err));
    const std::string text = slurp(err);
    EXPECT_EQ(status, 1) << args[0] << ": " << text;
    EXPECT_NE(text.find("inkpanel: cannot write standard output"), std::string::npos)
        << args[0] << ": " << text;
  }
}

// A text or picture name that starts with '-' is taken for an option; the
// parser alone said only "TEXT is required", though a text was given.
TEST(Conventions, AWordStartingWithADashTakenForAnOptionIsNamed) {
  const fs::path d = scratch(), out = d / "panel";
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"text", "-x"},
       "TEXT is required: '-x' was taken for an option; give -- before a word that "
       "starts with '-' (inkpanel text -- '-x')"},
      {{"text", "-foo bar"}, "(inkpanel text -- '-foo bar')"},
      {{"show", "-x"}, "IMAGE is required: '-x' was taken for an option"},
  };
  for (const auto &c : cases) {
    const Outcome r = run(d, virt(out, c.args));
    EXPECT_EQ(r.status, 2) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[1] << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.args[1];
  }
  // An unknown option before the verb is no text of it.
  const Outcome before = run(d, {"-x", "text"});
  EXPECT_EQ(before.status, 2) << before.err;
  EXPECT_EQ(before.err.find("was taken"), std::string::npos) << before.err;
  // As the message says.
  EXPECT_EQ(run(d, virt(out, {"text", "--", "-x"})).status, 0);
}

TEST(Help, EveryLevelHasHelpWithTheExitStatuses) {
  const fs::path d = scratch();
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"--help"},
                                                                             {"show", "--help"},
                                                                             {"text", "--help"},
                                                                             {"clear", "--help"},
                                                                             {"sleep", "--help"},
                                                                             {"demo", "--help"},
                                                                             {"info", "--help"}}) {
    const Outcome r = run(d, args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args[0];
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << args[0];
    EXPECT_NE(r.out.find("6    locked"), std::string::npos) << args[0];
    // Once: a subcommand inherits the command's footer with the table in it.
    EXPECT_EQ(r.out.find("Exit status:"), r.out.rfind("Exit status:")) << args[0] << "\n" << r.out;
  }
  // Where the picture is kept, in the order the cache takes the folders.
  const std::string top = run(d, {"--help"}).out;
  EXPECT_LT(top.find("/run/inkpanel"), top.find("$XDG_RUNTIME_DIR")) << top;
  const Outcome none = run(d, {});
  EXPECT_EQ(none.status, 2);
}

// What command-line users expect of any tool: --version, a usage line without
// the hidden positional, the parser's own errors under the command's name.
TEST(Conventions, VersionUsageLineAndParserErrors) {
  const fs::path d = scratch();
  const Outcome v = run(d, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("inkpanel ") + INKPANEL_VERSION + "\n");
  const Outcome help = run(d, {"--help"});
  EXPECT_NE(help.out.find("Usage: inkpanel [OPTIONS] SUBCOMMAND\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("[]"), std::string::npos) << help.out;
  const Outcome info = run(d, virt(d / "panel", {"info"}));
  EXPECT_NE(info.out.find(std::string("library: inkpanel ") + INKPANEL_VERSION + "\n"), std::string::npos)
      << info.out;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--sparkle", "clear"}, {"show"}, {"show", "x.png", "--fit", "zoom"}, {"--wait"}}) {
    const Outcome r = run(d, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err.rfind("inkpanel: ", 0), 0u) << r.err;
  }
}

// `show -` reads the picture from standard input, a redirected file or a
// pipe, and shows what `show FILE` shows; what is no picture is refused.
TEST(Show, DashReadsThePictureFromStandardInput) {
  const fs::path d = scratch();
  const std::string photo = (d / "photo.jpg").string();
  pics::write_jpeg(photo, pics::photo(640, 480));
  ASSERT_EQ(run(d, virt(d / "file", {"show", photo})).status, 0);
  const auto expected = last_png(d / "file");
  struct Feed {
    const char *how;
    const char *shell;  // $0 is the command, $IN the input
  };
  for (const Feed &f : {Feed{"redirected", "exec \"$0\" \"$@\" < \"$IN\""},
                        Feed{"pipe", "cat \"$IN\" | exec \"$0\" \"$@\""}}) {
    const fs::path out = d / f.how;
    std::vector<std::string> args = {"-c", f.shell, INKPANEL_COMMAND};
    for (const std::string &a : virt(out, {"show", "-"})) args.push_back(a);
    const Outcome r = finish(spawn_program("/bin/sh", d, args, {"IN=" + photo}));
    ASSERT_EQ(r.status, 0) << f.how << ": " << r.err;
    EXPECT_TRUE(last_png(out).pixels == expected.pixels) << f.how;
  }
  pics::write_bytes((d / "notes.txt").string(), {'h', 'i', '\n'});
  for (const std::string &in : {std::string("/dev/null"), (d / "notes.txt").string()}) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < \"$IN\"", INKPANEL_COMMAND};
    for (const std::string &a : virt(d / "bad", {"show", "-"})) args.push_back(a);
    const Outcome r = finish(spawn_program("/bin/sh", d, args, {"IN=" + in}));
    EXPECT_EQ(r.status, 3) << in;
    EXPECT_EQ(r.err.rfind("inkpanel: standard input: ", 0), 0u) << in << ": " << r.err;
    EXPECT_FALSE(fs::exists(d / "bad" / "last.png")) << in;
  }
}

TEST(Demo, StagesAndClockOnTheVirtualPanel) {
  const fs::path d = scratch(), out = d / "panel";
  const Outcome r = run(d, virt(out, {"demo", "--seconds", "3"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("------------Clear full screen-----------------\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("--------------Show Progress-------------\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("--------------show time------------\r\n"), std::string::npos);
  const auto g = groups(wire::read_file((out / "events.txt").string()));
  EXPECT_TRUE(ends_in_deep_sleep(g));
  // Stages 1 to 7 make 2 full and 7 partial refreshes; the clock at least 3 more.
  int partial = 0;
  for (const auto &x : g) partial += x.cmd == 0x22 && x.data == std::vector<std::uint8_t>{0x04};
  EXPECT_GE(partial, 10);
  EXPECT_FALSE(fs::exists(out / "shown.cache")) << "after the demo the picture is not known";
}

// Ctrl-C while the stages run: the stage under way finishes (its refresh
// cannot be cut short), the rest are not run, and the panel goes to sleep.
// All seven stages take over 40 s of the panel's time.
TEST(Demo, ASignalStopsTheStagesAfterTheOneUnderWay) {
  const fs::path d = scratch(), out = d / "panel";
  // At 12 s of virtual time the second stage (the full picture) is running.
  const Outcome r = run(d, virt(out, {"demo", "--seconds", "5"}), {"INKPANEL_VIRTUAL_SIGNAL=INT@12000"});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.out.find("------------Show full pic-----------------\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("--------------Clear part screen------------\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("--------------show time------------\r\n"), std::string::npos) << r.out;
  const wire::Recording rec = wire::read_file((out / "events.txt").string());
  EXPECT_TRUE(ends_in_deep_sleep(groups(rec)));
  EXPECT_LT(rec.events.back().t_us, 20'000'000u) << "the stages ran on after the signal";
}

// A demo told to run for ever ends soon after SIGTERM, asleep, and leaves a
// folder bounded in files and bytes whatever the time it ran.
TEST(Demo, AnEndlessRunStopsSoonAfterSigtermWithinItsBounds) {
  const fs::path d = scratch(), out = d / "panel";
  const Spawned s = spawn(d, virt(out, {"demo", "--seconds", "1e9"}));
  ASSERT_GT(s.pid, 0);
  // Until the run is well past the bounds: more frames than files are kept.
  for (int i = 0; i < 600 && !fs::exists(out / "frame-300-partial.png"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(out / "frame-300-partial.png"));
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(s.pid, SIGTERM), 0);
  const Outcome r = finish(s);
  const double stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_EQ(r.status, 143) << r.err;
  // About 0.6 s (release) to 0.9 s (sanitizers) here; a wide margin against a busy machine.
  EXPECT_LT(stop_s, 10.0) << "the run took " << stop_s << " s to stop";
  RecordProperty("stop_after_sigterm_s", std::to_string(stop_s));

  std::size_t files = 0, frames = 0;
  std::uintmax_t bytes = 0;
  for (const auto &e : fs::directory_iterator(out)) {
    ++files;
    frames += e.path().filename().string().rfind("frame-", 0) == 0;
    bytes += e.file_size();
  }
  EXPECT_EQ(frames, 2 * panel::kFrameFilesEachEnd);
  EXPECT_LE(files, frames + 12);
  EXPECT_LT(bytes, std::uintmax_t{96} << 20) << "the folder holds " << bytes << " bytes";
  EXPECT_TRUE(fs::exists(out / "state.txt"));
  EXPECT_NE(slurp(out / "events.txt").find("further event(s) not kept"), std::string::npos);
  EXPECT_NE(slurp(out / "trace.vcd").find("further event(s) not kept"), std::string::npos);
  // The model saw the whole run: the panel was put to sleep at its end.
  const panel::LastingState st = panel::load_state_file((out / "state.txt").string());
  EXPECT_TRUE(st.asleep);
}

// Paced to real time, the run sleeps; a signal cuts the sleep short and the
// rest of the run (the refresh under way, deep sleep) goes at virtual speed.
TEST(Demo, APacedRunStopsSoonAfterSigterm) {
  const fs::path d = scratch(), out = d / "panel";
  // Each virtual second takes 100 real ones: the demo's first pauses alone last minutes.
  const Spawned s = spawn(d, virt(out, {"demo", "--seconds", "1e9"}), {"INKPANEL_VIRTUAL_PACE=100"});
  ASSERT_GT(s.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(s.pid, SIGTERM), 0);
  int st = 0;
  pid_t done = 0;
  while ((done = waitpid(s.pid, &st, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - signalled < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  if (done == 0) {
    kill(s.pid, SIGKILL);
    waitpid(s.pid, &st, 0);
    FAIL() << "still running " << stop_s << " s after SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 143) << slurp(s.err);
  EXPECT_LT(stop_s, 10.0);
  RecordProperty("paced_stop_after_sigterm_s", std::to_string(stop_s));
  EXPECT_TRUE(ends_in_deep_sleep(groups(wire::read_file((out / "events.txt").string()))));
}

// ---- the folder ---------------------------------------------------------

// The command as a user who is not root, so a folder without write permission
// is one: as root the test runs it as nobody in a folder nobody owns.
std::vector<std::string> as_user(const fs::path &owned, std::vector<std::string> args) {
  if (geteuid() != 0) return args;
  if (chown(owned.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << owned;
  std::vector<std::string> a = {"--reuid=65534", "--regid=65534", "--clear-groups", INKPANEL_COMMAND};
  a.insert(a.end(), args.begin(), args.end());
  return a;
}
Outcome run_as_user(const fs::path &d, const fs::path &owned, const std::vector<std::string> &args) {
  const std::vector<std::string> a = as_user(owned, args);
  return finish(geteuid() == 0 ? spawn_program("/usr/bin/setpriv", d, a, {}) : spawn(d, a));
}

// A folder nobody can reach: as root, one of its own in /tmp, since the
// build tree may lie below a folder only its owner can enter (a clone in a
// mktemp -d folder, mode 0700).
struct ReachableFolder {
  fs::path path;
  ReachableFolder() {
    if (geteuid() != 0) {
      path = scratch();
      return;
    }
    std::string name = "/tmp/inkpanel-folder-test-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path = name;
  }
  ~ReachableFolder() {
    if (geteuid() != 0) return;
    std::error_code ec;
    fs::remove_all(path, ec);  // a test folder: what is left is only untidy
  }
  ReachableFolder(const ReachableFolder &) = delete;
  ReachableFolder &operator=(const ReachableFolder &) = delete;
};

// A folder that cannot take the outputs is said before anything reaches the
// panel (status 4), and what the folder held stays as it was.
TEST(Folder, OneThatCannotBeWrittenIsSaidBeforeTheUpdate) {
  const ReachableFolder folder;
  const fs::path d = folder.path, out = d / "panel";
  fs::permissions(d, fs::perms::all);  // reachable for nobody
  fs::create_directories(out);
  Outcome r = run_as_user(d, out, virt(out, {"text", "Before"}));
  ASSERT_EQ(r.status, 0) << r.err;
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const auto before = snapshot(out);
  r = run_as_user(d, out, virt(out, {"text", "After"}));
  fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("cannot use " + out.string() +
                       " for the virtual panel: cannot write in it: Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "") << "no console line: the driver never ran";
  EXPECT_EQ(snapshot(out), before);
}

TEST(Folder, ADanglingSymbolicLinkIsNamedAsOne) {
  const fs::path d = scratch(), link = d / "panel";
  fs::create_symlink(d / "gone" / "panel", link);
  // A link is refused as one (someone else may have made it) ...
  const Outcome refused = run(d, virt(link, {"clear"}));
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_NE(
      refused.err.find("cannot use " + link.string() + " for the virtual panel: it is a symbolic link (to " +
                       (d / "gone" / "panel").string() + ")"),
      std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--trust-out"), std::string::npos) << refused.err;
  // ... and one the user means (--trust-out) that leads nowhere is named as such.
  const Outcome r = run(d, {"--backend", "virtual", "--out", link.string(), "--trust-out", "clear"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("cannot use " + link.string() + " for the virtual panel: it is a symbolic link to " +
                       (d / "gone" / "panel").string() + ", which does not exist"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("File exists"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d / "gone"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));

  const fs::path loop = d / "loop";
  fs::create_symlink(loop, loop);
  const Outcome l = run(d, {"--backend", "virtual", "--out", loop.string(), "--trust-out", "clear"});
  EXPECT_EQ(l.status, 4) << l.err;
  EXPECT_NE(l.err.find("it is a symbolic link that cannot be followed: Too many levels of symbolic links"),
            std::string::npos)
      << l.err;
}

// The panel's lasting state is written before the optional outputs: when one
// of those cannot be written (here trace.vcd is a folder that cannot be
// removed; a full disk fails the same way), the run fails, but the next one
// continues from the picture the panel shows.
TEST(Folder, TheStateIsWrittenBeforeTheOutputsThatCanFail) {
  const fs::path d = scratch(), out = d / "panel";
  fs::create_directories(out / "trace.vcd");
  std::ofstream(out / "trace.vcd" / "keep") << "x";
  const Outcome r = run(d, virt(out, {"text", "Hello"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("trace.vcd"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(out / "state.txt"));
  const panel::LastingState st = panel::load_state_file((out / "state.txt").string());
  EXPECT_TRUE(st.asleep);
  int black = 0;
  for (int line = 0; line < panel::kVisibleLines; ++line)
    for (int x = 0; x < panel::kVisibleWidth; ++x) black += !st.shown.white(x, line);
  EXPECT_GT(black, 50) << "the state holds the text the panel shows";
}

TEST(DefaultBackend, WithoutAnSpiNodeTheVirtualPanelIsUsedWithANote) {
  const fs::path d = scratch();
  const Outcome r =
      run(d, {"--out", (d / "panel").string(), "clear"}, {"INKPANEL_SPIDEV=" + (d / "no-spidev").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("virtual panel"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(fs::exists(d / "panel" / "last.png"));
}

// ---- the kernel back end over the simulated kernel ------------------------

std::vector<std::string> linux_sim(const fs::path &d, const std::string &name,
                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {
      "LD_PRELOAD=" INKPANEL_SIM_PRELOAD, "INKPANEL_LINUXSIM_SPIDEVS=/dev/spidev0.0",
      "INKPANEL_LINUXSIM_OUT=" + (d / name).string(), "XDG_RUNTIME_DIR=" + (d / "runtime").string()};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

TEST(Linux, PartialAcrossInvocationsRestoresThePanelFromTheRuntimeCache) {
  const fs::path d = scratch();
  fs::create_directories(d / "runtime");
  pics::write_jpeg((d / "photo.jpg").string(), pics::photo(800, 600));
  // The default back end: the SPI node exists.
  Outcome r = run(d, {"show", (d / "photo.jpg").string()}, linux_sim(d, "first"));
  ASSERT_EQ(r.status, 0) << r.err;
  if (!fs::exists("/run/inkpanel")) {  // the system's folder comes first where it exists
    EXPECT_TRUE(fs::exists(d / "runtime" / "inkpanel" / "spidev0.0.shown"));
  }
  const auto photo = last_png(d / "first");

  // A new process and a panel that kept its picture but not its RAM: the
  // cache in the runtime folder is all the second invocation knows.
  r = run(d, {"text", "--partial", "--at", "0,100", "Hello"}, linux_sim(d, "second"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto g = groups(wire::read_file((d / "second" / "events.txt").string()));
  EXPECT_FALSE(has_sequence(g, 0xC7));
  EXPECT_TRUE(ends_in_deep_sleep(g));
  const auto both = last_png(d / "second");
  int changed_outside = 0, changed_inside = 0;
  for (int y = 0; y < 122; ++y)
    for (int x = 0; x < 250; ++x) {
      const bool changed = (both.at(x, y) < 128) != (photo.at(x, y) < 128);
      (y >= 100 && x < 40 ? changed_inside : changed_outside) += changed;
    }
  // The rest of the panel the second run's RAM restore put back is the photo.
  EXPECT_EQ(changed_outside, 0);
  EXPECT_GT(changed_inside, 20);
}

TEST(Linux, SignalDuringAFullRefreshEndsAsleep) {
  const fs::path d = scratch();
  fs::create_directories(d / "runtime");
  const std::pair<const char *, int> cases[] = {{"INT", 130}, {"TERM", 143}};
  for (const auto &[sig, status] : cases) {
    // 1 s of virtual time: the full refresh of the clear runs.
    const Outcome r =
        run(d, {"clear"}, linux_sim(d, sig, {std::string("INKPANEL_LINUXSIM_SIGNAL=") + sig + ":1"}));
    EXPECT_EQ(r.status, status) << sig << ": " << r.err;
    const wire::Recording rec = wire::read_file((d / sig / "events.txt").string());
    EXPECT_TRUE(ends_in_deep_sleep(groups(rec))) << sig;
    EXPECT_TRUE(panel::replay(rec).asleep()) << sig;
  }
}

TEST(Linux, DeviceProblemsEndWithStatus4AndInfoSaysWhatToDo) {
  const fs::path d = scratch();
  fs::create_directories(d / "runtime");
  struct Case {
    const char *name;
    std::string setting;
    const char *message;
  };
  const Case cases[] = {
      {"node denied", "INKPANEL_LINUXSIM_DENY=/dev/spidev0.0", "spi"},
      {"line in use", "INKPANEL_LINUXSIM_CLAIMED=24=spi0 CS0", "spi0 CS0"},
      // Any program that may open the chip names its request: another user's
      // escape sequences must not reach this user's terminal.
      {"line in use, consumer with escapes", "INKPANEL_LINUXSIM_CLAIMED=24=x\x1b]0;owned\x07\x1b[2J",
       "x\\x1b]0;owned\\x07\\x1b[2J"},
  };
  for (const Case &c : cases) {
    const Outcome r = run(d, {"clear"}, linux_sim(d, "panel", {c.setting}));
    EXPECT_EQ(r.status, 4) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    const Outcome info = run(d, {"info"}, linux_sim(d, "panel", {c.setting}));
    EXPECT_EQ(info.status, 4) << c.name << ": " << info.out;
    EXPECT_NE(info.out.find("problem:"), std::string::npos) << c.name << ": " << info.out;
    EXPECT_NE(info.out.find("to do:"), std::string::npos) << c.name << ": " << info.out;
    EXPECT_NE(info.out.find(c.message), std::string::npos) << c.name << ": " << info.out;
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos) << c.name << ": " << info.out;
  }
  const Outcome ok = run(d, {"info"}, linux_sim(d, "panel"));
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("back end: linux"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("BUSY: line 24"), std::string::npos) << ok.out;
}

// `info` gives a clock and a transfer size only for an SPI node that is
// there, whichever back end it would use.
TEST(Info, SpiClockAndBufferAreThoseOfANodeThatIsThere) {
  const fs::path d = scratch();
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *line;
  };
  const Case cases[] = {
      {"virtual, no such node", virt(d / "v1", {"--spi", "/dev/spidev7.0", "info"}),
       "SPI node: /dev/spidev7.0 (not present)\n"},
      {"virtual, node there", virt(d / "v2", {"info"}),
       "SPI node: /dev/spidev0.0, clock 4000000 Hz, up to 4096 bytes a transfer\n"},
      {"linux, node there",
       {"info"},
       "SPI node: /dev/spidev0.0, clock 4000000 Hz, up to 4096 bytes a transfer\n"},
  };
  for (const Case &c : cases) {
    const Outcome r = run(d, c.args, linux_sim(d, "panel"));
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << ": " << r.out;
    EXPECT_EQ(r.out.find("SPI node:"), r.out.rfind("SPI node:")) << c.name << ": " << r.out;
  }
}

// What the kernel back end finds missing or denied reaches the user with its
// hint (the lock, taken before the back end opens, used to hide it), and a
// machine with the panel's lines but no SPI node (a Pi with SPI off), or a
// node or lines named by the user, is not mistaken for one without a panel.
TEST(Linux, OpenProblemsKeepTheirHintsAndSpiOffOnAPiIsStatus4) {
  const fs::path d = scratch();
  fs::create_directories(d / "runtime");
  struct Case {
    const char *name;
    std::vector<std::string> settings;
    std::vector<std::string> args;
    int status;
    std::string err;   // in the command's stderr
    const char *info;  // in info's output
  };
  const std::string out = (d / "virtual").string();
  const Case cases[] = {
      {"SPI off on a Pi",
       {"INKPANEL_LINUXSIM_SPIDEVS=none"},
       {"text", "hello"},
       4,
       "no SPI node /dev/spidev0.0 (No such file or directory): enable SPI",
       "back end: linux (a GPIO chip names the panel's lines, but there is no SPI node /dev/spidev0.0)"},
      {"--backend linux, no SPI node",
       {"INKPANEL_LINUXSIM_SPIDEVS=none"},
       {"--backend", "linux", "clear"},
       4,
       "no SPI node /dev/spidev0.0 (No such file or directory): enable SPI",
       "problem: /dev/spidev0.0 does not exist"},
      {"--backend linux, node denied",
       {"INKPANEL_LINUXSIM_DENY=/dev/spidev0.0"},
       {"--backend", "linux", "clear"},
       4,
       "no permission to open /dev/spidev0.0: add yourself to group spi",
       "problem: no access to /dev/spidev0.0"},
      {"the panel's chip denied",
       {"INKPANEL_LINUXSIM_DENY=/dev/gpiochip0"},
       {"clear"},
       4,
       "no permission to open /dev/gpiochip0 (the only chip that may have lines named GPIO17, GPIO25, "
       "GPIO24): "
       "add yourself to group gpio",
       "problem: no permission to open /dev/gpiochip0, so the chip with the panel's lines cannot be found\n"
       "    to do: add yourself to group gpio"},
      {"every chip denied",
       {"INKPANEL_LINUXSIM_DENY=/dev/gpiochip0,/dev/gpiochip1"},
       {"clear"},
       4,
       "no permission to open /dev/gpiochip0, /dev/gpiochip1 (one of them may have lines named",
       "problem: no permission to open /dev/gpiochip0, /dev/gpiochip1, so the chip"},
      {"no panel's chip, no SPI node",
       {"INKPANEL_LINUXSIM_SPIDEVS=none", "INKPANEL_LINUXSIM_BOARD=x86"},
       {"--out", out, "clear"},
       0,
       "inkpanel: there is no SPI node /dev/spidev0.0: showing on the virtual panel in " + out +
           "/ (last.png); --backend to choose\n",
       "back end: virtual (there is no SPI node /dev/spidev0.0)"},
      // Named by the caller, a node or lines that are not there are the
      // failure to report, even where the machine has no panel's chip.
      {"--spi naming a missing node",
       {"INKPANEL_LINUXSIM_SPIDEVS=none", "INKPANEL_LINUXSIM_BOARD=x86"},
       {"--out", out, "--spi", "/dev/spidev9.9", "clear"},
       4,
       "inkpanel: no SPI node /dev/spidev9.9 (No such file or directory): enable SPI",
       "back end: linux (the panel's SPI node, GPIO chip or lines were given)\n"},
      {"--pins on a machine without the panel's chip",
       {"INKPANEL_LINUXSIM_SPIDEVS=none", "INKPANEL_LINUXSIM_BOARD=x86"},
       {"--out", out, "--pins", "5,6,13", "clear"},
       4,
       "inkpanel: no SPI node /dev/spidev0.0 (No such file or directory): enable SPI",
       "    to do: enable SPI (dtparam=spi=on in /boot/firmware/config.txt, or raspi-config: Interface "
       "Options, SPI), reboot, or give the node with --spi\n"},
  };
  // The case's settings replace linux_sim's own of the same name.
  auto env_of = [&](const Case &c) {
    std::vector<std::string> env = linux_sim(d, "panel");
    for (const std::string &setting : c.settings) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      env.erase(
          std::remove_if(env.begin(), env.end(), [&](const std::string &e) { return e.rfind(name, 0) == 0; }),
          env.end());
      env.push_back(setting);
    }
    return env;
  };
  for (const Case &c : cases) {
    const Outcome r = run(d, c.args, env_of(c));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("to lock the panel"), std::string::npos) << c.name << ": " << r.err;
    std::vector<std::string> info_args(c.args.begin(), c.args.end() - (c.args.back() == "hello" ? 2 : 1));
    info_args.emplace_back("info");
    const Outcome info = run(d, info_args, env_of(c));
    EXPECT_EQ(info.status, c.status) << c.name << ": " << info.out;
    EXPECT_NE(info.out.find(c.info), std::string::npos) << c.name << ": " << info.out;
  }
}

}  // namespace
