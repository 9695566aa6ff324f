// img2ram as a person runs it: options, outputs, messages and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/img2ram/picture.h"
#include "tools/img2ram/ram_image.h"

namespace {

// Runs the img2ram executable through the shell on pictures written for each test, and compares
// exit status, both output streams and output files with expected bytes or texts. The fixture
// gives each test an empty folder; run() sends the streams into files there and reads them back as
// an Outcome. Where whole images or tables are compared, the expected value often comes from
// calling the library directly with the settings the options stand for, so the command line is
// checked against the converter. Status 1 means an input, an output or a limit stopped the run, 2
// that an option was refused.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Reads in binary, so image bytes arrive unchanged, zeros included. A file that cannot be opened
// gives an empty string and no failure, so comparing two files needs a check of size or status
// beside it.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder of this run's own: the same test may run at the same moment
    // in another build of the tree, and a fixed name would be shared.
    std::string t = ::testing::TempDir() + "img2ram_cli_" + info->name() + "_XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr) << t;
    dir_ = t;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file(const std::string &name) const { return dir_ + "/" + name; }

  // The arguments reach the shell as plain text, so quotes and $(...) in them work as typed at a
  // prompt. Each call overwrites the stream files of the call before, which is why both are read
  // into the Outcome at once.
  Outcome run(const std::string &args) const {
    const std::string out = file("stdout");
    const std::string err = file("stderr");
    const int raw =
        std::system((std::string(IMG2RAM_EXE) + " " + args + " >'" + out + "' 2>'" + err + "'").c_str());
    // std::system gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512,
    // and WEXITSTATUS takes out the 2. A run ended by a signal gives -1, or 128 plus the signal
    // number if the shell reports it, and neither equals an expected 0, 1 or 2.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  // A landscape test card: a black frame, one black corner block and a grey ramp.
  img2ram::GreyPicture card() const {
    // Without a third argument the picture starts white, so just the dark parts are drawn.
    img2ram::GreyPicture p(250, 122);
    for (int x = 0; x < 250; ++x) p.at(x, 0) = p.at(x, 121) = 0;
    for (int y = 0; y < 122; ++y) p.at(0, y) = p.at(249, y) = 0;
    // The block sits near one corner only, so a mirrored or turned result differs from the right
    // one.
    for (int y = 5; y < 20; ++y) {
      for (int x = 5; x < 30; ++x) p.at(x, y) = 0;
    }
    for (int y = 40; y < 100; ++y) {
      // Multiplying before dividing keeps the ramp smooth: x 20 gives 0, x 125 gives 127 and x 229
      // gives 253. Threshold 128 therefore turns black up to column 125, and threshold 100 up to
      // column 102, so the two settings give different images.
      for (int x = 20; x < 230; ++x) p.at(x, y) = static_cast<std::uint8_t>((x - 20) * 255 / 210);
    }
    return p;
  }

  std::string dir_;
};

TEST_F(Cli, HelpListsEveryOption) {
  const Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  // This list is kept by hand; an option has to be added here for its help text to be checked.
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
  // Apart from dithering the settings stay at the library's defaults, so the test also ties the
  // tool's own defaults to them.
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
  // The whole stream must equal the image, so a notice printed to standard output beside the bytes
  // would fail here.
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
  // The origin names the file without its folder, so the generated text does not depend on where
  // the picture lay. The include stays at its default, which the tool must share.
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
  // Two unreadable files would compare equal as empty strings, so the size is pinned first.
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
  // At scale 2 a view position halves to the picture's pixel: (12, 12) is (6, 6) inside the block
  // and (70, 12) is (35, 6) beside it. On the ramp, (60, 140) is (30, 70) with grey 12, and (440,
  // 140) is (220, 70) with grey 242, one on each side of the default threshold 128.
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

// The search restarts at the beginning after each replacement, so the loop ends only because the
// folder's path does not itself contain $D.
std::string expand(std::string s, const std::string &dir) {
  for (std::size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, dir);
  return s;
}

TEST_F(Cli, FailuresExplainThemselves) {
  // This size fits neither orientation and gets the plain message, while 122 x 250 is exactly the
  // portrait size and gets the hint as well.
  img2ram::write_png(file("small.png"), img2ram::GreyPicture(100, 50));
  img2ram::write_png(file("tall.png"), img2ram::GreyPicture(122, 250));
  std::ofstream(file("text.png")) << "this is not a picture\n";
  {
    // A PNG cut off after its header.
    img2ram::write_png(file("whole.png"), card());
    const std::string whole = slurp(file("whole.png"));
    // The signature and the header chunk take 8 + 25 = 33 bytes, so 60 bytes keep a readable
    // header of the right size and the fault shows up only further on.
    std::ofstream(file("cut.png"), std::ios::binary) << whole.substr(0, 60);
  }
  // Each case has to fail for its own reason. The bad name comes with a picture of the wrong size
  // and still expects status 2, so options are checked before the picture. The missing output
  // folder comes with a good picture, so that writing is what fails.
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
    // Standard output must stay empty on failure, or a redirected run would leave part of a table
    // behind.
    EXPECT_EQ(r.out, "") << c.what;
  }

  // A file cut off inside its data is refused, not half converted.
  const Outcome cut = run(file("cut.png"));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "img2ram: " + file("cut.png") + ": truncated PNG: the file ends early\n");
  EXPECT_EQ(cut.out, "");

  // Bad option values are refused by the parser, not converted.
  for (const char *args : {"--threshold 300 x.png", "--preview-scale 0 x.png", "--bogus x.png", "",
                           "--method bogus x.png", "--fit squeeze x.png", "--rotate 45 x.png",
                           "--window 1,2,3 x.png", "--window 0,7,0,9 --drawing 8,8 x.png"}) {
    // No x.png is made here, so status 2 rather than 1 shows that the refusal comes before the
    // file is opened. The empty case is a run without an input, and the last one gives two target
    // options at once.
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err, "") << args;
  }
}

// ---------------------------------------------------------------------------
// Scaling, windows and icons.

namespace im = inkpanel::imaging;

// A PNG that is only its signature, its header claiming a size and the start
// of its first data chunk: enough for libpng to read up to the pixels.
void write_png_header(const std::string &path, std::uint32_t w, std::uint32_t h) {
  // The chunk type is part of the string because a PNG checksum covers type and data, but not the
  // length in front of them.
  std::string chunk = "IHDR";
  for (std::uint32_t v : {w, h}) {
    // PNG numbers have their highest byte first: 16384 is written as 00 00 40 00.
    for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>((v >> s) & 0xFF);
  }
  // The explicit count is needed because a plain C string would stop at the first zero byte; the
  // literals with zeros below do the same.
  chunk += std::string("\x08\x00\x00\x00\x00", 5);
  // zlib's crc32 is the checksum PNG uses. With a wrong one libpng would object to the header
  // itself, and the size checks would not be reached.
  const auto crc = crc32(0, reinterpret_cast<const Bytef *>(chunk.data()), static_cast<uInt>(chunk.size()));
  std::string file = "\x89PNG\r\n\x1a\n";
  file += std::string("\x00\x00\x00\x0d", 4) + chunk;
  for (int s = 24; s >= 0; s -= 8) file += static_cast<char>((crc >> s) & 0xFF);
  file += std::string("\x00\x00\x00\x10IDAT", 8);
  std::ofstream(path, std::ios::binary) << file;
}

TEST_F(Cli, FitScalesAPictureOfAnySize) {
  // 1000 x 500 black, contained: scale min(0.25, 0.244) -> 244 x 122 at x 3.
  img2ram::write_png(file("wide.png"), img2ram::GreyPicture(1000, 500, 0));
  const Outcome r = run("--raw --fit contain '" + file("wide.png") + "' -o '" + file("wide.bin") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = slurp(file("wide.bin"));
  ASSERT_EQ(bytes.size(), 4000u);
  for (int k = 0; k < 250; ++k) {  // RAM line k is landscape column k
    // The scaled picture is 244 columns wide, which leaves (250 - 244) / 2 = 3 white columns on
    // each side: 0 to 2 and 247 to 249.
    const bool white = k < 3 || k >= 247;
    for (int j = 0; j < 16; ++j) {
      // The cast makes the expected byte a char like those in the string; where char is signed,
      // 0xFF read from the file would otherwise compare as -1 against 255.
      const auto want = static_cast<char>(!white ? 0x00 : j == 15 ? 0xC0 : 0xFF);
      ASSERT_EQ(bytes[static_cast<std::size_t>(k * 16 + j)], want) << "column " << k << " byte " << j;
    }
  }
  // Cover fills the panel; without --fit the size is refused from the header.
  ASSERT_EQ(run("--raw --fit cover '" + file("wide.png") + "' -o '" + file("c.bin") + "'").status, 0);
  EXPECT_EQ(slurp(file("c.bin")), std::string(4000, '\0'));
  const Outcome plain = run("--raw '" + file("wide.png") + "'");
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "img2ram: " + file("wide.png") +
                           ": picture is 1000 x 500, landscape needs 250 x 122 (or scale it with --fit)\n");
}

TEST_F(Cli, WindowAndDrawingBuffers) {
  // A 50-line window of panel X 8..31: the picture is 50 x 24, 3 bytes a line.
  img2ram::GreyPicture part(50, 24);
  for (int y = 0; y < 24; ++y) {
    // Diagonal stripes three pixels apart look different when mirrored, so a swapped direction
    // cannot pass.
    for (int x = 0; x < 50; ++x) part.at(x, y) = ((x + y) % 3) ? 255 : 0;
  }
  img2ram::write_png(file("part.png"), part);
  const Outcome r =
      run("--raw --window 8,31,100,149 '" + file("part.png") + "' -o '" + file("part.bin") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  im::DitherOptions plain;
  plain.method = im::Dither::threshold;
  const std::vector<std::uint8_t> want = im::part_pic_image(im::dither(part, plain), {8, 31, 100, 149});
  EXPECT_EQ(want.size(), 150u);
  EXPECT_EQ(slurp(file("part.bin")), std::string(want.begin(), want.end()));
  const Outcome source = run("--window 8,31,100,149 --name part_pic '" + file("part.png") + "'");
  ASSERT_EQ(source.status, 0) << source.err;
  EXPECT_NE(source.out.find("For Dis_part_pic(8, 31, 100, 149, part_pic)"), std::string::npos) << source.out;
  EXPECT_NE(source.out.find("const unsigned char part_pic[150] = {"), std::string::npos);
  // The labels of both end lines must appear, so the table has to cover the window from 149 to
  // 100.
  EXPECT_NE(source.out.find("/* 149 */"), std::string::npos);
  EXPECT_NE(source.out.find("/* 100 */"), std::string::npos);

  // A 32 x 32 icon for Dis_Drawing, scaled from 64 x 64: 4 bytes a line.
  img2ram::write_png(file("icon.png"), img2ram::GreyPicture(64, 64, 0));
  const Outcome icon =
      run("--raw --drawing 32,32 --fit stretch '" + file("icon.png") + "' -o '" + file("icon.bin") + "'");
  ASSERT_EQ(icon.status, 0) << icon.err;
  EXPECT_EQ(slurp(file("icon.bin")), std::string(128, '\0'));
}

// What goes into the generated source from outside (--include, the input's
// name in the comment) cannot add lines of its own to it.
TEST_F(Cli, GeneratedSourceTakesNoInjectedLines) {
  img2ram::write_png(file("card.png"), card());
  struct Case {
    const char *what;
    // printf turns \n into a newline and a doubled backslash into one. The shell strips newlines
    // at the end of $(...), so a newline under test has to stand before other text.
    const char *include;  // printf format, so the shell passes quotes and newlines
  };
  // The case a//b.h consists of allowed characters and is refused for the comment start they form;
  // the others each hold a character outside the allowed set.
  const Case refused[] = {
      {"quote and newlines", "a.h\"\\n#error injected\\n//"},
      {"newline", "demo.h\\n#error injected"},
      {"backslash", "a\\\\b.h"},
      {"comment start", "a/*b.h"},
      {"line comment", "a//b.h"},
      {"angle brackets", "<stdio.h>"},
      {"space", "my header.h"},
  };
  for (const Case &c : refused) {
    const Outcome r =
        run(std::string("--include \"$(printf '") + c.include + "')\" '" + file("card.png") + "'");
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find("cannot be written in an #include"), std::string::npos) << c.what << ": " << r.err;
    // The first newline must be the last character, so a newline in the refused value may not
    // appear as such in the message.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": one line, newlines escaped: " << r.err;
  }
  for (const char *fine : {"demo.h", "pictures/card-1.h", "../Inc/demo.h", "c++/x_y.hpp"}) {
    const Outcome r = run(std::string("--include '") + fine + "' '" + file("card.png") + "'");
    ASSERT_EQ(r.status, 0) << fine << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("#include \"") + fine + "\"\n"), std::string::npos) << fine;
  }
  img2ram::SourceText text;
  text.include = "a.h\"\n#error injected";
  // The library refuses the header by itself too, so a caller that does not come through the
  // command line gets the same rule.
  EXPECT_THROW(img2ram::to_cpp_source(img2ram::RamImage{}, text), std::invalid_argument);

  // An input whose name has lines of its own (a name cannot hold the "*/"
  // that would end the comment: the base name has no slash).
  const std::string odd = "x\n#error injected\r\n.png";
  img2ram::write_png(file(odd), card());
  const Outcome r = run("'" + file(odd) + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("\n#error"), std::string::npos) << r.out;
  // Both searches give the same position only if the first comment end is the one directly before
  // the #include.
  EXPECT_EQ(r.out.find("*/"), r.out.find("*/\n#include")) << "the only comment end is the header's own:\n"
                                                          << r.out;
  EXPECT_NE(r.out.find("From x?#error injected??.png"), std::string::npos) << r.out;
  // The comment end is broken up by a space, and of the escape sequence only the control character
  // is replaced; the printable rest stays.
  EXPECT_EQ(img2ram::comment_text("a */ b\x1b[2J"), "a * / b?[2J");
}

TEST_F(Cli, HugeHeadersAreRefusedBeforeDecoding) {
  // 16384 x 16384 is 268435456 pixels, over the limit of 50000000. The file holds no pixel data,
  // so an attempt to decode it would end in a different message.
  write_png_header(file("huge.png"), 16384, 16384);
  img2ram::write_png(file("part.png"), img2ram::GreyPicture(40, 24));
  // The last two cases rest on the driver's arithmetic. A window from X 0 to 8 touches X bytes 0
  // and 1, but (8 - 0) / 8 sends one. A drawing 9 high needs two bytes a line, but ceil((9 - 1) /
  // 8) is one.
  const Failure cases[] = {
      {"exact size wanted", "$D/huge.png", 1,
       "img2ram: $D/huge.png: picture is 16384 x 16384, landscape needs 250 x 122 (or scale it with "
       "--fit)\n"},
      {"above the pixel limit", "--fit cover $D/huge.png", 1,
       "img2ram: $D/huge.png: PNG header declares 16384 x 16384 = 268435456 pixels, more than the limit of "
       "50000000\n"},
      {"a limit of its own", "--fit cover --max-pixels 900 $D/part.png -o $D/x", 1,
       "img2ram: $D/part.png: PNG header declares 40 x 24 = 960 pixels, more than the limit of 900\n"},
      {"window picture of the wrong size", "--window 8,31,100,149 $D/part.png", 1,
       "img2ram: $D/part.png: picture is 40 x 24, the window needs 50 x 24 (or scale it with --fit)\n"},
      {"window the driver cannot fill", "--window 0,8,0,9 $D/part.png", 2,
       "img2ram: --window: panel X end 8 is a multiple of 8: the driver sends (end - start) / 8 = 1 bytes a "
       "line for a window 2 X bytes wide\n"},
      {"drawing height the driver cannot send", "--drawing 9,40 $D/part.png", 2,
       "img2ram: --drawing: XSIZE must be 2..255 with a remainder by 8 other than 1 (Dis_Drawing sends "
       "ceil((XSIZE - 1) / 8) bytes a line), YSIZE 1..255\n"},
  };
  for (const Failure &c : cases) {
    const Outcome r = run(expand(c.args, dir_));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, expand(c.message, dir_)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST_F(Cli, AbsurdSizesAreRefusedForTheirMemoryNotAborted) {
  // A header whose size passes a pixel limit lifted to the maximum: the
  // memory its decoding needs is worked out from the header and refused
  // before anything is allocated (so this runs under AddressSanitizer too,
  // whose operator new would abort). The tool says what it would need.
  write_png_header(file("absurd.png"), 0x7FFFFFFF, 0x7FFFFFFF);
  // The limit given is the largest 64-bit unsigned value, so the pixel check passes and the memory
  // check is what must refuse.
  const Outcome r = run("--fit cover --max-pixels 18446744073709551615 '" + file("absurd.png") + "'");
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 tests whether the message starts with this text. The
  // amount after "about" is left out, so the estimate may change without breaking the test.
  EXPECT_EQ(r.err.rfind("img2ram: " + file("absurd.png") +
                            ": decoding this PNG of 2147483647 x 2147483647 at 1/64 needs about ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("more than the limit of 48 MiB; that is more than --max-memory allows (65536)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");

  // Within reach of --max-memory: the message says which value allows it.
  // (Stretched, a tall picture is decoded at its full 2 MB.)
  img2ram::write_png(file("big.png"), img2ram::GreyPicture(2, 1000000));
  // The picture takes 2 x 1000000 bytes, more than 1 MiB (1048576) and well within the 64 MiB of
  // the second run. The value suggested between the two texts is not pinned.
  const Outcome small = run("--max-memory 1 --fit stretch '" + file("big.png") + "' -o '" + file("x") + "'");
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(small.err.find("more than the limit of 1 MiB; --max-memory "), std::string::npos) << small.err;
  EXPECT_NE(small.err.find(" allows it\n"), std::string::npos) << small.err;
  const Outcome allowed =
      run("--max-memory 64 --fit stretch '" + file("big.png") + "' -o '" + file("x") + "'");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
}

}  // namespace
