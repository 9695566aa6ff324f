// The virtual panel under bad input and faults: event files with absurd
// numbers, strict settings, streams that would make the model or its
// outputs grow without bound, outputs that cannot be written, earlier runs'
// files, corrupt pictures, and the command line's edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "sim/panel/env_settings.h"
#include "util/out_file.h"
#include "sim/panel/outputs.h"
#include "sim/panel/panel.h"
#include "sim/panel/render.h"
#include "sim/panel/live_panel.h"
#include "sim/panel/trace.h"
#include "sim/wire/wire.h"

namespace fs = std::filesystem;
namespace panel = inkpanel::panel;
namespace wire = inkpanel::wire;
namespace sim = inkpanel::sim;

namespace {

// Wiping first means leftovers from an earlier run cannot satisfy or break a check. Nothing is
// removed afterwards, so a failed test's files stay there to look at. Two tests must not pass the
// same name, or one would delete the other's folder.
fs::path scratch(const std::string &name) {
  fs::path p = fs::path(INKPANEL_TEST_SCRATCH) / ("faults-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Binary mode keeps the bytes exact, which the PNG test needs when it cuts and damages a file. A
// file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Gives the reader's message, or "accepted" when nothing was thrown. Only std::runtime_error and
// its subclasses count as a refusal: a std::out_of_range that leaked from a number conversion is a
// logic_error, so it would escape and fail the test.
std::string read_error(const std::string &text) {
  std::istringstream in(text);
  try {
    wire::read(in);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "accepted";
}

// ---- event files ----------------------------------------------------------------

TEST(EventFileLimits, AbsurdNumbersAndCutShortLinesAreRefused) {
  const struct {
    std::string text;
    const char *error;
  } cases[] = {
      // Beyond 64 bits, and beyond what a trace in nanoseconds holds.
      {"inkpanel-wire 1\n18446744073709551616 SPI 0x01\n", "line 2: time '18446744073709551616' beyond"},
      {"inkpanel-wire 1\n18000000000000000 SPI 0x01\n", "line 2: time '18000000000000000' beyond"},
      {"inkpanel-wire 1\n+5 SPI 0x01\n", "line 2: bad time '+5'"},
      {"inkpanel-wire 1\nspi_hz -1\n", "line 2: bad spi_hz '-1'"},
      {"inkpanel-wire 1\nspi_hz 4294967296\n", "line 2: bad spi_hz"},
      {"inkpanel-wire 1\nspi_hz 1e6\n", "line 2: bad spi_hz '1e6'"},
      {"inkpanel-wire 1\n5 DC 4294967296\n", "line 2: bad value '4294967296'"},
      {"inkpanel-wire 1\n5 DC 0x\n", "line 2: bad value '0x'"},
      {"inkpanel-wire 1\n5 DC +1\n", "line 2: bad value '+1'"},
      // The last line of a file cut short: "0xF" of "0xF3" is not 0x0F.
      {"inkpanel-wire 1\n5 DC 0\n6 SPI 0xF", "line 3: the file ends in the middle of this line"},
      {"inkpanel-wire 1\n5 DC 0\n6 SP", "line 3: the file ends in the middle of this line"},
      {"inkpanel-wire 1\n5 DC 0\n" + std::string(5000, '1') + " DC 0\n", "line 3: line longer than 4096"},
      {"inkpanel-wire 1\nsource " + std::string(100, 'x') + "\n", "line 2: source name longer than 64"},
  };
  for (const auto &c : cases) {
    // One case holds a line of more than 5000 characters; the first 60 are enough to tell the
    // cases apart.
    SCOPED_TRACE(c.text.substr(0, 60));
    const std::string error = read_error(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
  }
  // A complete last line without its line end is still cut short; a last
  // comment or blank without one is harmless.
  EXPECT_EQ(read_error("inkpanel-wire 1\n5 DC 0\n# end"), "accepted");
}

TEST(EventFileLimits, LongTokensAreQuotedByTheirStartOnly) {
  // Long enough to swamp a message, yet under the 4096-character line limit, so the line gets as
  // far as the check of the event kind and is not refused for its length.
  const std::string token(3000, 'x');
  const std::string error = read_error("inkpanel-wire 1\n5 " + token + " 0\n");
  EXPECT_NE(error.find("unknown event kind 'xxxx"), std::string::npos) << error;
  EXPECT_NE(error.find("(3000 characters)"), std::string::npos) << error;
  // The bound proves that the 3000 characters are not echoed whole; the count in brackets stands
  // in for the rest.
  EXPECT_LT(error.size(), 200u);
}

TEST(EventFileLimits, TheLargestTimesStillGiveATraceThatRunsForward) {
  // The largest time the reader takes. Events are in microseconds and the trace in nanoseconds, so
  // this is where the multiplication by 1000 comes closest to overflowing.
  const std::uint64_t t = wire::kMaxTimeUs;
  std::istringstream in("inkpanel-wire 1\n" + std::to_string(t - 1) + " DC 0\n" + std::to_string(t) +
                        " SPI 0x12\n");
  const wire::Recording r = wire::read(in);
  ASSERT_EQ(r.events.size(), 2u);
  const panel::Panel p = panel::replay(r);
  std::ostringstream vcd;
  panel::write_vcd(vcd, r, p);
  std::istringstream lines(vcd.str());
  std::string line;
  unsigned long long last = 0;
  int stamps = 0;
  while (std::getline(lines, line)) {
    // In a VCD file a line that starts with '#' followed by a number is a time stamp; the rest are
    // declarations and value changes.
    if (line.size() < 2 || line[0] != '#') continue;
    const unsigned long long now = std::stoull(line.substr(1));
    // A time that wrapped round would show up as a stamp smaller than the one before it. Equal
    // stamps are allowed.
    EXPECT_GE(now, last) << line;
    last = now;
    ++stamps;
  }
  // Only two events went in, so more than eight stamps means the SPI byte is spread over several
  // instants. Without this check the loop above could pass on a trace with hardly any stamps.
  EXPECT_GT(stamps, 8);
  EXPECT_GE(last, t * 1000);
}

// ---- strict numbers -------------------------------------------------------------

TEST(StrictNumbers, OnlyWholeFiniteNumbersInRangePass) {
  // The third field is a part of the expected reason and is looked at only for refused texts. With
  // the range 0 to 1000 used below, "1e3" sits exactly on the upper limit and passes, while
  // "1000.5" does not.
  const struct {
    const char *text;
    bool ok;
    const char *why;
  } reals[] = {
      {"1.5", true, ""},
      {"0", true, ""},
      {"1e3", true, ""},
      {"nan", false, "finite"},
      {"inf", false, "finite"},
      {"-inf", false, "finite"},
      {"1e999", false, "finite"},
      {"", false, "not a number"},
      {"5s", false, "not a number"},
      {"-0.1", false, "below 0"},
      {"1000.5", false, "above 1000"},
      // Too small for a double's normal range: a tiny finite number, in range.
      {"1e-320", true, ""},
      {"1e-999", true, ""},
  };
  for (const auto &c : reals) {
    std::string why;
    const auto v = sim::parse_real(c.text, 0, 1000, why);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
  }
  // -1 can mark a refusal because it lies outside the range 0 to 255 and so is never a valid
  // result. "0x1FF" is well formed but is 511, too large; "010" is ten, as a leading zero does not
  // mean octal.
  const struct {
    const char *text;
    long long value;  // -1: refused
  } ints[] = {
      {"255", 255},
      {"0xFF", 255},
      {"0x1FF", -1},
      {"-1", -1},
      {"2.5", -1},
      {"010", 10},
      {" 5", -1},
      {"0x", -1},
      {"0x-1", -1},
      {"1e2", -1},
      {"99999999999999999999", -1},
  };
  for (const auto &c : ints) {
    std::string why;
    const auto v = sim::parse_integer(c.text, 0, 255, why);
    EXPECT_EQ(v.value_or(-1), c.value) << c.text << ": " << why;
  }
}

// ---- bounds of the model and its outputs ----------------------------------------

// A stream of n full refreshes with no BUSY time, each of a different picture.
wire::Recording refreshes(int n) {
  wire::Recording r;
  std::uint64_t t = 0;
  // Sends one command: DC low, the command byte, DC high, then the data bytes. Each event takes
  // the next microsecond, so times strictly rise. DC goes high even when there is no data, as for
  // 0x20.
  auto cmd = [&](std::uint8_t c, std::vector<std::uint8_t> data) {
    r.events.push_back({t++, wire::Kind::Dc, 0});
    r.events.push_back({t++, wire::Kind::Spi, c});
    r.events.push_back({t++, wire::Kind::Dc, 1});
    for (auto b : data) r.events.push_back({t++, wire::Kind::Spi, b});
  };
  cmd(0x32, std::vector<std::uint8_t>(panel::kWaveformFull.begin(), panel::kWaveformFull.end()));
  for (int i = 0; i < n; ++i) {
    cmd(0x4E, {0});
    // This byte is what changes between refreshes. It runs from 0 to 249 and starts again at i =
    // 250, so the pictures are sure to differ only for streams up to that length; the longest used
    // here is 200.
    cmd(0x4F, {static_cast<std::uint8_t>(i % 250), 0});
    cmd(0x24, {0x00});
    cmd(0x22, {0xC7});
    cmd(0x20, {});
    // A refresh is 20 events, so with this gap each one starts 30 µs after the last. That is far
    // too short for real refresh times, which is why tests that replay the stream in-process pass
    // Timing{0, 0, 0}.
    t += 10;
  }
  return r;
}

TEST(Bounds, WarningsOfOneKindAreListedUpToTheCapAndCounted) {
  wire::Recording r;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    // Event i of the loop uses times 2i and 2i + 1, so the pairs follow each other without a tie.
    r.events.push_back({2 * i, wire::Kind::Dc, 0});
    r.events.push_back({2 * i + 1, wire::Kind::Spi, 0x99});
  }
  const panel::Panel p = panel::replay(r);
  EXPECT_EQ(p.warnings().size(), panel::kWarningsListedPerCheck);
  EXPECT_EQ(p.warning_count(), 1000u);
  ASSERT_EQ(p.warnings_not_listed().size(), 1u);
  EXPECT_EQ(p.warnings_not_listed()[0].first, panel::Check::UnknownCommand);
  // 1000 warnings less 900 unlisted means the cap is 100. A change to kWarningsListedPerCheck
  // needs this number and the text expected below changed with it.
  EXPECT_EQ(p.warnings_not_listed()[0].second, 900u);
  std::ostringstream w, log;
  panel::write_warnings(w, p);
  panel::write_log(log, p);
  EXPECT_NE(w.str().find("# 900 more 'unknown command' warning(s) not listed"), std::string::npos);
  EXPECT_NE(log.str().find("1000 warning(s)"), std::string::npos);
}

TEST(Bounds, LongRunsWriteEveryFrameButKeepAndSheetOnlyTheEnds) {
  const int n = 200;
  const wire::Recording r = refreshes(n);
  const fs::path dir = scratch("long");
  const inkpanel::files::Folder folder = panel::prepare_out_dir(dir.string());
  panel::Panel p(panel::Timing{0, 0, 0});
  // The writer and the limit on kept frames must be set before the first feed(), because frames
  // are completed, written and dropped while the events go in.
  p.on_frame(panel::frame_writer(folder, 1));
  p.keep_frames(panel::kFramesKeptEachEnd, panel::kFramesKeptEachEnd);
  for (const auto &e : r.events) p.feed(e);
  p.finish(r.events.back().t_us);
  EXPECT_EQ(p.frame_count(), static_cast<std::size_t>(n));
  ASSERT_EQ(p.frames().size(), 2 * panel::kFramesKeptEachEnd);
  // With 32 frames kept at each end, index 31 holds frame 32 and index 32 jumps to frame 200 - 32
  // + 1 = 169. The numbers stay those of the run, not positions in the list.
  EXPECT_EQ(p.frames().front().number, 1u);
  EXPECT_EQ(p.frames()[panel::kFramesKeptEachEnd - 1].number, panel::kFramesKeptEachEnd);
  EXPECT_EQ(p.frames()[panel::kFramesKeptEachEnd].number, n - panel::kFramesKeptEachEnd + 1);
  EXPECT_EQ(p.frames().back().number, static_cast<std::size_t>(n));

  panel::OutputOptions o;
  o.out_dir = dir.string();
  // Says that the frame files are already on disk. The panel now holds only 64 of the 200
  // pictures, so the missing ones could not be written from it at this point.
  o.frames_written = true;
  const std::string summary = panel::write_outputs(o, r, p);
  EXPECT_NE(summary.find("200 frame(s)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("contact.png shows frames 1-32 and 169-200 of 200"), std::string::npos) << summary;
  int pngs = 0;
  for (const auto &entry : fs::directory_iterator(dir))
    pngs += entry.path().filename().string().rfind("frame-", 0) == 0;
  // Counted after write_outputs(), so this also shows that its clearing of old files spared the
  // frames this run wrote.
  EXPECT_EQ(pngs, n);
  EXPECT_TRUE(fs::exists(dir / "frame-200-full.png"));
  // The frame written as it happened is the picture of that refresh.
  EXPECT_EQ(panel::read_png((dir / "frame-200-full.png").string()), p.frames().back().picture);
  // 64 frames and one cell for those left out, 4 across: 17 rows.
  std::ifstream sheet(dir / "contact.png", std::ios::binary);
  // A PNG starts with 8 signature bytes, then the length and type of its header chunk (4 bytes
  // each), then width and height. The height is therefore bytes 20 to 23, highest byte first.
  unsigned char head[24] = {};
  sheet.read(reinterpret_cast<char *>(head), sizeof head);
  const unsigned height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
  EXPECT_EQ(height, 6u + 17 * (122 + 9 + 6));
}

TEST(Bounds, TheSheetOfAnUnboundedListShowsItsEndsToo) {
  // A caller that kept every frame: the sheet still stops at its maximum.
  const panel::Panel p = panel::replay(refreshes(100), panel::Timing{0, 0, 0});
  // replay() sets no limit on kept frames, so the list is longer than the 64 a sheet shows and the
  // sheet itself has to leave some out.
  ASSERT_EQ(p.frames().size(), 100u);
  const fs::path dir = scratch("sheet");
  panel::write_contact_sheet((dir / "c.png").string(), p.frames(), 8);
  std::ifstream sheet(dir / "c.png", std::ios::binary);
  unsigned char head[24] = {};
  sheet.read(reinterpret_cast<char *>(head), sizeof head);
  const unsigned height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
  // 65 cells at 8 across need 9 rows, the last with a single cell: 6 + 9 * 137 = 1239 pixels.
  EXPECT_EQ(height, 6u + 9 * (122 + 9 + 6));  // 65 cells, 8 across
}

// ---- outputs --------------------------------------------------------------------

TEST(Outputs, AnEarlierRunsFilesGoAndOthersStay) {
  const fs::path dir = scratch("earlier");
  for (const char *f :
       {"trace.vcd", "log.txt", "warnings.txt", "contact.png", "frame-099-full.png", "notes.txt"})
    std::ofstream(dir / f) << "old";
  // Two refreshes give frames 1 and 2, so a frame 99 found afterwards can only be the old one.
  const wire::Recording r = refreshes(2);
  const panel::Panel p = panel::replay(r, panel::Timing{0, 0, 0});
  panel::OutputOptions o;
  o.out_dir = dir.string();
  // With the trace switched off nothing overwrites trace.vcd, so its absence below shows that it
  // was deleted and not just replaced.
  o.write_vcd = false;
  panel::write_outputs(o, r, p);
  EXPECT_FALSE(fs::exists(dir / "trace.vcd")) << "an old trace would look like this run's";
  EXPECT_FALSE(fs::exists(dir / "frame-099-full.png"));
  EXPECT_TRUE(fs::exists(dir / "frame-002-full.png"));
  EXPECT_NE(read_text(dir / "log.txt"), "old");
  EXPECT_EQ(read_text(dir / "notes.txt"), "old") << "not an output: left alone";
}

TEST(Outputs, AFileThatCannotBeWrittenIsAnErrorNamingIt) {
  const fs::path dir = scratch("unwritable");
  try {
    // Opening must fail in the constructor, before anything is written: the parent folder does not
    // exist, and OutFile is not to create it.
    inkpanel::files::OutFile f((dir / "missing-folder" / "x.txt").string());
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("cannot write " + (dir / "missing-folder" / "x.txt").string()),
              std::string::npos)
        << e.what();
  }
  // Not committed: no file, no temporary.
  {
    inkpanel::files::OutFile f((dir / "half.txt").string());
    f.stream() << "half";
  }
  // Covers both halves of the test: the failed open made no folder, and the file dropped without a
  // commit left nothing behind.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Outputs, ACorruptPngIsAnErrorAndLeaksNothing) {
  const fs::path dir = scratch("corrupt");
  panel::Picture p = panel::Picture::all_white();
  for (int line = 0; line < 250; ++line) p.bytes[line][line % 16] = static_cast<std::uint8_t>(line);
  panel::write_png((dir / "p.png").string(), p);
  const std::string whole = read_text(dir / "p.png");
  // Cut inside the picture data, and damaged inside it: libpng fails mid-read
  // (its longjmp path), which must not skip a destructor (LeakSanitizer).
  std::ofstream(dir / "cut.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::string damaged = whole;
  // Starts past the signature and header chunk and stops before the end chunk, so the file still
  // opens as a PNG and fails only while the picture is read. XOR with a non-zero value changes
  // each byte it touches.
  for (std::size_t i = 60; i < damaged.size() - 20; i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  std::ofstream(dir / "damaged.png", std::ios::binary) << damaged;
  for (const char *name : {"cut.png", "damaged.png"}) {
    try {
      panel::read_png((dir / name).string());
      ADD_FAILURE() << name << " accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// ---- live sessions --------------------------------------------------------------

TEST(SessionOutputs, FramesAreOnDiskAsTheRefreshesEnd) {
  const fs::path dir = scratch("session");
  // The session below makes three refreshes, so it never writes a frame 5 of its own.
  std::ofstream(dir / "frame-005-full.png") << "old";
  panel::LivePanelOptions o;
  o.out_dir = dir.string();
  o.timing = panel::Timing{0, 0, 0};
  panel::LivePanel s(o);
  EXPECT_TRUE(fs::exists(dir / "frame-005-full.png")) << "nothing is touched before the first frame";
  for (const auto &e : refreshes(3).events) {
    // advance_us() takes a step, while the events carry absolute times, so the difference from the
    // panel's clock is passed. Event times must not run backwards, or the unsigned subtraction
    // would wrap to a huge step.
    s.advance_us(e.t_us - s.now_us());
    // refreshes() produces only Dc and Spi events, so no other kind needs passing on here.
    if (e.kind == wire::Kind::Dc) s.dc(static_cast<int>(e.value));
    if (e.kind == wire::Kind::Spi) s.spi(static_cast<std::uint8_t>(e.value));
  }
  EXPECT_TRUE(fs::exists(dir / "frame-003-full.png")) << "before finish()";
  EXPECT_FALSE(fs::exists(dir / "frame-005-full.png")) << "an earlier run's frame";
  EXPECT_FALSE(fs::exists(dir / "log.txt"));
  // The frames come out during the session, but the log is written only at this call.
  s.finish();
  EXPECT_TRUE(fs::exists(dir / "log.txt"));
}

// ---- the command line -----------------------------------------------------------

struct Result {
  // Stays -1 when the shell did not exit normally, so it cannot be mistaken for an exit code of 0
  // or 1.
  int status = -1;
  std::string err;
};

// Runs a shell command line with inkpanel-vpanel as $VPANEL; stderr captured.
Result sh(const fs::path &dir, const std::string &line) {
  const fs::path err = dir / "stderr.txt";
  // The line sits inside single quotes, so it must not contain one itself; double quotes are fine.
  // It runs in bash and not plain sh because the pipe test uses <(...). $VPANEL is expanded by the
  // inner bash, from the environment set here.
  const std::string cmd = "VPANEL='" + std::string(INKPANEL_VPANEL) + "' bash -c '" + line +
                          "' >/dev/null 2>'" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = read_text(err);
  return r;
}

TEST(CommandLine, OptionErrorsExitWithOne) {
  const fs::path dir = scratch("options");
  wire::write_file((dir / "in.txt").string(), refreshes(1));
  const std::string in = (dir / "in.txt").string();
  // Each option is pasted in unquoted, so the shell splits "--scale 0" into an option and its
  // value.
  for (const char *opt : {"--full-ms nan", "--partial-ms inf", "--power-on-ms -1", "--full-ms 1e12",
                          "--scale 0", "--scale 2.5", "--columns 1000", "--no-such-option"}) {
    SCOPED_TRACE(opt);
    const Result r = sh(dir, "$VPANEL " + in + " -o " + (dir / "out").string() + " " + opt);
    // Exactly 1, not merely non-zero: a crash would give another status and must not pass as a
    // clean refusal.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(sh(dir, "$VPANEL --help").status, 0);
  EXPECT_EQ(sh(dir, "$VPANEL").status, 1) << "no event file";
}

TEST(CommandLine, ReadsAPipeAndNoVcdLeavesNoOldTrace) {
  const fs::path dir = scratch("pipe");
  wire::write_file((dir / "in.txt").string(), refreshes(2));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  std::ofstream(out / "trace.vcd") << "old";
  const Result r =
      sh(dir, "$VPANEL <(cat " + (dir / "in.txt").string() + ") -o " + out.string() + " --no-vcd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "frame-001-full.png"));
  EXPECT_FALSE(fs::exists(out / "trace.vcd"));
  // The event file may live in the output folder: it is input, not an old output.
  fs::copy_file(dir / "in.txt", out / "events.txt");
  // A second run into the same folder, so the clearing of earlier outputs takes place with the
  // input file lying among them.
  EXPECT_EQ(sh(dir, "$VPANEL " + (out / "events.txt").string() + " -o " + out.string()).status, 0);
  EXPECT_TRUE(fs::exists(out / "events.txt"));
}

TEST(CommandLine, AFullDiskIsAnErrorNamingTheFileAndLeavesNothingThatLooksComplete) {
  const fs::path dir = scratch("full");
  wire::write_file((dir / "in.txt").string(), refreshes(40));
  const fs::path out = dir / "out";
  // Files may grow to 8 KB only: an ignored SIGXFSZ turns the write past it
  // into an error, as a full disk does.
  const Result r = sh(dir, "trap \"\" XFSZ; ulimit -f 8; exec $VPANEL " + (dir / "in.txt").string() + " -o " +
                               out.string() + " --scale 4");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string prefix = "inkpanel-vpanel: error writing " + out.string() + "/";
  const auto at = r.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Which file hits the limit first is not fixed, so its name is taken from the message: the text
  // between the folder and the next colon. "<out>/log.txt: reason" would give "log.txt".
  const std::string name =
      r.err.substr(at + prefix.size(), r.err.find(':', at + prefix.size()) - at - prefix.size());
  EXPECT_FALSE(fs::exists(out / name)) << name << " left half-written";
  for (const auto &entry : fs::directory_iterator(out)) {
    // Files finished before the error may stay, but no temporary and no empty file may be among
    // them.
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
  }
}

}  // namespace
