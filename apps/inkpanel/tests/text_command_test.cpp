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
#include "apps/inkpanel/tests/pictures.h"
#include "apps/inkpanel/tests/support.h"
#include "tests/canvas/text_golden.h"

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

// A built-in font has its own size: another --size is refused with the sizes
// there are, as --size alone is; a name in the built-in fonts' form that none
// has is no fontconfig pattern ("dejavu-sans-20" was looked for as a family
// "dejavu"), and is refused naming the family's built-in sizes.
TEST(TextCommand, BuiltinFontsRefuseOtherSizesAndNamesTheyDoNotHave) {
  const fs::path d = scratch();
  const std::string dejavu =
      "the family's built-in sizes are dejavu-sans-12, dejavu-sans-16, dejavu-sans-24 and dejavu-sans-32; "
      "for other sizes give --font \"DejaVu Sans\"\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // the whole of stderr
  } cases[] = {
      {{"--font", "dejavu-sans-12", "--size", "14"},
       2,
       "inkpanel: --size 14: dejavu-sans-12 is a built-in font of its own size only; " + dejavu},
      {{"--font", "terminus-16", "--size", "20"},
       2,
       "inkpanel: --size 20: terminus-16 is a built-in font of its own size only; the family's built-in size "
       "is "
       "terminus-16; for other sizes give --font \"Terminus\"\n"},
      {{"--font", "font1206", "--size", "16"},
       2,
       "inkpanel: --size 16: font1206 is a built-in font of its own size only; the library's fonts are "
       "font1206 "
       "and font1608\n"},
      {{"--font", "dejavu-sans-20"},
       2,
       "inkpanel: --font dejavu-sans-20: no built-in font has that name; " + dejavu},
      {{"--font", "dejavu-sans", "--size", "20"},
       2,
       "inkpanel: --font dejavu-sans: no built-in font has that name; " + dejavu},
      {{"--font", "terminus-12"},
       2,
       "inkpanel: --font terminus-12: no built-in font has that name; the family's built-in size is "
       "terminus-16; "
       "for other sizes give --font \"Terminus\"\n"},
      {{"--font", "dejavu-sans-mono-16"},
       2,
       "inkpanel: --font dejavu-sans-mono-16: no built-in font has that name; the family's built-in sizes "
       "are "
       "dejavu-sans-mono-12 and dejavu-sans-mono-20; for other sizes give --font \"DejaVu Sans Mono\"\n"},
      {{"--font", "dejavu-serif-12", "--size", "12"},
       3,
       "inkpanel: --font: no font of the family 'dejavu' is installed (fontconfig reads 'dejavu-serif-12' as "
       "that "
       "family at a size; fc-list lists those that are)\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.emplace_back("Hi");
    const Outcome r = run(d, args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.err, c.message) << c.args[1];
    EXPECT_FALSE(fs::exists(d / "panel" / "last.png")) << c.args[1] << ": the panel was updated";
  }
  // Their own size, given or not, and the family by fontconfig's name.
  for (const std::vector<std::string> &ok :
       {std::vector<std::string>{"--font", "dejavu-sans-12", "--size", "12"},
        {"--font", "dejavu-sans-12"},
        {"--font", "terminus", "--size", "16"},
        {"--font", "font1608", "--size", "16"}}) {
    std::vector<std::string> args = {"text"};
    args.insert(args.end(), ok.begin(), ok.end());
    args.emplace_back("Hi");
    const Outcome r = run(d, args);
    EXPECT_EQ(r.status, 0) << ok[1] << ": " << r.err;
    EXPECT_EQ(r.err, "") << ok[1];
  }
}

// The style words people type after a family are fontconfig's own: "DejaVu
// Sans Bold" is the face "DejaVu Sans:bold" gives (it was "no font of the
// family"); a family whose name ends in such a word stays that family.
TEST(TextCommand, StyleWordsAfterAFamilyChooseTheFace) {
  const struct {
    const char *typed, *pattern;
  } cases[] = {
      {"DejaVu Sans Bold", "DejaVu Sans:bold"},
      {"dejavu sans bold oblique", "DejaVu Sans:bold:oblique"},
      {"DejaVu Sans Oblique", "DejaVu Sans:oblique"},
      {"DejaVu Sans Condensed Bold", "DejaVu Sans Condensed:bold"},
      {"DejaVu Sans Extra Light", "DejaVu Sans:extralight"},
      {"DejaVu Serif Italic", "DejaVu Serif:italic"},
      {"Terminus Bold", "Terminus:bold"},
      {"DejaVu Sans Mono", "DejaVu Sans Mono"},
      {"DejaVu Sans Mono Bold", "DejaVu Sans Mono:bold"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FreeTypeFont::find_family(c.typed), FreeTypeFont::find_family(c.pattern)) << c.typed;
    EXPECT_NE(FreeTypeFont::find_family(c.typed), FreeTypeFont::find_family("DejaVu Sans")) << c.typed;
  }
  EXPECT_THROW(FreeTypeFont::find_family("DejaVu Sans Fat"), FontError);
  EXPECT_THROW(FreeTypeFont::find_family("No Such Family Bold"), FontError);
  // The command draws with that face.
  const fs::path d = scratch();
  const Outcome r = run(d, {"text", "--font", "DejaVu Sans Bold", "--size", "20", "Bold"});
  ASSERT_EQ(r.status, 0) << r.err;
  const FreeTypeFont bold(FreeTypeFont::find_family("DejaVu Sans:bold"), 20);
  EXPECT_EQ(differences(d, expected({"Bold"}, bold, Align::Left)), 0);
}

// Ink of a picture within x0 .. x1 - 1 and rows y0 .. y1 - 1 as a box: its
// bounds, and whether it is exactly the outline of that box.
struct InkBox {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, ink = 0;
  bool outline = false;
};
InkBox ink_box(const imaging::GreyImage &g, int x0, int x1, int y0, int y1) {
  InkBox b;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (g.at(x, y) < 128) {
        ++b.ink;
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  if (b.ink == 0) return b;
  b.outline = true;
  for (int y = b.top; y <= b.bottom; ++y)
    for (int x = b.left; x <= b.right; ++x) {
      const bool edge = x == b.left || x == b.right || y == b.top || y == b.bottom;
      b.outline = b.outline && (g.at(x, y) < 128) == edge;
    }
  return b;
}

// What no font has: a box where the character stands and one note naming
// the characters (stderr; status 0), not '?' or nothing. The built-in fonts
// have Cyrillic, Greek and the en dash.
TEST(TextCommand, CharactersNoFontHasAreNamedAndDrawnAsBoxes) {
  const fs::path d = scratch();
  const Outcome ru = run(d, {"text", "Привет мир – Ωμέγα"});
  ASSERT_EQ(ru.status, 0) << ru.err;
  EXPECT_EQ(ru.err, "");
  const BitmapFont &f1608 = Canvas::font_of(Font::F1608);
  for (char32_t cp : {U'П', U'р', U'–', U'Ω', U'έ'}) {
    GlyphView g;
    EXPECT_TRUE(f1608.find(cp, g)) << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(differences(d, expected({"Привет мир – Ωμέγα"}, f1608, Align::Left)), 0);

  const Outcome cjk = run(d, {"text", "a中b", "文中"});
  ASSERT_EQ(cjk.status, 0) << cjk.err;
  EXPECT_EQ(cjk.err, "inkpanel: no font has 中 (U+4E2D), 文 (U+6587): drawn as boxes\n");
  const imaging::GreyImage g = imaging::decode_file((d / "panel" / "last.png").string());
  // The second 8-pixel cell of the first line: a box on the baseline (row 13).
  const InkBox b = ink_box(g, 8, 16, 0, 16);
  EXPECT_TRUE(b.outline) << b.left << ".." << b.right << " x " << b.top << ".." << b.bottom;
  EXPECT_EQ(b.bottom, 13);
  EXPECT_GE(b.right - b.left, 3);
  EXPECT_GE(b.bottom - b.top, 6);
  const InkBox below = ink_box(g, 0, 8, 16, 32);  // the second line's first character, 文
  EXPECT_TRUE(below.outline);
  EXPECT_EQ(below.bottom, 16 + 13);
  // The same in a built-in font by name, and in show --text.
  const Outcome named = run(d, {"text", "--font", "dejavu-sans-16", "→中"});
  EXPECT_EQ(named.err, "inkpanel: no font has 中 (U+4E2D): drawn as a box\n");
}

// A FreeType font takes what it lacks from the installed font fontconfig
// offers for it, at the same size on the same baseline: DejaVu Sans has no
// mathematical bold capitals, DejaVu Math TeX Gyre has them; a font of only
// one CJK glyph (as Droid Sans Fallback has no Latin) gets its Latin too.
TEST(TextCommand, WhatAFreeTypeFontLacksComesFromAnInstalledFontThatHasIt) {
  const char *const math = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";
  if (!fs::exists(math))
    GTEST_SKIP() << math << " is not installed (fonts-dejavu-extra): no font to fall back on";
  const fs::path d = scratch();
  const Outcome r = run(d, {"text", "--font", "DejaVu Sans", "--size", "20", "A\U0001D400B"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const FreeTypeFont sans(kSans, 20), fallback(math, 20);
  GlyphView probe;
  ASSERT_FALSE(sans.find(U'\U0001D400', probe));
  Canvas want;
  TextStyle st;
  st.background = Blend::Opaque;
  int x = want.text(0, sans.ascent(), "A", sans, st, Anchor::Baseline);
  x = want.text(x, sans.ascent(), "\U0001D400", fallback, st, Anchor::Baseline);
  want.text(x, sans.ascent(), "B", sans, st, Anchor::Baseline);
  EXPECT_EQ(differences(d, want), 0);

  // A BDF font with one glyph, 中 as a filled 8 x 8 square: "Hi" from the fallback.
  const fs::path bdf = d / "one.bdf";
  std::ofstream(bdf.string())
      << "STARTFONT 2.1\nFONT -Test-One-Medium-R-Normal--16-160-75-75-C-80-ISO10646-1\nSIZE 16 75 75\n"
         "FONTBOUNDINGBOX 8 16 0 -2\nSTARTPROPERTIES 4\nFAMILY_NAME \"One\"\nPIXEL_SIZE 16\nFONT_ASCENT 14\n"
         "FONT_DESCENT 2\nENDPROPERTIES\nCHARS 1\nSTARTCHAR u4E2D\nENCODING 20013\nSWIDTH 500 0\nDWIDTH 8 0\n"
         "BBX 8 8 0 0\nBITMAP\nFF\nFF\nFF\nFF\nFF\nFF\nFF\nFF\nENDCHAR\nENDFONT\n";
  const Outcome one = run(d, {"text", "--font", bdf.string(), "--size", "16", "Hi中"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  const imaging::GreyImage g = imaging::decode_file((d / "panel" / "last.png").string());
  EXPECT_GT(ink_box(g, 0, 12, 0, 16).ink, 20);      // "Hi" drawn, from a font that has Latin
  const InkBox square = ink_box(g, 15, 40, 0, 16);  // 中 as the font draws it
  EXPECT_EQ(square.ink, 64);
  EXPECT_EQ(square.right - square.left, 7);
  EXPECT_EQ(square.bottom - square.top, 7);
}

// Where a CJK font is installed, DejaVu Sans takes CJK from it (no box, no note).
TEST(TextCommand, CjkTextInDejaVuSansTakesAnInstalledCjkFont) {
  try {
    const FontFallbacks list("DejaVu Sans");
    if (!list.covering(U'中')) GTEST_SKIP() << "no installed font has 中 (U+4E2D): no CJK fallback to show";
  } catch (const FontError &e) {
    GTEST_SKIP() << e.what();
  }
  const fs::path d = scratch();
  const Outcome r = run(d, {"text", "--font", "DejaVu Sans", "--size", "20", "中文"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const imaging::GreyImage g = imaging::decode_file((d / "panel" / "last.png").string());
  EXPECT_FALSE(ink_box(g, 0, 20, 0, 24).outline);
  EXPECT_GT(ink_box(g, 0, 40, 0, 24).ink, 40);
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
