// What the virtual panel leaves behind: PNG pictures in landscape, the
// contact sheet, the VCD trace (decoded back into bytes), the command log,
// the event file round trip, live sessions and the command-line front end.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/wait.h>

#include "EPD_drive.h"
#include "sim/panel/outputs.h"
#include "sim/panel/panel.h"
#include "tests/panel/recpanel.h"
#include "sim/panel/render.h"
#include "sim/panel/live_panel.h"
#include "tests/panel/stream.h"
#include "sim/panel/trace.h"

namespace fs = std::filesystem;
namespace panel = inkpanel::panel;
namespace recboard = inkpanel::recboard;
namespace recpanel = inkpanel::recpanel;
namespace wire = inkpanel::wire;

namespace {

// Empties the directory before handing it back, so a file left by an earlier run cannot satisfy an
// exists() check. Calling it twice with one name wipes what the first call's user wrote, so every
// test passes a name of its own.
fs::path scratch(const std::string &name) {
  fs::path p = fs::path(INKPANEL_TEST_SCRATCH) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A PNG read with libpng's simple API, as 8-bit grey.
struct Grey {
  // px is row-major with no padding between rows, which is what at() relies on: pixel (x, y) sits
  // at y * width + x.
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0;
  std::vector<png_byte> px;
  int at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

// Decodes the file twice over: libpng gives the pixels, expanded to 8 bits, and the raw header
// gives the stored bit depth that this expansion hides. The checks are EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Grey load_grey(const fs::path &path) {
  Grey g;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << path;
  // The format must be chosen between the begin and finish calls: PNG_IMAGE_SIZE computes the
  // buffer size from it, and the finish call converts to it.
  img.format = PNG_FORMAT_GRAY;
  g.width = img.width;
  g.height = img.height;
  g.px.resize(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr)) << path;
  // Bit depth from the IHDR chunk: bytes 24 of the file.
  std::ifstream f(path, std::ios::binary);
  // 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width and 4 of height make 24, so
  // the depth is at index 24. The array starts zeroed, so a file too short to reach it reports
  // depth 0.
  char head[25] = {};
  f.read(head, sizeof head);
  g.bit_depth = static_cast<unsigned char>(head[24]);
  return g;
}

// A picture with one black pixel at panel (x, line).
panel::Picture one_black(int x, int line) {
  panel::Picture p = panel::Picture::all_white();
  p.set(x, line, false);
  return p;
}

// ---- pictures --------------------------------------------------------------

struct Corner {
  // The two pairs are tied by col = 249 - line and row = x.
  int x, line;   // panel
  int col, row;  // landscape PNG
};

TEST(Png, LandscapeOneBitWithLine249AtTheLeftAndX0AtTheTop) {
  const Corner corners[] = {
      {0, 249, 0, 0}, {121, 249, 0, 121}, {0, 0, 249, 0}, {121, 0, 249, 121}, {8, 163, 86, 8}};
  fs::path dir = scratch("png");
  for (const auto &c : corners) {
    for (int scale : {1, 3}) {
      fs::path file = dir / ("corner.png");
      panel::write_png(file.string(), one_black(c.x, c.line), scale);
      Grey g = load_grey(file);
      ASSERT_EQ(g.width, 250u * scale);
      ASSERT_EQ(g.height, 122u * scale);
      EXPECT_EQ(g.bit_depth, 1);
      int black = 0;
      for (auto v : g.px) black += v == 0;
      // At scale 3 the one pixel must become 9 black ones. The count rules out stray black
      // elsewhere, and the two checks below pin the opposite corners of the block.
      EXPECT_EQ(black, scale * scale);
      EXPECT_EQ(g.at(c.col * scale, c.row * scale), 0) << "panel X " << c.x << " line " << c.line;
      EXPECT_EQ(g.at(c.col * scale + scale - 1, c.row * scale + scale - 1), 0);
    }
  }
}

TEST(Png, ReadBackIsExactAndRejectsWrongFiles) {
  panel::Picture p;
  for (int line = 0; line < 250; ++line)
    for (int x = 0; x < 16; ++x) p.bytes[line][x] = static_cast<std::uint8_t>(line * 31 + x * 7);
  fs::path dir = scratch("pngread");
  panel::write_png((dir / "p.png").string(), p);
  // The picture stores 128 bits a line but the PNG holds 122 of them, so the six lowest bits of
  // byte 15 do not come back. The comparison holds because Picture equality ignores those bits.
  EXPECT_EQ(panel::read_png((dir / "p.png").string()), p);
  panel::write_png((dir / "big.png").string(), p, 2);
  // Scale 2 makes a 500 x 244 picture, a valid PNG of the wrong size.
  EXPECT_THROW(panel::read_png((dir / "big.png").string()), std::runtime_error);
  EXPECT_THROW(panel::read_png((dir / "missing.png").string()), std::runtime_error);
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // read_png opens it.
  std::ofstream((dir / "text.png").string()) << "not a picture";
  EXPECT_THROW(panel::read_png((dir / "text.png").string()), std::runtime_error);
}

TEST(Png, PicturesCompareOnlyThePixelsOnThePanel) {
  panel::Picture a = panel::Picture::all_white(), b = a;
  // 122 pixels fill 15 bytes and the top two bits of the sixteenth. 0xC0 keeps pixels 120 and 121
  // white, while 0x15 alters bits under them.
  b.bytes[10][15] = 0xC0 | 0x15;  // bits below pixel 121 are not on the panel
  EXPECT_EQ(a, b);
  // 0x80 leaves pixel 120 white and clears bit 6, which is pixel 121, the last one on the panel.
  b.bytes[10][15] = 0x80;  // pixel 121 black
  EXPECT_EQ(count_differences(a, b), 1);
}

TEST(Png, DiffMarksTheDifferingPixels) {
  fs::path dir = scratch("diff");
  panel::write_diff_png((dir / "d.png").string(), one_black(5, 200), one_black(6, 200));
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / "d.png").c_str()));
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  auto rgb = [&](int col, int row) {
    // Three bytes a pixel, 250 pixels a row: (49, 6) starts at (6 * 250 + 49) * 3 = 4647.
    const png_byte *p = &px[(static_cast<std::size_t>(row) * 250 + col) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(rgb(49, 6), (std::array<int, 3>{255, 0, 0})) << "black only in actual: red";
  EXPECT_EQ(rgb(49, 5), (std::array<int, 3>{0, 0, 255})) << "black only in expected: blue";
  EXPECT_EQ(rgb(0, 0)[0], rgb(0, 0)[1]) << "agreeing pixels stay grey";
}

TEST(ContactSheet, GridOfAllFramesInOrder) {
  std::vector<panel::Frame> frames(6);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].picture = one_black(static_cast<int>(i), 249);
  fs::path dir = scratch("sheet");
  panel::write_contact_sheet((dir / "c.png").string(), frames, 4);
  Grey g = load_grey(dir / "c.png");
  // 6 px gaps, a 9 px label strip above each 250 x 122 frame, 4 columns, 2 rows.
  ASSERT_EQ(g.width, 6u + 4 * 256);
  ASSERT_EQ(g.height, 6u + 2 * 137);
  for (int i = 0; i < 6; ++i) {
    // 256 is a frame's 250 columns plus a 6 px gap; 137 is the 9 px label, 122 rows and a gap.
    // Frame 5 is in column 1, row 1: x0 = 6 + 256 = 262, y0 = 6 + 137 + 9 = 152, so its black
    // pixel is at (262, 157).
    int x0 = 6 + (i % 4) * 256, y0 = 6 + (i / 4) * 137 + 9;
    EXPECT_EQ(g.at(x0, y0 + i), 0) << "frame " << i;
    // The white neighbour shows that the black belongs to the frame's single pixel and not to a
    // dark gap or border.
    EXPECT_EQ(g.at(x0 + 1, y0 + i), 255) << "frame " << i;
  }
}

// ---- a small run shared by the trace tests ------------------------------------

class Run : public ::testing::Test {
 protected:
  // Runs the real driver calls against the recording board, so attach() has to come before them.
  // gtest builds a new fixture for each test and runs this again, so a test may edit rec.header
  // without affecting the next one.
  void SetUp() override {
    recpanel::attach();
    recboard::board().spi_byte_us = 0;  // bytes at one instant: the trace must spread them
    EPD_init_Part();
    Dis_showtime(12, 34, 56);
    rec = recpanel::recording();
    p = std::make_unique<panel::Panel>(recpanel::finished());
  }
  wire::Recording rec;
  std::unique_ptr<panel::Panel> p;
};

// Decodes a VCD written by write_vcd: SPI bytes (MOSI sampled on SCK rising
// edges, MSB first) with the DC level at their first edge, and BUSY edges.
struct Decoded {
  // bytes and byte_start_ns run in parallel, one entry a byte, while sck_rise_ns has eight. busy
  // holds the time of a change and the level after it. timescale is the first word after the
  // keyword, so a unit written as a separate word is not in it.
  std::vector<recboard::WireByte> bytes;
  std::vector<std::uint64_t> byte_start_ns;
  std::vector<std::uint64_t> sck_rise_ns;
  std::vector<std::pair<std::uint64_t, int>> busy;
  std::string timescale;
};

// Works line by line in two phases. Up to $enddefinitions it maps signal names to their
// identifiers; after that it tracks the current time and the level of every signal, and shifts in
// a bit at each rising SCK edge.
Decoded decode_vcd(std::istream &in) {
  Decoded d;
  std::map<char, int> level;
  std::map<std::string, char> id;
  std::string line;
  std::uint64_t t = 0;
  int bits = 0, value = 0, dc_at_start = 0;
  bool in_defs = true;
  while (std::getline(in, line)) {
    if (in_defs) {
      std::istringstream f(line);
      std::string w;
      f >> w;
      if (w == "$timescale") f >> d.timescale;
      if (w == "$var") {
        std::string type, size, ident, name;
        f >> type >> size >> ident >> name;
        // Keeps one character of the identifier, matching the value lines below, where the
        // identifier is read from position 1. Signals must therefore have one-character
        // identifiers.
        id[name] = ident[0];
      }
      if (w == "$enddefinitions") in_defs = false;
      continue;
    }
    // Drops keyword lines such as $dumpvars and $end. The initial values between them are still
    // read as ordinary value lines.
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      t = std::stoull(line.substr(1));
      continue;
    }
    int v = line[0] - '0';
    char c = line[1];
    // -1 means the signal has had no value yet. Its first value is then no edge, so a starting
    // level adds neither a clock pulse nor a BUSY change.
    int old = level.count(c) ? level[c] : -1;
    level[c] = v;
    if (c == id["SCK"] && old == 0 && v == 1) {
      if (bits == 0) {
        // DC and MOSI are read as they stand when the SCK line is reached, so changes at the same
        // timestamp count if they come earlier in the trace.
        dc_at_start = level[id["DC"]];
        d.byte_start_ns.push_back(t);
      }
      d.sck_rise_ns.push_back(t);
      // Shifting left puts the first bit on top: 0,0,1,0,1,1,0,0 ends as 0x2C. Both counters are
      // cleared after the eighth bit, so value stays within a byte.
      value = (value << 1) | level[id["MOSI"]];
      if (++bits == 8) {
        d.bytes.push_back({dc_at_start, static_cast<std::uint8_t>(value)});
        bits = value = 0;
      }
    }
    if (c == id["BUSY"] && old >= 0 && old != v) d.busy.push_back({t, v});
  }
  return d;
}

TEST_F(Run, VcdCarriesEveryByteMsbFirstAtTheSpiRate) {
  std::stringstream vcd;
  panel::write_vcd(vcd, rec, *p);
  Decoded d = decode_vcd(vcd);
  EXPECT_EQ(d.timescale, "1");
  EXPECT_EQ(d.bytes, recboard::wire_bytes(rec.events));
  ASSERT_GE(d.sck_rise_ns.size(), 2u);
  // 500 kHz: 2 us a bit, bytes back to back where the source gave them no time.
  EXPECT_EQ(d.sck_rise_ns[1] - d.sck_rise_ns[0], 2000u);
  // The board recorded the bytes at zero cost, many at the same microsecond. The writer has to
  // push them apart by at least 8 bits * 2000 ns = 16000 ns for the waveform to be readable.
  for (std::size_t i = 1; i < d.byte_start_ns.size(); ++i)
    ASSERT_GE(d.byte_start_ns[i] - d.byte_start_ns[i - 1], 16000u)
        << "byte " << i << " overlaps the one before";
  // BUSY: power-on, then the partial refresh, each up and down again.
  ASSERT_EQ(d.busy.size(), 4u);
  EXPECT_EQ(d.busy[0].second, 1);
  EXPECT_EQ(d.busy[1].second, 0);
  // Times are in nanoseconds: 80e6 is the 80 ms power-on and 300e6 the 300 ms partial refresh,
  // each allowed 1 ms of slack.
  EXPECT_NEAR(static_cast<double>(d.busy[1].first - d.busy[0].first), 80e6, 1e6);
  EXPECT_NEAR(static_cast<double>(d.busy[3].first - d.busy[2].first), 300e6, 1e6);
}

TEST_F(Run, VcdAtAnotherSpiRate) {
  // Changing the header alone must change the trace: 1 s / 4,000,000 = 250 ns a bit, with the same
  // bytes decoded.
  rec.header.spi_hz = 4'000'000;
  std::stringstream vcd;
  panel::write_vcd(vcd, rec, *p);
  Decoded d = decode_vcd(vcd);
  EXPECT_EQ(d.bytes, recboard::wire_bytes(rec.events));
  EXPECT_EQ(d.sck_rise_ns[1] - d.sck_rise_ns[0], 250u);
}

TEST_F(Run, LogHasOneLineInWordsPerCommandGroup) {
  std::stringstream log;
  panel::write_log(log, *p);
  const std::string text = log.str();
  // The numbers in the lines agree with each other: X window 1..2 is two bytes wide, Y 156..93 is
  // 64 lines, and 2 * 64 gives the 128 bytes of the RAM write.
  for (const char *expected :
       {"0x44 RAM X window 1..2", "0x45 RAM Y window 156..93", "0x4E RAM X pointer 1",
        "0x4F RAM Y pointer 156", "0x24 RAM write 128 bytes from X 1 line 156",
        "0x32 waveform table 29 bytes: partial", "0x11 data entry mode 01 (X+, Y-, X first)",
        "0x22 display update sequence 04 (partial refresh)",
        "0x20 master activation: partial refresh, BUSY for 300.0 ms",
        "refresh done: partial, waveform partial, frame 1", "RST low: reset",
        // The run never powers down: the only warning is about how it ends.
        "1 warning(s)", "WARNING left powered: the recording ends with the panel powered up"})
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
  // Groups: 6 registers, 2 window, 2 pointer, 0x32, 0x22 0x20 power-on, then
  // per write 4 window/pointer + 0x24, and 0x22 0x20 0xFF.
  int groups = 0;
  // rfind with position 0 is a starts-with test. Entries such as the reset and the finished
  // refresh do not begin with 0x and are left out, so the sum is 26.
  for (const auto &l : p->log()) groups += l.text.rfind("0x", 0) == 0;
  EXPECT_EQ(groups, 6 + 4 + 1 + 2 + 2 * 5 + 3);
}

TEST_F(Run, WriteOutputsLeavesEveryFile) {
  fs::path dir = scratch("outputs");
  panel::OutputOptions o;
  o.out_dir = dir.string();
  o.png_scale = 2;
  // A stale frame from an earlier, longer run must go.
  std::ofstream((dir / "frame-007-full.png").string()) << "old";
  std::string summary = panel::write_outputs(o, rec, *p);
  EXPECT_NE(summary.find("1 frame(s)"), std::string::npos) << summary;
  for (const char *f : {"events.txt", "frame-001-partial.png", "last.png", "contact.png", "trace.vcd",
                        "log.txt", "warnings.txt"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  EXPECT_FALSE(fs::exists(dir / "frame-007-full.png"));
  // No protocol warning; the run ends with the booster on, which warnings.txt says in one line.
  EXPECT_TRUE(p->warnings().empty());
  std::ifstream warnings((dir / "warnings.txt").string());
  std::vector<std::string> lines;
  for (std::string l; std::getline(warnings, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": left powered: "), std::string::npos) << lines[0];
  // One count: the summary line counts what warnings.txt lists, as log.txt does.
  EXPECT_NE(summary.find("1 frame(s), 1 warning(s);"), std::string::npos) << summary;
  EXPECT_EQ(load_grey(dir / "last.png").width, 500u);
  EXPECT_EQ(wire::read_file((dir / "events.txt").string()).events, rec.events);
}

// ---- event files -------------------------------------------------------------

TEST_F(Run, EventFileRoundTripReplaysToTheSamePanel) {
  // 1,953,125 Hz is exactly 512 ns a bit. It and the stuck flag are set to see that header values
  // come back from the file unchanged.
  rec.header.spi_hz = 1'953'125;
  rec.header.busy_stuck = true;
  std::stringstream file;
  wire::write_header(file, rec.header);
  for (const auto &e : rec.events) wire::write_event(file, e);
  wire::Recording back = wire::read(file);
  EXPECT_EQ(back.header.source, "recboard");
  EXPECT_EQ(back.header.spi_hz, 1'953'125u);
  EXPECT_TRUE(back.header.busy_stuck);
  EXPECT_EQ(back.events, rec.events);
  // The flag was set just for the round trip and does not describe this run, so it is cleared
  // before the events are replayed.
  back.header.busy_stuck = false;
  panel::Panel q = panel::replay(back);
  EXPECT_TRUE(q.warnings().empty()) << "the recorded BUSY samples agree with the model";
  ASSERT_EQ(q.frames().size(), p->frames().size());
  // Frame times must match to the microsecond, since the replay is driven by the recorded times.
  EXPECT_EQ(q.frames()[0].t_us, p->frames()[0].t_us);
  EXPECT_EQ(q.shown(), p->shown());
  EXPECT_EQ(q.log().size(), p->log().size());
}

struct BadFile {
  // text is the whole file; error need only occur somewhere in the exception's message.
  const char *text;
  const char *error;
};

TEST(EventFile, MalformedFilesAreRefusedNamingTheLine) {
  const BadFile cases[] = {
      {"", "empty event file"},
      {"# only a comment\n", "empty event file"},
      {"inkpanel-wire 2\n", "line 1: not an inkpanel event file"},
      {"hello\n", "line 1: not an inkpanel event file"},
      {"inkpanel-wire 1\n10 SPI 0x100\n", "line 2: SPI value above 0xFF"},
      {"inkpanel-wire 1\n10 FOO 1\n", "line 2: unknown event kind 'FOO'"},
      {"inkpanel-wire 1\n10 SPI 0x01\n5 SPI 0x02\n", "line 3: time runs backwards"},
      {"inkpanel-wire 1\nabc SPI 1\n", "line 2: bad time 'abc'"},
      {"inkpanel-wire 1\n-1 SPI 1\n", "line 2: bad time"},
      {"inkpanel-wire 1\n1 SPI\n", "line 2: expected '<time> <kind> <value>'"},
      {"inkpanel-wire 1\n1 DC x\n", "line 2: bad value 'x'"},
      {"inkpanel-wire 1\nspi_hz 0\n", "line 2: bad spi_hz"},
      {"inkpanel-wire 1\nsource\n", "line 2: source without a name"},
      {"inkpanel-wire 1\nbusy_stuck 2\n", "line 2: bad busy_stuck"},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.text);
    try {
      wire::read(in);
      // Reached when read() accepts the text. It records the failure and the loop goes on, so one
      // run reports every case that is wrongly accepted.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << "got: " << e.what();
    }
  }
  EXPECT_THROW(wire::read_file("/nonexistent/events.txt"), std::runtime_error);
}

TEST(EventFile, CommentsBlankLinesAndCrlfAreAccepted) {
  // With LF line splitting, each line keeps a trailing CR. It must not stick to the source name or
  // the last value, and the line holding nothing but a CR must count as blank. The version line
  // may follow a comment.
  std::istringstream in("# made by hand\r\ninkpanel-wire 1\r\n\r\nsource vboard\r\n5 DC 0\r\n6 SPI 0x2c\r\n");
  wire::Recording r = wire::read(in);
  EXPECT_EQ(r.header.source, "vboard");
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[1], (wire::Event{6, wire::Kind::Spi, 0x2C}));
}

// ---- live sessions -------------------------------------------------------------

// The byte-level steps of a busy wait and a command group, as a simulated
// back end reports them.
void send(panel::LivePanel &s, std::uint8_t cmd, std::initializer_list<std::uint8_t> data) {
  // DC is low for the command byte and high for its data, and it stays high on return. Callers use
  // that to send a long table: send() with an empty list, then plain spi() calls.
  s.dc(0);
  s.spi(cmd);
  s.dc(1);
  for (auto b : data) s.spi(b);
}
void wait_ready(panel::LivePanel &s) {
  // BUSY is checked before each step, so an 80 ms wait takes 8 steps. After 400 steps, 4 s of
  // simulated time, it returns even if BUSY is still high.
  for (int i = 0; i < 400 && s.busy(); ++i) s.delay_ms(10);
}

TEST(Session, LiveModelMatchesItsOwnRecordingAndWritesEverything) {
  fs::path dir = scratch("session");
  panel::LivePanelOptions o;
  o.out_dir = dir.string();
  o.source = "test";
  o.spi_hz = 1'000'000;
  panel::LivePanel s(o);
  s.rst(0);
  s.delay_ms(100);
  s.rst(1);
  s.delay_ms(100);
  send(s, 0x11, {0x01});
  send(s, 0x32, {});
  for (auto b : panel::kWaveformPartial) s.spi(b);
  send(s, 0x22, {0xC0});
  send(s, 0x20, {});
  EXPECT_EQ(s.busy(), 1);
  wait_ready(s);
  // Two 100 ms delays around the reset plus the 80 ms power-on. The total being exact shows that
  // dc() and spi() calls take no simulated time.
  EXPECT_EQ(s.now_us(), 200'000u + 80'000u);
  send(s, 0x44, {0x00, 0x00});
  send(s, 0x45, {0x05, 0x00, 0x05, 0x00});
  send(s, 0x4E, {0x00});
  send(s, 0x4F, {0x05, 0x00});
  send(s, 0x24, {0x0F});
  send(s, 0x22, {0x04});
  send(s, 0x20, {});
  send(s, 0xFF, {});
  // One microsecond short of the 300 ms refresh there must be no frame yet. The next microsecond
  // completes it, so a frame appears when the refresh ends and not when it is started.
  s.advance_us(299'999);
  EXPECT_TRUE(s.panel().frames().empty());
  s.advance_us(1);
  ASSERT_EQ(s.panel().frames().size(), 1u);
  EXPECT_EQ(s.panel().shown().bytes[5][0], 0x0F);
  std::string summary = s.finish();
  EXPECT_NE(summary.find(dir.string()), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "frame-001-partial.png"));
  wire::Recording r = wire::read_file((dir / "events.txt").string());
  EXPECT_EQ(r.header.source, "test");
  EXPECT_EQ(r.header.spi_hz, 1'000'000u);
  // Compares three views of one run: the live model, the recording in memory and the file. The
  // replay below has to reach the same picture from the file alone.
  EXPECT_EQ(r.events, s.recording().events);
  panel::Panel q = panel::replay(r);
  EXPECT_TRUE(q.warnings().empty());
  EXPECT_EQ(q.shown(), s.panel().shown());
  // The session goes on after finish, and finishes again.
  send(s, 0x24, {});
  EXPECT_NO_THROW(s.finish());
}

TEST(Session, StuckBusyReadsHighButTheControllerStillWorks) {
  panel::LivePanelOptions o;
  o.out_dir = scratch("session-stuck").string();
  o.busy_stuck = true;
  panel::LivePanel s(o);
  // BUSY already reads high before any command has been sent, so the level comes from the option
  // and not from a refresh.
  EXPECT_EQ(s.busy(), 1);
  send(s, 0x32, {});
  for (auto b : panel::kWaveformFull) s.spi(b);
  send(s, 0x22, {0xC7});
  send(s, 0x20, {});
  wait_ready(s);
  // The wait runs to its limit, 400 * 10 ms = 4,000,000 us. The full refresh still ends within
  // that time and gives its frame.
  EXPECT_EQ(s.now_us(), 4'000'000u);
  EXPECT_EQ(s.panel().frames().size(), 1u);
  s.finish();
  EXPECT_TRUE(wire::read_file(o.out_dir + "/events.txt").header.busy_stuck);
}

// ---- the command-line front end -----------------------------------------------

std::string read_text(const fs::path &path) {
  // A file that cannot be opened gives an empty string, not an exception.
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A run longer than the session keeps: the first and the most recent frame
// files stay, the ones between are removed as later ones are written; the
// event file and the trace hold the first kEventsKept events and say how
// many more there were; the model still sees every event.
TEST(Session, ALongRunKeepsItsFirstAndLastFramesAndEventsAndSaysWhatItLeftOut) {
  const fs::path dir = scratch("session-long");
  panel::LivePanelOptions o;
  o.out_dir = dir.string();
  panel::LivePanel s(o);
  s.rst(1);
  send(s, 0x32, {});
  for (auto b : panel::kWaveformPartial) s.spi(b);
  // With K for kFrameFilesEachEnd, this is 37 frames more than the 2K files kept. Frames K+1 to
  // K+37 must go, and the recent group runs from K+38 to 2K+37.
  const std::size_t refreshes = 2 * panel::kFrameFilesEachEnd + 37;
  for (std::size_t i = 0; i < refreshes; ++i) {
    send(s, 0x24, {static_cast<std::uint8_t>(i)});
    send(s, 0x22, {0x04});
    send(s, 0x20, {});
    wait_ready(s);
  }
  // RAM data past the bound: events the recording no longer keeps.
  send(s, 0x24, {});
  // These bytes alone equal the bound, and the refreshes before them have already added events, so
  // the total is sure to exceed it.
  for (std::size_t i = 0; i < panel::kEventsKept; ++i) s.spi(0xAA);
  const std::size_t total = s.panel().events_fed();
  ASSERT_GT(total, panel::kEventsKept);
  EXPECT_EQ(s.recording().events.size(), panel::kEventsKept);
  EXPECT_EQ(s.recording().events_left_out, total - panel::kEventsKept);
  const std::string summary = s.finish();

  std::vector<std::string> frames;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("frame-", 0) == 0) frames.push_back(e.path().filename().string());
  // directory_iterator gives no order. Sorting by name equals sorting by number as long as the
  // frame numbers fit the three padded digits.
  std::sort(frames.begin(), frames.end());
  ASSERT_EQ(frames.size(), 2 * panel::kFrameFilesEachEnd);
  const std::size_t first_recent = refreshes - panel::kFrameFilesEachEnd + 1;
  auto name = [](std::size_t n) {
    // Room for the largest 64-bit number: 6 + 20 + 12 characters and the terminator make 39.
    char t[40];
    std::snprintf(t, sizeof t, "frame-%03zu-partial.png", n);
    return std::string(t);
  };
  EXPECT_EQ(frames.front(), name(1));
  EXPECT_EQ(frames[panel::kFrameFilesEachEnd - 1], name(panel::kFrameFilesEachEnd));
  EXPECT_EQ(frames[panel::kFrameFilesEachEnd], name(first_recent));
  EXPECT_EQ(frames.back(), name(refreshes));
  EXPECT_EQ(s.panel().frame_count(), refreshes);
  EXPECT_NE(summary.find("frame files: 1-" + std::to_string(panel::kFrameFilesEachEnd) + " and " +
                         std::to_string(first_recent) + "-" + std::to_string(refreshes) + " of " +
                         std::to_string(refreshes) + " (the others not kept)"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("events.txt and trace.vcd hold the first " + std::to_string(panel::kEventsKept) +
                         " events of " + std::to_string(total)),
            std::string::npos)
      << summary;

  // The event file reads back as the events kept, with its note.
  const wire::Recording r = wire::read_file((dir / "events.txt").string());
  EXPECT_EQ(r.events, s.recording().events);
  // The leading "# " makes the note a comment to the event reader, which is why the file still
  // reads back as just the kept events.
  const std::string note = "# " + std::to_string(total - panel::kEventsKept) +
                           " further event(s) not kept: the recording keeps the first " +
                           std::to_string(panel::kEventsKept) + "\n";
  const std::string events_text = read_text(dir / "events.txt");
  // Must stop the test if the text is shorter than the note: the unsigned subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(events_text.size(), note.size());
  EXPECT_EQ(events_text.substr(events_text.size() - note.size()), note);
  // The trace says what it left out.
  const std::string vcd = read_text(dir / "trace.vcd");
  const std::string vcd_note = "$comment " + std::to_string(total - panel::kEventsKept) +
                               " further event(s) not kept: the trace shows the first " +
                               std::to_string(panel::kEventsKept) + " events of the run $end\n";
  ASSERT_GE(vcd.size(), vcd_note.size());
  EXPECT_EQ(vcd.substr(vcd.size() - vcd_note.size()), vcd_note);
}

// A run within the bounds says nothing of them.
TEST(Session, AShortRunHasEveryFrameFileAndNoNote) {
  const fs::path dir = scratch("session-short");
  panel::LivePanelOptions o;
  o.out_dir = dir.string();
  panel::LivePanel s(o);
  s.rst(1);
  for (int i = 0; i < 3; ++i) {
    // No waveform table or RAM data is sent. The sequence value 0x04 followed by 0x20 is enough
    // for a frame whose file is named partial.
    send(s, 0x22, {0x04});
    send(s, 0x20, {});
    wait_ready(s);
  }
  const std::string summary = s.finish();
  EXPECT_EQ(summary.find("not kept"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("hold the first"), std::string::npos) << summary;
  for (const char *f : {"frame-001-partial.png", "frame-002-partial.png", "frame-003-partial.png"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  EXPECT_EQ(read_text(dir / "events.txt").find("# "), std::string::npos);
  EXPECT_EQ(read_text(dir / "trace.vcd").find("not kept"), std::string::npos);
}

// Returns the tool's exit code, or -1 if it did not exit normally, for example when killed by a
// signal. The shell splits args into words, so paths in it must not contain spaces.
int run(const std::string &args) {
  std::string cmd = std::string(INKPANEL_VPANEL) + " " + args + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Three exit codes matter here: 0 for a finished replay, 1 for a malformed event file, and 2 when
// --strict meets a warning.
TEST_F(Run, CommandLineReplaysAFileIntoEveryOutput) {
  fs::path dir = scratch("cli");
  wire::write_file((dir / "in.txt").string(), rec);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run((dir / "in.txt").string() + " -o " + (dir / "out").string() + " --scale 2"), 0);
  for (const char *f : {"frame-001-partial.png", "last.png", "contact.png", "trace.vcd", "log.txt"})
    EXPECT_TRUE(fs::exists(dir / "out" / f)) << f;
  EXPECT_EQ(load_grey(dir / "out" / "last.png").width, 500u);
  // A shorter power-on than recorded: the host's BUSY samples disagree with the model.
  EXPECT_EQ(run((dir / "in.txt").string() + " -o " + (dir / "fast").string() + " --power-on-ms 40 --strict"),
            2);
  EXPECT_NE(read_text(dir / "fast" / "warnings.txt").find("BUSY sample mismatch"), std::string::npos);
  // The same timing with the sample check off passes, so the mismatch was what made the strict run
  // fail. Ending with the panel powered up does not trip --strict.
  EXPECT_EQ(run((dir / "in.txt").string() + " -o " + (dir / "fast2").string() +
                " --power-on-ms 40 --no-busy-check --strict --no-vcd"),
            0);
  EXPECT_FALSE(fs::exists(dir / "fast2" / "trace.vcd"));
  // A refresh longer than the driver's 500 ms pause: its second write lands while busy.
  EXPECT_EQ(run((dir / "in.txt").string() + " -o " + (dir / "slow").string() + " --partial-ms 900"), 0);
  EXPECT_NE(read_text(dir / "slow" / "warnings.txt").find("RAM write while busy"), std::string::npos);
  std::ofstream((dir / "bad.txt").string()) << "inkpanel-wire 1\n1 SPI 0x100\n";
  EXPECT_EQ(run((dir / "bad.txt").string() + " -o " + (dir / "bad").string()), 1);
  EXPECT_NE(run((dir / "missing.txt").string()), 0);
  EXPECT_NE(run((dir / "in.txt").string() + " --scale 0"), 0);
}

}  // namespace
