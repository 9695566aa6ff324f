// `inkpanel text` and `show --text` with --font, --size and --align on the
// virtual panel: the picture the panel shows is the canvas's own layout of
// the same text in the same font (drawn here in-process), the degree sign
// shows, and fonts that cannot be had are refused before the panel is
// touched (a missing family, a file that is no font, a FIFO, a size the
// built-in fonts lack).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/fonts.h"
#include "inkpanel/freetype_font.h"
#include "inkpanel/imaging.h"
#include "pictures.h"
#include "support.h"
#include "text_golden.h"

namespace {

namespace fs = std::filesystem;
using namespace inkpanel;

namespace support = inkpanel::test_support;

fs::path scratch() { return support::scratch("text"); }

struct Outcome {
  int status = -1;
  std::string err;
};

// The command on the virtual panel in DIR/panel.
Outcome run(const fs::path &dir, const std::vector<std::string> &args) {
  const fs::path err = dir / "stderr.txt";
  Outcome r;
  r.status = support::wait_status(
      support::spawn_program(INKPANEL_COMMAND, support::virt(dir / "panel", args), {}, {}, err));
  r.err = support::slurp(err);
  return r;
}

// Pixels where the panel's last picture and the canvas differ.
int differences(const fs::path &dir, const Canvas &want) {
  const imaging::GreyImage g = imaging::decode_file((dir / "panel" / "last.png").string());
  int n = 0;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) n += (g.at(x, y) < 128) != (want.pixel(x, y) == Color::Black);
  return n;
}

Canvas expected(const std::vector<std::string> &lines, const GlyphSource &font, Align align, int x = 0,
                int y = 0) {
  Canvas c;
  TextStyle st;
  st.align = align;
  st.background = Blend::Opaque;
  for (const auto &l : lines) y += c.text_box(x, y, c.width() - x, l.c_str(), font, st);
  return c;
}

const char *const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

TEST(TextCommand, TheDegreeSignShowsInTheDefaultFont) {
  const fs::path d = scratch();
  const Outcome r = run(d, {"text", "21 °C"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(differences(d, expected({"21 °C"}, Canvas::font_of(Font::F1608), Align::Left)), 0);
  // The degree sign's cell (the fourth) has ink, and it is not the '?' of old.
  const imaging::GreyImage g = imaging::decode_file((d / "panel" / "last.png").string());
  int ink = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 24; x < 32; ++x) ink += g.at(x, y) < 128;
  EXPECT_GT(ink, 3);
  Canvas q;
  q.text(0, 0, "21 ?C", Font::F1608);
  EXPECT_GT(differences(d, q), 0);
}

TEST(TextCommand, FontsSizesAndAlignmentAsTheCanvasLaysThemOut) {
  const fs::path d = scratch();
  const struct {
    const char *what;
    std::vector<std::string> options;
    std::vector<std::string> lines;
    std::string font;  // shipped name, or a file
    int size;
    Align align;
  } cases[] = {
      {"shipped, right",
       {"--font", "dejavu-sans-16", "--align", "right"},
       {"Zoë", "• ←↑↓"},
       "dejavu-sans-16",
       0,
       Align::Right},
      {"family, centre, wrapped",
       {"--font", "DejaVu Sans", "--size", "20", "--align", "centre"},
       {"Jürgen Groß: € 3,50 → 21 °C, wrapped at the panel's width"},
       kSans,
       20,
       Align::Centre},
      {"file, 14 px",
       {"--size", "14", "--font", kMono},
       {"Ça déjà vu?", "1234567890123456789012345678901234"},
       kMono,
       14,
       Align::Left},
      {"font1206 by name", {"--font", "font1206"}, {"Ærø ÿ ñ"}, "font1206", 0, Align::Left},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"text"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.lines.begin(), c.lines.end());
    const Outcome r = run(d, args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    // fontconfig reads time() while it loads: the bcm2835 simulation linked
    // into the host build must not take that for a panel program of its own.
    EXPECT_EQ(r.err.find("bcm2835 sim"), std::string::npos) << c.what << ": " << r.err;
    if (c.size) {
      const FreeTypeFont f(c.font, c.size);
      EXPECT_EQ(differences(d, expected(c.lines, f, c.align)), 0) << c.what;
    } else {
      EXPECT_EQ(differences(d, expected(c.lines, *fonts::font_named(c.font.c_str()), c.align)), 0) << c.what;
    }
  }
}

TEST(TextCommand, ShowCaptionsTakeTheFont) {
  const fs::path d = scratch();
  imaging::write_png((d / "white.png").string(), imaging::GreyImage(250, 122, 255));
  const Outcome r = run(d, {"show", (d / "white.png").string(), "--font", "terminus-16", "--text", "€ 3,50",
                            "--at", "100,50", "--text", "→ 4,20"});
  ASSERT_EQ(r.status, 0) << r.err;
  Canvas want;
  TextStyle st;
  st.background = Blend::Opaque;
  want.text_box(100, 50, 150, "€ 3,50", fonts::terminus_16, st);
  want.text_box(0, 66, 250, "→ 4,20", fonts::terminus_16, st);
  EXPECT_EQ(differences(d, want), 0);
}

// --size and --scale of a caption are the values the parser checked, on
// `show` as on `text`: 0x10 passed as 16 and was then read again as 0 ("--size
// 0: the built-in fonts are 12 and 16 px"), --scale 0x2 drew at scale 1.
TEST(TextCommand, ShowCaptionsTakeSizeAndScaleAsTextDoes) {
  const fs::path d = scratch();
  imaging::write_png((d / "white.png").string(), imaging::GreyImage(250, 122, 255));
  Canvas want;
  TextStyle st;
  st.background = Blend::Opaque;
  st.scale = 2;
  want.text_box(0, 0, 250, "Hi", Canvas::font_of(Font::F1608), st);
  const std::pair<const char *, const char *> written[] = {
      {"16", "2"}, {"0x10", "0x2"}, {"0x10", "2"}, {"16", "0x2"}};
  for (const auto &[size, scale] : written) {
    Outcome r = run(d, {"text", "--size", size, "--scale", scale, "Hi"});
    ASSERT_EQ(r.status, 0) << size << " " << scale << ": " << r.err;
    EXPECT_EQ(differences(d, want), 0) << "text --size " << size << " --scale " << scale;
    r = run(d, {"show", (d / "white.png").string(), "--text", "Hi", "--size", size, "--scale", scale});
    ASSERT_EQ(r.status, 0) << size << " " << scale << ": " << r.err;
    EXPECT_EQ(differences(d, want), 0) << "show --size " << size << " --scale " << scale;
  }
}

TEST(TextCommand, FontsThatCannotBeHadAreRefusedBeforeThePanelIsTouched) {
  const fs::path d = scratch();
  const std::string fifo = (d / "font.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream((d / "notes.ttf").string()) << "not a font\n";
  const struct {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *message;
  } cases[] = {
      {"size without --font",
       {"text", "--size", "14", "Hi"},
       2,
       "inkpanel: --size 14: the built-in fonts are 12 and 16 px; give --font for other sizes\n"},
      {"unknown family",
       {"text", "--font", "No Such Family Here", "--size", "20", "Hi"},
       3,
       "No Such Family Here"},
      {"not a font", {"text", "--font", (d / "notes.ttf").string(), "--size", "20", "Hi"}, 3, "notes.ttf"},
      {"a FIFO (would block a reader)",
       {"text", "--font", fifo, "--size", "20", "Hi"},
       3,
       "not a regular file"},
      {"a device", {"text", "--font", "/dev/zero", "--size", "20", "Hi"}, 3, "not a regular file"},
      {"a bitmap font at a size it lacks",
       {"text", "--font", "/usr/share/fonts/opentype/terminus/terminus-normal.otb", "--size", "13", "Hi"},
       3,
       "no 13 px size"},
      {"bad --align", {"text", "--align", "middle", "Hi"}, 2, "--align"},
      {"show with a bad font", {"show", "/nonexistent.png", "--font", "/dev/zero", "--text", "x"}, 3, ""},
  };
  for (const auto &c : cases) {
    const Outcome r = run(d, c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(d / "panel" / "last.png")) << c.what << ": the panel was updated";
  }
}

// A family name is a family whatever lies in the working folder: run in a
// shared folder, another user's FIFO or file named "DejaVu Sans" is not
// read as the font (the FIFO made the command fail, a file chose the
// glyphs). A name with a font file's extension is still a file there.
TEST(TextCommand, AFamilyNameIsNotTakenFromTheWorkingFolder) {
  const fs::path d = scratch();
  ASSERT_EQ(mkfifo((d / "DejaVu Sans").c_str(), 0666), 0);
  fs::copy_file(kSans, d / "DejaVu Sans Mono");  // another font under a family's name
  fs::copy_file(kMono, d / "mono.TTF");
  const struct {
    std::string font;
    const char *drawn_with;
  } cases[] = {{"DejaVu Sans", kSans}, {"DejaVu Sans Mono", kMono}, {"mono.TTF", kMono}};
  for (const auto &c : cases) {
    // Run in d, where the planted names lie.
    const int status = support::wait_status(support::spawn_program(
        INKPANEL_COMMAND, support::virt(d / "panel", {"text", "--font", c.font, "--size", "20", "Hi"}), {},
        {}, d / "stderr.txt", d));
    ASSERT_EQ(status, 0) << c.font << ": " << support::slurp(d / "stderr.txt");
    const FreeTypeFont f(c.drawn_with, 20);
    EXPECT_EQ(differences(d, expected({"Hi"}, f, Align::Left)), 0) << c.font;
  }
}

// The generic families fontconfig users name (monospace, sans-serif) are the
// fonts the configuration gives for them; a missing family is refused under
// the name asked, not under what fontconfig put before it.
TEST(TextCommand, GenericFamiliesAreWhatFontconfigGivesForThem) {
  const fs::path d = scratch();
  for (const char *generic : {"monospace", "sans-serif", "Sans"}) {
    const Outcome r = run(d, {"text", "--font", generic, "--size", "20", "Hi"});
    ASSERT_EQ(r.status, 0) << generic << ": " << r.err;
    const imaging::GreyImage g = imaging::decode_file((d / "panel" / "last.png").string());
    EXPECT_GT(std::count_if(g.pixels.begin(), g.pixels.end(), [](auto v) { return v < 128; }), 20) << generic;
  }
  const Outcome missing = run(d, {"text", "--font", "No Such Family Here", "--size", "20", "Hi"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("family 'No Such Family Here'"), std::string::npos) << missing.err;
}

// FreeType at run time: the golden sentence in DejaVu Sans at two sizes, and
// the ink inside the measured box.
TEST(TrueTypeGolden, TheSentenceInDejaVuSansAtTwoSizes) {
  const char *sentence = "Jürgen Groß: 21 °C, € 3,50 → Ça déjà vu? Ærø ÿ ñ • ←↑↓";
  for (int px : {13, 22}) {
    const FreeTypeFont f(kSans, px);
    EXPECT_EQ(f.family(), "DejaVu Sans");
    Canvas c;
    c.text_box(2, 2, 246, sentence, f);
    test::expect_golden(c, "text-truetype-dejavu-sans-" + std::to_string(px));
    const TextMetrics m = Canvas::measure(sentence, f, {}, 246);
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x)
        if (c.pixel(x, y) == Color::Black) {
          ASSERT_TRUE(x >= 2 + m.left && x < 2 + m.left + m.width && y >= 2 + f.ascent() - m.ascent &&
                      y < 2 + f.ascent() - m.ascent + m.height)
              << px << " px: ink at " << x << "," << y;
        }
    // A code point DejaVu lacks draws its U+FFFD.
    Canvas missing, repl;
    missing.text(0, 0, "a\u4E2Db", f);
    repl.text(0, 0, "a\uFFFDb", f);
    EXPECT_TRUE(missing.same_picture(repl));
  }
  EXPECT_EQ(FreeTypeFont::find_family("DejaVu Sans Mono"), kMono);
  EXPECT_THROW(FreeTypeFont(kSans, 1), FontError);
}

long resident_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// `show --text a --size 10 --text b --size 12 ...` opens the --font file at
// each size: the faces share the file's bytes, so a large font (a CJK one is
// ~20 MB) is held once, not once a size, beside the picture's memory bound.
TEST(TrueTypeMemory, OneFileAtSeveralSizesIsHeldOnce) {
  const fs::path d = scratch();
  const fs::path big = d / "padded.ttf";
  fs::copy_file(kSans, big);
  constexpr std::size_t kPad = 40u << 20;  // FreeType never reads past the tables
  {
    std::ofstream f(big, std::ios::binary | std::ios::app);
    const std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < kPad; i += chunk.size()) f << chunk;
  }
  const long before = resident_kib();
  ASSERT_GT(before, 0);
  const int px[] = {10, 12, 16, 20};
  std::vector<std::unique_ptr<FreeTypeFont>> sizes;
  for (int p : px) sizes.push_back(std::make_unique<FreeTypeFont>(big.string(), p));
  const long grown = resident_kib() - before;
  EXPECT_LT(grown, static_cast<long>(kPad * 3 / 2 / 1024)) << "KiB for four sizes of a 40 MiB file";
  // Each size still draws as the font at that size alone.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const FreeTypeFont alone(kSans, px[i]);
    Canvas a, b;
    a.text(0, 0, "Groß 21 °C", *sizes[i]);
    b.text(0, 0, "Groß 21 °C", alone);
    EXPECT_TRUE(a.same_picture(b)) << i;
  }
  // A file that changed is read again, not taken from the one still open.
  sizes.resize(1);
  fs::resize_file(big, fs::file_size(big) - 1);
  const FreeTypeFont changed(big.string(), 14);
  Canvas a, b;
  a.text(0, 0, "Groß", changed);
  b.text(0, 0, "Groß", FreeTypeFont(kSans, 14));
  EXPECT_TRUE(a.same_picture(b));
}

}  // namespace
