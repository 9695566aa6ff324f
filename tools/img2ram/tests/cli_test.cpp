// img2ram as a person runs it: options, outputs, messages and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "picture.h"
#include "ram_image.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = ::testing::TempDir() + "img2ram_cli_" + info->name();
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file(const std::string &name) const { return dir_ + "/" + name; }

  Outcome run(const std::string &args) const {
    const std::string out = file("stdout");
    const std::string err = file("stderr");
    const int raw =
        std::system((std::string(IMG2RAM_EXE) + " " + args + " >'" + out + "' 2>'" + err + "'").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  // A landscape test card: a black frame, one black corner block and a grey ramp.
  img2ram::GreyPicture card() const {
    img2ram::GreyPicture p(250, 122);
    for (int x = 0; x < 250; ++x) p.at(x, 0) = p.at(x, 121) = 0;
    for (int y = 0; y < 122; ++y) p.at(0, y) = p.at(249, y) = 0;
    for (int y = 5; y < 20; ++y) {
      for (int x = 5; x < 30; ++x) p.at(x, y) = 0;
    }
    for (int y = 40; y < 100; ++y) {
      for (int x = 20; x < 230; ++x) p.at(x, y) = static_cast<std::uint8_t>((x - 20) * 255 / 210);
    }
    return p;
  }

  std::string dir_;
};

TEST_F(Cli, HelpListsEveryOption) {
  const Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char *option : {"--output", "--name", "--include", "--portrait", "--dither", "--threshold",
                             "--invert", "--raw", "--preview"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

TEST_F(Cli, RawWritesTheBytesTheConverterMakes) {
  img2ram::write_png(file("card.png"), card());
  const Outcome r = run("--raw --dither '" + file("card.png") + "' -o '" + file("card.bin") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  img2ram::Conversion conversion;
  conversion.dither = true;
  const img2ram::RamImage expected = img2ram::to_ram_image(card(), conversion);
  EXPECT_EQ(slurp(file("card.bin")), std::string(expected.begin(), expected.end()));
}

TEST_F(Cli, RawGoesToStandardOutputByDefault) {
  img2ram::write_png(file("card.png"), card());
  const Outcome r = run("--raw --invert '" + file("card.png") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  img2ram::Conversion conversion;
  conversion.invert = true;
  const img2ram::RamImage expected = img2ram::to_ram_image(card(), conversion);
  EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));
}

TEST_F(Cli, SourceIsTheTableWithNameAndOrigin) {
  img2ram::write_png(file("card.png"), card());
  const Outcome r =
      run("--name card_pic --threshold 100 '" + file("card.png") + "' -o '" + file("card.cpp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  img2ram::Conversion conversion;
  conversion.threshold = 100;
  img2ram::SourceText text;
  text.name = "card_pic";
  text.origin = "From card.png (landscape, threshold 100).";
  EXPECT_EQ(slurp(file("card.cpp")), img2ram::to_cpp_source(img2ram::to_ram_image(card(), conversion), text));
}

TEST_F(Cli, PortraitTakesTheTurnedPicture) {
  const img2ram::GreyPicture landscape = card();
  img2ram::GreyPicture portrait(122, 250);
  for (int c = 0; c < 250; ++c) {
    for (int r = 0; r < 122; ++r) portrait.at(r, 249 - c) = landscape.at(c, r);
  }
  img2ram::write_png(file("l.png"), landscape);
  img2ram::write_png(file("p.png"), portrait);
  ASSERT_EQ(run("--raw '" + file("l.png") + "' -o '" + file("l.bin") + "'").status, 0);
  ASSERT_EQ(run("--raw --portrait '" + file("p.png") + "' -o '" + file("p.bin") + "'").status, 0);
  EXPECT_EQ(slurp(file("l.bin")).size(), 4000u);
  EXPECT_EQ(slurp(file("l.bin")), slurp(file("p.bin")));
}

TEST_F(Cli, PreviewShowsTheLandscapeView) {
  img2ram::write_png(file("card.png"), card());
  const Outcome r = run("--raw '" + file("card.png") + "' -o '" + file("x.bin") + "' --preview '" +
                        file("view.png") + "' --preview-scale 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const img2ram::GreyPicture view = img2ram::read_picture(file("view.png"));
  ASSERT_EQ(view.width, 500);
  ASSERT_EQ(view.height, 244);
  EXPECT_EQ(view.at(0, 0), 0);        // frame
  EXPECT_EQ(view.at(12, 12), 0);      // corner block
  EXPECT_EQ(view.at(70, 12), 255);    // beside it
  EXPECT_EQ(view.at(60, 140), 0);     // dark end of the ramp
  EXPECT_EQ(view.at(440, 140), 255);  // light end
}

struct Failure {
  const char *what;
  std::string args;  // $D is the test's folder
  int status;
  std::string message;  // expected standard error, $D replaced
};

std::string expand(std::string s, const std::string &dir) {
  for (std::size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, dir);
  return s;
}

TEST_F(Cli, FailuresExplainThemselves) {
  img2ram::write_png(file("small.png"), img2ram::GreyPicture(100, 50));
  img2ram::write_png(file("tall.png"), img2ram::GreyPicture(122, 250));
  std::ofstream(file("text.png")) << "this is not a picture\n";
  {
    // A PNG cut off after its header.
    img2ram::write_png(file("whole.png"), card());
    const std::string whole = slurp(file("whole.png"));
    std::ofstream(file("cut.png"), std::ios::binary) << whole.substr(0, 60);
  }
  const Failure cases[] = {
      {"wrong size", "$D/small.png", 1,
       "img2ram: $D/small.png: picture is 100 x 50, landscape needs 250 x 122 (or scale it with --fit)\n"},
      {"portrait given as landscape", "$D/tall.png", 1,
       "img2ram: $D/tall.png: picture is 122 x 250, landscape needs 250 x 122 (this one looks portrait: try "
       "--portrait) (or scale it with --fit)\n"},
      {"missing file", "$D/none.png", 1, "img2ram: cannot open $D/none.png: No such file or directory\n"},
      {"not a picture", "$D/text.png", 1,
       "img2ram: $D/text.png: not a picture in a format read here (PNG, JPEG, BMP, GIF)\n"},
      {"bad name", "--name 9lives $D/small.png", 2, "img2ram: --name 9lives is not a C identifier\n"},
      {"output folder missing", "--raw $D/whole.png -o $D/no/such/dir/out.bin", 1,
       "img2ram: cannot write $D/no/such/dir/out.bin\n"},
  };
  for (const Failure &c : cases) {
    const Outcome r = run(expand(c.args, dir_));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, expand(c.message, dir_)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }

  // A file cut off inside its data is refused, not half converted.
  const Outcome cut = run(file("cut.png"));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "img2ram: " + file("cut.png") + ": truncated PNG: the file ends early\n");
  EXPECT_EQ(cut.out, "");

  // Bad option values are refused by the parser, not converted.
  for (const char *args : {"--threshold 300 x.png", "--preview-scale 0 x.png", "--bogus x.png", ""}) {
    const Outcome r = run(args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_NE(r.err, "") << args;
  }
}

}  // namespace
