// `inkpanel text` laying out a screen on the virtual panel: several texts,
// each with the options given before it; lines and rectangles; text drawn
// over a box without cutting it; drawing in the order given; notes naming
// what reaches past the panel; invocations of before read as before; and the
// refusals, all before the panel is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/fonts.h"
#include "inkpanel/imaging.h"
#include "apps/inkpanel/tests/support.h"

namespace {

namespace fs = std::filesystem;
using namespace inkpanel;

namespace support = inkpanel::test_support;

fs::path scratch() { return support::scratch("layout"); }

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

imaging::GreyImage shown(const fs::path &dir) {
  return imaging::decode_file((dir / "panel" / "last.png").string());
}

// Pixels where the panel's last picture and the canvas differ.
int differences(const fs::path &dir, const Canvas &want) {
  const imaging::GreyImage g = shown(dir);
  int n = 0;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) n += (g.at(x, y) < 128) != (want.pixel(x, y) == Color::Black);
  return n;
}

const GlyphSource &named(const char *name) { return *fonts::font_named(name); }

TextStyle style(Align a = Align::Left, Blend b = Blend::Opaque, Color c = Color::Black) {
  TextStyle s;
  s.align = a;
  s.background = b;
  s.color = c;
  return s;
}

// Each TEXT takes the --at given just before it, and the font, size,
// alignment and width given before it, which hold for the texts after it;
// a text without --at goes below the one before, at its x.
TEST(Layout, EachTextTakesTheOptionsGivenBeforeIt) {
  const fs::path d = scratch();
  const Outcome r = run(d, {"text",         "--at",
                            "2,2",          "--font",
                            "font1206",     "Top left",
                            "--at",         "120,30",
                            "--font",       "dejavu-sans-16",
                            "--width",      "120",
                            "--align",      "right",
                            "Right of 120", "below it, still right",
                            "--at",         "4,90",
                            "--align",      "left",
                            "--size",       "16",
                            "--font",       "font1608",
                            "--scale",      "2",
                            "Big"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // all of it fits: no note
  Canvas want;
  want.text_box(2, 2, 248, "Top left", named("font1206"), style());
  const int h = want.text_box(120, 30, 120, "Right of 120", named("dejavu-sans-16"), style(Align::Right));
  want.text_box(120, 30 + h, 120, "below it, still right", named("dejavu-sans-16"), style(Align::Right));
  TextStyle big = style();
  big.scale = 2;
  want.text_box(4, 90, 246, "Big", Canvas::font_of(Font::F1608), big);
  EXPECT_EQ(differences(d, want), 0);
}

// A box drawn first keeps its border under a --transparent text; an opaque
// text (the default, as before) cuts it with its cells.
TEST(Layout, TransparentTextKeepsTheBoxBehindItOpaqueTextCutsIt) {
  const struct {
    const char *background;
    bool border_whole;
  } cases[] = {{"--transparent", true}, {"--opaque", false}};
  for (const auto &c : cases) {
    const fs::path d = scratch();
    const Outcome r = run(d, {"text", "--rect", "0,0,250,122", "--line", "0,60,249,60", c.background, "--at",
                              "20,0", "Over the edge", "--at", "20,53", "and the line"});
    ASSERT_EQ(r.status, 0) << c.background << ": " << r.err;
    const imaging::GreyImage g = shown(d);
    int top = 0, middle = 0;
    for (int x = 0; x < g.width; ++x) {
      top += g.at(x, 0) < 128;
      middle += g.at(x, 60) < 128;
    }
    EXPECT_EQ(top == g.width, c.border_whole) << c.background << ": " << top << " of the top row black";
    EXPECT_EQ(middle == g.width, c.border_whole) << c.background << ": " << middle << " of row 60 black";
    // The text itself is there either way.
    Canvas text_only;
    const int ink = text_only.text(20, 0, "Over the edge", Canvas::font_of(Font::F1608),
                                   style(Align::Left, Blend::BlackOnly));
    EXPECT_GT(ink, 20) << c.background;
    int text_ink = 0;
    for (int y = 2; y < 14; ++y)
      for (int x = 21; x < ink; ++x) text_ink += g.at(x, y) < 128;
    EXPECT_GT(text_ink, 30) << c.background;
  }
}

// Later items are drawn over earlier ones; --color holds for the texts and
// shapes after it: a header bar in black with white text on it.
TEST(Layout, ItemsAreDrawnInTheOrderGiven) {
  const fs::path d = scratch();
  {
    const Outcome r = run(d, {"text", "--at", "10,10", "Hidden", "--fill-rect", "0,0,250,122"});
    ASSERT_EQ(r.status, 0) << r.err;
    const imaging::GreyImage g = shown(d);
    int white = 0;
    for (auto v : g.pixels) white += v >= 128;
    EXPECT_EQ(white, 0);  // the rectangle came after the text
  }
  const Outcome r =
      run(d, {"text", "--fill-rect", "0,0,250,20", "--color", "white", "--transparent", "--at", "4,2",
              "Header", "--line", "0,19,249,19", "--color", "black", "--opaque", "--at", "4,40", "Body"});
  ASSERT_EQ(r.status, 0) << r.err;
  Canvas want;
  want.fill_rect(0, 0, 250, 20);
  want.text_box(4, 2, 246, "Header", Canvas::font_of(Font::F1608),
                style(Align::Left, Blend::BlackOnly, Color::White));
  want.line(0, 19, 249, 19, Color::White);
  want.text_box(4, 40, 246, "Body", Canvas::font_of(Font::F1608), style());
  EXPECT_EQ(differences(d, want), 0);
}

// What reaches past the panel is named on stderr; the update still happens.
TEST(Layout, WhatReachesPastThePanelIsNamedInANote) {
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += i ? " ab" : "ab";
  const struct {
    std::vector<std::string> args;
    const char *note;  // nullptr: nothing on stderr
  } cases[] = {
      {{"--at", "4,100", "Humidity", "40 %"},
       "inkpanel: text 2 \"40 %\" at 4,116 reaches past the panel's bottom edge (x 4..35, y 116..131; the "
       "panel "
       "is x 0..249, y 0..121): what lies beyond is not shown\n"},
      {{"--at", "0,0", "One", "--at", "200,0", "--width", "100", "--font", "font1206",
        "too wide for the edge"},
       "\"too wide for the edge\" at 200,0 reaches past the panel's right edge"},
      {{"--fill-rect", "300,0,10,10"},
       "inkpanel: --fill-rect 300,0,10,10 lies beyond the panel's right edge (x 300..309, y 0..9; the panel "
       "is x "
       "0..249, y 0..121): not shown\n"},
      {{"--rect", "-5,-5,20,20", "--line", "0,0,249,121"},
       "--rect -5,-5,20,20 reaches past the panel's left and top edge"},
      {{"--at", "0,106", "Last row", "--rect", "0,0,250,122"}, nullptr},
      // 600 lines of 16 pixels: where it ends, however far past the panel.
      {{"--width", "20", "--at", "0,0", long_text},
       "at 0,0 reaches past the panel's bottom edge (x 0..15, y 0..9599;"},
  };
  for (const auto &c : cases) {
    const fs::path d = scratch();
    std::vector<std::string> args = {"text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(d, args);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    if (c.note == nullptr)
      EXPECT_EQ(r.err, "") << c.args[0];
    else
      EXPECT_NE(r.err.find(c.note), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(fs::exists(d / "panel" / "last.png")) << c.args[0];
  }
}

// With each option given once and none of the layout's own, an option holds
// for every line wherever it stands and --at places the first line, as the
// command has always read them: these draw alike.
TEST(Layout, InvocationsOfBeforeReadTheirOptionsAsBefore) {
  const std::vector<std::vector<std::string>> same = {
      {"text", "--size", "12", "--at", "10,20", "A line", "Another"},
      {"text", "A line", "--size", "12", "Another", "--at", "10,20"},
      {"text", "A line", "Another", "--at", "10,20", "--size", "12"},
  };
  Canvas want;
  const int h = want.text_box(10, 20, 240, "A line", Canvas::font_of(Font::F1206), style());
  want.text_box(10, 20 + h, 240, "Another", Canvas::font_of(Font::F1206), style());
  for (const auto &args : same) {
    const fs::path d = scratch();
    const Outcome r = run(d, args);
    ASSERT_EQ(r.status, 0) << args[1] << ": " << r.err;
    EXPECT_EQ(differences(d, want), 0) << args[1] << " " << args[2];
  }
}

// Refused with status 2 before the panel (or its folder) is touched.
TEST(Layout, MistakesAreRefusedBeforeThePanelIsTouched) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--at", "0,0", "A", "--at", "0,40", "B", "--font", "font1206"},
       "inkpanel: --font font1206 comes after the last text or shape, so it is for nothing: give it before "
       "the "
       "text it is for"},
      {{"--at", "0,0", "A", "--at", "0,40"}, "--at 0,40 comes after the last text or shape"},
      {{"--rect", "0,0,0,5"}, "--rect: '0,0,0,5': the width and height are at least 1"},
      {{"--line", "0,0,300"}, "--line: expected X0,Y0,X1,Y1 (four whole numbers"},
      {{"--fill-rect", "0,0,99999,5"}, "--fill-rect: expected X,Y,W,H"},
      {{"--width", "0", "A"}, "--width"},
      {{"--color", "red", "A"}, "--color"},
      {{"--partial"}, "TEXT is required"},
  };
  for (const auto &c : cases) {
    const fs::path d = scratch();
    std::vector<std::string> args = {"text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(d, args);
    EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_FALSE(fs::exists(d / "panel")) << c.args[0];
  }
  // Shapes alone need no text.
  const fs::path d = scratch();
  const Outcome r = run(d, {"text", "--rect", "10,10,20,20"});
  ASSERT_EQ(r.status, 0) << r.err;
  Canvas want;
  want.rect(10, 10, 20, 20);
  EXPECT_EQ(differences(d, want), 0);
}

}  // namespace

// Each text's font as the fonts' rules take it: a built-in font at its own
// size where no --size was given for that text, a family at the size given
// for it; what no font has is named, as for the lines of before.
TEST(Layout, EachTextsFontFollowsTheFontRulesAndNamesWhatNoFontHas) {
  const fs::path d = scratch();
  const Outcome ok = run(d, {"text", "--at", "0,0", "--font", "dejavu-sans-12", "small", "--at", "0,40",
                             "--font", "dejavu-sans-16", "x \xe4\xb8\xad"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("inkpanel: no font has \xe4\xb8\xad (U+4E2D): drawn as a box"), std::string::npos)
      << ok.err;
  // The built-in font's size is its own: --size given later, for the next text, is not its.
  const Outcome later =
      run(d, {"text", "--font", "dejavu-sans-12", "a", "--font", "DejaVu Sans", "--size", "20", "b"});
  EXPECT_EQ(later.status, 0) << later.err;
  // Given before it, the size holds for it, and a built-in font refuses a size not its own.
  const Outcome before =
      run(d, {"text", "--size", "20", "--font", "DejaVu Sans", "a", "--font", "dejavu-sans-12", "b"});
  EXPECT_EQ(before.status, 2) << before.err;
  EXPECT_NE(before.err.find("--size 20: dejavu-sans-12 is a built-in font of its own size only"),
            std::string::npos)
      << before.err;
}
