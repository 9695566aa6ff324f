// img2ram: turns a picture (PNG, JPEG, BMP, GIF) into a RAM image for the
// 122 x 250 panel: the full screen for Dis_full_pic, a window for
// Dis_part_pic or an icon for Dis_Drawing, as a C++ table (the demo's
// vorlane.cpp) or as the raw bytes. The conversion is the imaging library's.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "inkpanel/limit_options.h"
#include "util/out_file.h"
#include "util/own_file.h"
#include "tools/img2ram/picture.h"
#include "tools/img2ram/ram_image.h"

namespace {

namespace im = inkpanel::imaging;

// The name becomes the array's name in the generated source, so an empty string, a leading digit
// or any character other than a letter, digit or _ is refused: "icon_8" passes, "8icon" and
// "my-icon" do not. The casts keep bytes above 0x7F from reaching the ctype functions as negative
// values, which would be undefined.
bool is_identifier(const std::string &name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Cuts after the last slash, so "pics/cat.png" gives "cat.png" and a path without a slash comes
// back whole. The origin line in the generated source thus does not depend on the directory the
// tool was given.
std::string base_name(const std::string &path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Declared noreturn because it only throws. write_output() uses it for both kinds of output, so
// either failure carries the same error kind and names its target.
[[noreturn]] void write_failed(const std::string &what) {
  throw im::Error(im::ErrorKind::write_failed, what, "cannot write " + what);
}

// Files go through the project's one writer (files::OutFile): a new
// temporary name beside the output, created exclusively and never through a
// link, renamed over it when complete.
void write_output(const std::string &path, const std::string &bytes) {
  if (path == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may meet a full disk or a closed pipe only when they are flushed, so the
    // stream's state is tested after the flush and not straight after write().
    std::cout.flush();
    if (!std::cout) write_failed("standard output");
    return;
  }
  try {
    inkpanel::files::OutFile file(path, 0666);
    file.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Must come last: until the commit, the bytes exist only under the temporary name, and
    // whatever stood at path is untouched.
    file.commit();
  } catch (const std::runtime_error &) {
    write_failed(path);  // the failed temporary is gone with the writer
  }
}

// Each phrase carries its own trailing comma and space because run() puts "threshold N" right
// after it. Plain thresholding yields an empty string, since those words already describe it.
const char *method_words(im::Dither method) {
  switch (method) {
    case im::Dither::floyd_steinberg:
      return "Floyd-Steinberg dithered, ";
    case im::Dither::atkinson:
      return "Atkinson dithered, ";
    case im::Dither::ordered:
      return "ordered dithered, ";
    case im::Dither::threshold:
      return "";
  }
  // Reached only by a value that is none of the enumerators. With no default label in the switch,
  // a compiler can still warn when a new method is left out.
  return "";
}

// What the output is for, and the picture size that needs.
struct Target {
  // Decides which other fields hold something: window is filled only for part, x_size and y_size
  // only for drawing. Every kind sets width and height.
  enum Kind { full, part, drawing } kind = full;
  im::PartWindow window;
  int x_size = 0;  // Dis_Drawing's sizes
  int y_size = 0;
  // Size of the picture as it must be after --rotate, in picture terms: except for a portrait full
  // screen, width counts panel lines and height counts panel X pixels.
  int width = 0;
  int height = 0;
};

// The tool; main() adds the last catch around it.
int run(int argc, char **argv) {
  CLI::App app{
      "img2ram: converts a picture (PNG, JPEG, BMP or GIF) into a RAM image of the 122 x 250\n"
      "e-paper panel. By default the full screen (250 lines of 16 bytes, line 249 first,\n"
      "bit 7 = lowest panel X, 1 = white) for Dis_full_pic; --window for Dis_part_pic and\n"
      "--drawing for Dis_Drawing. The picture is 250 x 122 landscape as the demo is viewed\n"
      "(its left column is panel line 249, its top row panel X 0), or 122 x 250 with\n"
      "--portrait; with --fit a picture of any size is scaled onto it. Colour is reduced\n"
      "to grey and transparency is laid over white.\n"
      "Exit status: 0 done, 1 the picture or an output failed, 2 bad options.",
      "img2ram"};

  // The options below bind to these variables by reference, so they must outlive app.parse().
  // Their initial values are the defaults, and capture_default_str() copies them into the help
  // text when an option is registered.
  std::string input;
  std::string output = "-";
  std::string name = "vorlane";
  std::string include = "demo.h";
  std::string preview;
  int preview_scale = 1;
  bool portrait = false;
  bool raw = false;
  img2ram::Conversion conversion;
  std::string fit_name;
  std::string method_name = "threshold";
  int degrees = 0;
  std::vector<int> window;
  std::vector<int> drawing;
  std::uint64_t max_pixels = im::kDefaultMaxPixels;
  // The library's default is in bytes and the option in MiB; the shift by 20 converts it here and
  // is undone when the decode options are filled.
  std::uint64_t max_memory_mib = im::kDefaultMaxMemory >> 20;

  // The keys here and in fits must match the IsMember lists of --method and --fit. A name accepted
  // there but absent here would make at() throw out_of_range, which no catch in run() handles.
  const std::map<std::string, im::Dither> methods{{"floyd-steinberg", im::Dither::floyd_steinberg},
                                                  {"atkinson", im::Dither::atkinson},
                                                  {"ordered", im::Dither::ordered},
                                                  {"threshold", im::Dither::threshold}};
  const std::map<std::string, im::Fit> fits{
      {"contain", im::Fit::contain}, {"cover", im::Fit::cover}, {"stretch", im::Fit::stretch}};

  app.add_option("input", input, "picture to convert")->required();
  app.add_option("-o,--output", output, "output file, - for standard output")->capture_default_str();
  app.add_option("--name", name, "name of the array in the C++ source")->capture_default_str();
  app.add_option("--include", include, "header included by the C++ source, empty for none")
      ->capture_default_str();
  app.add_flag("--portrait", portrait, "picture is 122 x 250: column = panel X, row = panel line");
  app.add_flag("--dither", conversion.dither,
               "Floyd-Steinberg dithering (the same as --method floyd-steinberg)");
  app.add_option("--method", method_name, "black and white by this method (--dither: floyd-steinberg)")
      ->check(CLI::IsMember({"floyd-steinberg", "atkinson", "ordered", "threshold"}))
      ->capture_default_str();
  // Both ends are meaningful. With plain thresholding of 8-bit grey, 0 turns no value black and
  // 256 turns every value black.
  app.add_option("--threshold", conversion.threshold, "grey values below N become black")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  app.add_flag("--invert", conversion.invert, "swap black and white");
  app.add_option("--fit", fit_name, "scale a picture of any size onto the target: contain, cover or stretch")
      ->check(CLI::IsMember({"contain", "cover", "stretch"}));
  app.add_option("--rotate", degrees, "turn the picture clockwise first: 0, 90, 180 or 270")
      ->check(CLI::IsMember({0, 90, 180, 270}))
      ->capture_default_str();
  // One comma-separated argument is split into exactly four numbers. Without extra arguments
  // allowed, the option does not take a following input path for a fifth value.
  auto *window_opt =
      app.add_option("--window", window,
                     "XSTART,XEND,YSTART,YEND: the buffer of Dis_part_pic for that window (panel X and "
                     "lines); the picture is YEND-YSTART+1 wide and XEND-XSTART+1 high")
          ->delimiter(',')
          ->expected(4)
          ->allow_extra_args(false);
  auto *drawing_opt =
      app.add_option("--drawing", drawing,
                     "XSIZE,YSIZE: the buffer of Dis_Drawing for an icon of XSIZE panel pixels "
                     "and YSIZE lines; the picture is YSIZE wide and XSIZE high")
          ->delimiter(',')
          ->expected(2)
          ->allow_extra_args(false)
          ->excludes(window_opt);
  window_opt->excludes(drawing_opt);
  app.add_option("--max-pixels", max_pixels, "refuse pictures whose header declares more pixels")
      ->check(im::whole_range(1, std::numeric_limits<std::uint64_t>::max()))
      ->capture_default_str();
  app.add_option("--max-memory", max_memory_mib,
                 "refuse pictures whose decoding needs more memory, in MiB (the file, the decoder's buffers "
                 "and the picture)")
      ->check(im::whole_range(1, im::kMaxMemoryMib))
      ->capture_default_str();
  app.add_flag("--raw", raw, "write the bytes as they go to the panel instead of C++ source");
  app.add_option("--preview", preview, "also write a PNG of what the panel will show (landscape)");
  app.add_option("--preview-scale", preview_scale, "enlargement of the preview")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();

  // CLI11 reports --help by an exception too. app.exit() prints the help or the error and returns
  // CLI11's own code, of which only zero or nonzero matters here.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help is a success; every other parse failure is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // These checks run before the picture is opened, and also with --raw, where neither the name nor
  // the include is written out.
  if (!is_identifier(name)) {
    std::cerr << "img2ram: --name " << img2ram::comment_text(name) << " is not a C identifier\n";
    return 2;
  }
  if (!include.empty() && !img2ram::quotable_header(include)) {
    std::cerr << "img2ram: --include " << img2ram::comment_text(include)
              << " cannot be written in an #include: use letters, digits and _ . / + - only\n";
    return 2;
  }
  conversion.method = methods.at(method_name);
  conversion.orientation = portrait ? img2ram::Orientation::portrait : img2ram::Orientation::landscape;
  // IsMember has limited degrees to four values, so the last branch means 0.
  const im::Rotation rotation = degrees == 90    ? im::Rotation::R90
                                : degrees == 180 ? im::Rotation::R180
                                : degrees == 270 ? im::Rotation::R270
                                                 : im::Rotation::R0;

  Target target;
  // The two options exclude each other, so at most one of the vectors is filled, and an empty
  // vector means the option was not given.
  if (!window.empty()) {
    target.kind = Target::part;
    target.window = im::PartWindow{window[0], window[1], window[2], window[3]};
    const std::string problem = im::part_window_problem(target.window);
    if (!problem.empty()) {
      std::cerr << "img2ram: --window: " << problem << "\n";
      return 2;
    }
    // Panel lines run along the picture's width and panel X along its height, and both ends are
    // inclusive. Window 8,23,100,149 therefore needs a picture 50 wide and 16 high.
    target.width = target.window.y_end - target.window.y_start + 1;
    target.height = target.window.x_end - target.window.x_start + 1;
  } else if (!drawing.empty()) {
    target.kind = Target::drawing;
    target.x_size = drawing[0];
    target.y_size = drawing[1];
    // For a remainder of 1 the byte count falls short: XSIZE 9 gives ceil(8 / 8) = 1 byte, which
    // holds 8 of the 9 pixels. XSIZE 10 gives 2 bytes and 16 gives 2, both enough.
    if (target.x_size < 2 || target.x_size > 255 || target.y_size < 1 || target.y_size > 255 ||
        target.x_size % 8 == 1) {
      std::cerr << "img2ram: --drawing: XSIZE must be 2..255 with a remainder by 8 other than 1 (Dis_Drawing "
                   "sends ceil((XSIZE - 1) / 8) bytes a line), YSIZE 1..255\n";
      return 2;
    }
    target.width = target.y_size;
    target.height = target.x_size;
  } else {
    target.width = img2ram::expected_width(conversion.orientation);
    target.height = img2ram::expected_height(conversion.orientation);
  }
  // The window and drawing sizes above were computed without regard to the orientation, so the
  // flag is refused rather than quietly ignored for them.
  if (portrait && target.kind != Target::full) {
    std::cerr << "img2ram: --portrait is for full-screen images; window pictures are landscape\n";
    return 2;
  }
  const bool scaling = !fit_name.empty();

  try {
    // The header first: the size is checked before a pixel is decoded.
    im::DecodeOptions options;
    options.max_pixels = max_pixels;
    options.max_memory = max_memory_mib << 20;
    const im::ImageInfo info = im::probe_file(input, options);
    // A quarter turn swaps the sides. A 122 x 250 file with --rotate 90 counts as 250 x 122 and so
    // fits the landscape screen without --fit.
    const bool turned = rotation == im::Rotation::R90 || rotation == im::Rotation::R270;
    const int shown_w = turned ? info.height : info.width;
    const int shown_h = turned ? info.width : info.height;
    if (!scaling) {
      std::string problem;
      if (target.kind == Target::full) {
        problem = img2ram::size_problem(shown_w, shown_h, conversion.orientation);
      } else if (shown_w != target.width || shown_h != target.height) {
        problem = "picture is " + std::to_string(shown_w) + " x " + std::to_string(shown_h) + ", the " +
                  (target.kind == Target::part ? "window" : "drawing") + " needs " +
                  std::to_string(target.width) + " x " + std::to_string(target.height);
      }
      if (!problem.empty())
        throw im::Error(
            im::ErrorKind::wrong_size, input,
            input + ": " + problem + (degrees ? " after --rotate" : "") + " (or scale it with --fit)");
    }

    const im::Fit fit = scaling ? fits.at(fit_name) : im::Fit::stretch;
    if (scaling) {
      // Hands the decoder the scale that fitting will need, so it has to be set before
      // decode_file(). The file's unturned size goes in together with the rotation, and the cap at
      // 1.0 covers pictures that will be enlarged.
      options.min_scale =
          std::min(1.0, im::fit_scale(info.width, info.height, target.width, target.height, fit, rotation));
    }
    const img2ram::GreyPicture decoded = im::decode_file(input, options);
    // Without --fit the sizes already agree and fit() only turns the picture.
    const img2ram::GreyPicture picture = im::fit(decoded, target.width, target.height, fit, rotation);
    // Reduction to black and white comes after turning and scaling, because scaling blends pixels
    // into new greys that still have to be decided.
    const im::Bitmap bitmap = im::dither(picture, img2ram::dither_options(conversion));

    std::ostringstream origin;
    // Every optional phrase ends in its own comma, and the threshold is always present to close
    // the list. For a window this may read "From cat.png (turned 90 degrees, Atkinson dithered,
    // threshold 100)."
    origin << "From " << base_name(input) << " (";
    if (target.kind == Target::full) origin << img2ram::orientation_name(conversion.orientation) << ", ";
    if (scaling) origin << "fitted (" << fit_name << "), ";
    if (degrees) origin << "turned " << degrees << " degrees, ";
    origin << method_words(img2ram::method_of(conversion)) << "threshold " << conversion.threshold
           << (conversion.invert ? ", inverted" : "") << ").";
    img2ram::SourceText text;
    text.name = name;
    text.include = include;
    text.origin = origin.str();

    std::vector<std::uint8_t> bytes;
    std::string source;
    im::Bitmap view;
    // Each branch fills bytes and view, and builds source unless --raw was given. Here the view is
    // taken from the finished RAM image, so a portrait picture also gets a landscape preview.
    if (target.kind == Target::full) {
      const img2ram::RamImage image = im::full_screen_image(bitmap);
      bytes.assign(image.begin(), image.end());
      if (!raw) source = img2ram::to_cpp_source(image, text);
      view = im::landscape_view(image);
    } else if (target.kind == Target::part) {
      const im::PartWindow &w = target.window;
      bytes = im::part_pic_image(bitmap, w);
      const int stride = im::part_window_stride(w);
      std::ostringstream layout;
      // The text goes into a comment of the generated source; the newline followed by " * "
      // continues that comment on its next line.
      layout << "For Dis_part_pic(" << w.x_start << ", " << w.x_end << ", " << w.y_start << ", " << w.y_end
             << ", " << name << "): " << target.width << " lines of " << stride << " X bytes, panel line "
             << w.y_end << " first (the picture's left\n * edge) down to line " << w.y_start
             << ". Bit 7 of a line's first byte is panel X " << w.x_start << ", 1 is white, 0 is black.";
      if (!raw) source = img2ram::window_cpp_source(bytes, stride, w.y_end, -1, layout.str(), text);
      view = bitmap;
    } else {
      bytes = im::drawing_image(bitmap);
      // ceil((XSIZE - 1) / 8) in integers: 12 gives 18 / 8 = 2. The check on XSIZE above makes
      // this equal to ceil(XSIZE / 8), so no pixel row is lost.
      const int stride = (target.x_size - 1 + 7) / 8;
      std::ostringstream layout;
      layout << "For Dis_Drawing(col8, row8, " << name << ", " << target.x_size << ", " << target.y_size
             << "): " << target.y_size << " lines of " << stride
             << " bytes, the picture's left\n * column first. Bit 7 of a line's first byte is the picture's "
                "top row, 1 is white, 0 is black.";
      if (!raw) source = img2ram::window_cpp_source(bytes, stride, 0, 1, layout.str(), text);
      view = bitmap;
    }

    if (raw) {
      // Built from iterators, the string keeps zero bytes, and write_output() goes by its size
      // rather than by a terminator.
      write_output(output, std::string(bytes.begin(), bytes.end()));
    } else {
      write_output(output, source);
    }
    // Comes after the main output, so an error while writing the preview ends with status 1
    // although the output is already in place.
    if (!preview.empty()) img2ram::write_png(preview, im::to_grey(view, preview_scale));
  } catch (const img2ram::Error &e) {
    std::cerr << "img2ram: " << inkpanel::files::printable(e.what());
    if (e.memory_needed() != 0) {
      // Rounded up to whole MiB, since a rounded-down limit would be too small: 70000000 bytes are
      // 66.8 MiB and give 67. The hint is printed only if the option would accept that number.
      const std::uint64_t mib = (e.memory_needed() + (1u << 20) - 1) >> 20;
      if (mib <= im::kMaxMemoryMib) {
        std::cerr << "; --max-memory " << mib << " allows it";
      } else {
        std::cerr << "; that is more than --max-memory allows (" << im::kMaxMemoryMib << ")";
      }
    }
    std::cerr << "\n";
    return 1;
  } catch (const std::bad_alloc &) {
    std::cerr << "img2ram: out of memory converting " << inkpanel::files::printable(input)
              << "; --max-pixels refuses such pictures before they are decoded\n";
    return 1;
  } catch (const std::invalid_argument &e) {
    std::cerr << "img2ram: " << inkpanel::files::printable(input) << ": "
              << inkpanel::files::printable(e.what()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Nothing leaves main: a failure outside the conversion's own catch (setting
// up the options, memory, anything unforeseen) is "failed", status 1.
int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "img2ram: %s\n", inkpanel::files::printable(e.what(), true).c_str());
  } catch (...) {
    std::fprintf(stderr, "img2ram: unexpected failure\n");
  }
  // Reached only after one of the catches, as run()'s own status, including 2 for bad options, is
  // returned directly.
  return 1;
}
