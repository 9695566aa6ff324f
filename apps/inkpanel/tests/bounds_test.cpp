// The command's memory bound holds for everything it takes in: a picture on
// standard input (also one that goes on for ever, and /dev/zero) and a font
// file count against --max-memory as a picture file does. Peaks are the
// command's own (VmHWM as it exits, tools/benchutil), compared with the
// command's peak for a small picture so the sanitizers' own memory cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/benchutil/child_usage.h"
#include "apps/inkpanel/tests/pictures.h"
#include "apps/inkpanel/tests/support.h"

namespace fs = std::filesystem;
namespace pics = inkpanel::testpics;
namespace support = inkpanel::test_support;
using inkpanel::bench::ChildUsage;
using inkpanel::bench::run_measured;
using support::slurp;
using support::virt;

namespace {

fs::path scratch() { return support::scratch("bounds"); }

const char *const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kMiB = 1.0;

// The command through sh with `feed` as standard input ("$0" is the command,
// the rest its arguments; IN is `in`), measured; its stderr in ERR.
ChildUsage measured(const fs::path &d, const std::string &feed, const std::vector<std::string> &args,
                    const std::string &in = "/dev/null") {
  std::vector<std::string> argv = {"/bin/sh", "-c", feed + " 2> \"$ERR\"", INKPANEL_COMMAND};
  argv.insert(argv.end(), args.begin(), args.end());
  // LeakSanitizer cannot run under the tracer that measures the peak.
  return run_measured(argv,
                      {"IN=" + in, "ERR=" + (d / "stderr.txt").string(), "ASAN_OPTIONS=detect_leaks=0"});
}

const char *const kFromFile = "exec \"$0\" \"$@\" < \"$IN\"";

// The command's peak for a small picture: what it takes before any input.
double base_peak(const fs::path &d) {
  const std::string small = (d / "small.jpg").string();
  pics::write_jpeg(small, pics::photo(250, 122));
  const ChildUsage u = measured(d, kFromFile, virt(d / "base", {"show", "-"}), small);
  EXPECT_EQ(u.status, 0) << slurp(d / "stderr.txt");
  return u.peak_mib;
}

TEST(Bounds, StandardInputIsHeldWithinTheMemoryBound) {
  const fs::path d = scratch();
  const double base = base_peak(d);
  if (base < 0) GTEST_SKIP() << "the command's peak cannot be read here (no ptrace)";
  const std::string png = (d / "photo.png").string();
  inkpanel::imaging::write_png(png, pics::photo(300, 200));
  struct Case {
    const char *what;
    std::string feed;
    double most;  // MiB over the base
    const char *message;
  };
  const Case cases[] = {
      // Not a picture: its first bytes say so. It read all 48 MiB before,
      // into a buffer that doubled to 64 MiB (69 MiB in all).
      {"/dev/zero", "exec \"$0\" \"$@\" < /dev/zero", 4 * kMiB,
       "inkpanel: standard input: not a picture in a format read here (PNG, JPEG, BMP, GIF)\n"},
      // A picture that goes on for ever: refused at the bound, having held
      // the bound and no more (the doubling buffer held 64 MiB).
      {"an endless PNG", "cat \"$IN\" /dev/zero | exec \"$0\" \"$@\"", 52 * kMiB,
       "inkpanel: standard input: longer than the limit of 50331648 bytes (--max-memory raises it)\n"},
  };
  for (const Case &c : cases) {
    const ChildUsage u = measured(d, c.feed, virt(d / "panel", {"show", "-"}), png);
    EXPECT_EQ(u.status, 3) << c.what;
    EXPECT_EQ(slurp(d / "stderr.txt"), c.message) << c.what;
    EXPECT_LE(u.peak_mib, base + c.most) << c.what << ": the base is " << base << " MiB";
  }
  // Under --max-memory 8 the same stream is refused at 8 MiB.
  const ChildUsage small =
      measured(d, cases[1].feed, virt(d / "panel", {"show", "-", "--max-memory", "8"}), png);
  EXPECT_EQ(small.status, 3);
  EXPECT_EQ(slurp(d / "stderr.txt"),
            "inkpanel: standard input: longer than the limit of 8388608 bytes (--max-memory raises it)\n");
  EXPECT_LE(small.peak_mib, base + 12 * kMiB);
}

TEST(Bounds, AFontFileCountsAgainstTheMemoryBound) {
  const fs::path d = scratch();
  // A real font padded to 62 MB: FreeType reads it as the font it was.
  const fs::path big = d / "big.ttf";
  fs::copy_file(kSans, big);
  fs::resize_file(big, 62'000'000);
  const std::string picture = (d / "photo.jpg").string();
  pics::write_jpeg(picture, pics::photo(250, 122));
  const std::string refused =
      "inkpanel: --font: " + big.string() +
      ": a font file of 59.2 MiB needs about 60.2 MiB of memory, more than the limit of ";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"text, the default bound",
       {"text", "--font", big.string(), "hi"},
       3,
       refused + "48 MiB; --max-memory 61 allows it\n"},
      {"show --max-memory 10",
       {"show", picture, "--text", "hi", "--font", big.string(), "--max-memory", "10"},
       3,
       refused + "10 MiB; --max-memory 61 allows it\n"},
      {"text --max-memory 61", {"text", "--max-memory", "61", "--font", big.string(), "hi"}, 0, ""},
      {"show --max-memory 61",
       {"show", picture, "--text", "hi", "--font", big.string(), "--max-memory", "61"},
       0,
       ""},
      {"text, a font of its size", {"text", "--font", kSans, "hi", "--max-memory", "2"}, 0, ""},
  };
  const double base = base_peak(d);
  for (const Case &c : cases) {
    const ChildUsage u = measured(d, kFromFile, virt(d / "panel", c.args));
    EXPECT_EQ(u.status, c.status) << c.what;
    EXPECT_EQ(slurp(d / "stderr.txt"), c.message) << c.what;
    // A refused font is not read.
    if (c.status != 0 && base >= 0) {
      EXPECT_LE(u.peak_mib, base + 4 * kMiB) << c.what;
    }
  }
  fs::remove(big);  // 62 MB, if sparse
}

// Every setting reads a number one way: " 5", "+5", "5 " and "" are refused
// by each (status 2, naming the setting), where some took " 5" (--threshold,
// --size, --scale, --wait, --seconds, ...), "+5" (INKPANEL_VIRTUAL_SCALE)
// or "" (--rotate and --spi-hz, silently as their defaults).
TEST(Settings, EveryNumberIsReadOneWay) {
  const fs::path d = scratch();
  const std::string picture = (d / "photo.jpg").string();
  pics::write_jpeg(picture, pics::photo(250, 122));
  struct Setting {
    const char *name;                        // as the message names it
    std::string variable;                    // INKPANEL_* variable, or empty for an option
    std::vector<std::string> before, after;  // the command around the value
  };
  const Setting settings[] = {
      {"--threshold", "", {"show", picture, "--threshold"}, {}},
      {"--rotate", "", {"show", picture, "--rotate"}, {}},
      {"--size", "", {"text", "--size"}, {"hi"}},
      {"--scale", "", {"text", "--scale"}, {"hi"}},
      {"--max-memory", "", {"text", "--max-memory"}, {"hi"}},
      {"--max-pixels", "", {"show", picture, "--max-pixels"}, {}},
      {"--at", "", {"text", "--at"}, {"hi"}},
      {"--seconds", "", {"demo", "--seconds"}, {}},
      {"--wait", "", {"--wait"}, {"text", "hi"}},
      {"--spi-hz", "", {"--spi-hz"}, {"text", "hi"}},
      {"--pins", "", {"--pins"}, {"text", "hi"}},
      {"INKPANEL_VIRTUAL_SCALE", "INKPANEL_VIRTUAL_SCALE", {}, {"text", "hi"}},
      {"INKPANEL_VIRTUAL_PACE", "INKPANEL_VIRTUAL_PACE", {}, {"text", "hi"}},
  };
  for (const Setting &s : settings) {
    for (const std::string value : {" 5", "+5", "5 ", ""}) {
      // An empty variable is one not set (as the shell's VAR= cmd): not a value.
      if (!s.variable.empty() && value.empty()) continue;
      std::vector<std::string> args = s.before;
      std::vector<std::string> env;
      if (s.variable.empty())
        args.push_back(value);
      else
        env.push_back(s.variable + "=" + value);
      args.insert(args.end(), s.after.begin(), s.after.end());
      const fs::path err = d / "stderr.txt";
      const int status = support::wait_status(
          support::spawn_program(INKPANEL_COMMAND, virt(d / "panel", args), env, {}, err),
          std::chrono::seconds(30));
      const std::string text = slurp(err);
      EXPECT_EQ(status, 2) << s.name << " '" << value << "': " << text;
      EXPECT_EQ(text.rfind(std::string("inkpanel: ") + s.name, 0), 0u)
          << s.name << " '" << value << "': " << text;
    }
  }
}

// What reaches a terminal is escaped (files::printable, the one escaper):
// the -v summary named the --out folder raw, the parser's errors and an
// unknown command quoted what was given raw, and info printed the folder and
// node names raw. info says why XDG_RUNTIME_DIR's folder is not used.
TEST(Messages, EveryTextThatReachesATerminalIsEscaped) {
  const fs::path d = scratch();
  const std::string esc = "\x1b[31m";
  const fs::path out = d / ("panel" + esc);
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char *stream;  // "err" or "out"
    std::string shows;   // a line that must be there
  };
  const Case cases[] = {
      {"-v summary",
       {"-v", "--backend", "virtual", "--out", out.string(), "text", "hi"},
       {},
       "err",
       "log.txt, report.html in " + d.string() + "/panel\\x1b[31m\n"},
      {"unknown command", {esc + "x"}, {}, "err", "inkpanel: unknown command '\\x1b[31mx'"},
      {"a value the parser refuses",
       {"--backend", "virtual", "--out", out.string(), "text", "--scale", esc, "hi"},
       {},
       "err",
       "inkpanel: --scale: '\\x1b[31m' is not a whole number"},
      {"info",
       {"--backend", "virtual", "--out", out.string(), "info"},
       {},
       "out",
       "virtual panel: " + d.string() + "/panel\\x1b[31m/ (last.png, events.txt, state.txt)\n"},
      {"info, the SPI node",
       {"--backend", "virtual", "--spi", "/dev/spi" + esc, "info"},
       {},
       "out",
       "SPI node: /dev/spi\\x1b[31m (not present)\n"},
  };
  for (const Case &c : cases) {
    const fs::path o = d / "stdout.txt", e = d / "stderr.txt";
    support::wait_status(support::spawn_program(INKPANEL_COMMAND, c.args, c.env, o, e),
                         std::chrono::seconds(30));
    const std::string text = slurp(std::string(c.stream) == "err" ? e : o);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find(c.shows), std::string::npos) << c.what << ": " << text;
  }
}

TEST(Messages, InfoSaysWhyTheRuntimeFolderIsNotUsed) {
  if (fs::exists("/run/inkpanel")) GTEST_SKIP() << "/run/inkpanel is used before XDG_RUNTIME_DIR here";
  const fs::path d = scratch();
  const fs::path o = d / "stdout.txt";
  support::wait_status(support::spawn_program(INKPANEL_COMMAND, virt(d / "panel", {"info"}),
                                              {"XDG_RUNTIME_DIR=relative/run"}, o, {}),
                       std::chrono::seconds(30));
  const std::string text = slurp(o);
  EXPECT_NE(text.find("(XDG_RUNTIME_DIR relative/run is not an absolute path: not used)\n"),
            std::string::npos)
      << text;
}

}  // namespace
