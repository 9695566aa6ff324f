// img2ram: turns a PNG into a full-screen RAM image for the 122 x 250 panel,
// as a C++ table (the demo's vorlane.cpp) or as the 4000 raw bytes.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "picture.h"
#include "ram_image.h"

namespace {

bool is_identifier(const std::string &name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string base_name(const std::string &path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_output(const std::string &path, const std::string &bytes, bool binary) {
  if (path == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (!std::cout) throw img2ram::Error("cannot write standard output");
    return;
  }
  std::ofstream file(path, binary ? std::ios::binary | std::ios::trunc : std::ios::trunc);
  if (!file) throw img2ram::Error("cannot write " + path);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw img2ram::Error("cannot write " + path);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "img2ram: converts a PNG into a full-screen RAM image of the 122 x 250 e-paper panel\n"
      "(250 lines of 16 bytes, line 249 first, bit 7 = lowest panel X, 1 = white).\n"
      "The picture is 250 x 122 landscape as the demo is viewed (its left column is\n"
      "panel line 249, its top row panel X 0), or 122 x 250 with --portrait.\n"
      "Colour is reduced to grey and transparency is laid over white.",
      "img2ram"};

  std::string input;
  std::string output = "-";
  std::string name = "vorlane";
  std::string include = "demo.h";
  std::string preview;
  int preview_scale = 1;
  bool portrait = false;
  bool raw = false;
  img2ram::Conversion conversion;

  app.add_option("input", input, "PNG picture to convert")->required();
  app.add_option("-o,--output", output, "output file, - for standard output")->capture_default_str();
  app.add_option("--name", name, "name of the array in the C++ source")->capture_default_str();
  app.add_option("--include", include, "header included by the C++ source, empty for none")
      ->capture_default_str();
  app.add_flag("--portrait", portrait, "picture is 122 x 250: column = panel X, row = panel line");
  app.add_flag("--dither", conversion.dither, "Floyd-Steinberg dithering of grey (default: plain threshold)");
  app.add_option("--threshold", conversion.threshold, "grey values below N become black")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  app.add_flag("--invert", conversion.invert, "swap black and white");
  app.add_flag("--raw", raw, "write the 4000 bytes as they go to the panel instead of C++ source");
  app.add_option("--preview", preview, "also write a landscape PNG of what the panel will show");
  app.add_option("--preview-scale", preview_scale, "enlargement of the preview")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();

  CLI11_PARSE(app, argc, argv);

  if (!is_identifier(name)) {
    std::cerr << "img2ram: --name " << name << " is not a C identifier\n";
    return 2;
  }
  conversion.orientation = portrait ? img2ram::Orientation::portrait : img2ram::Orientation::landscape;

  try {
    const img2ram::GreyPicture picture = img2ram::read_png(input);
    img2ram::RamImage image;
    try {
      image = img2ram::to_ram_image(picture, conversion);
    } catch (const img2ram::Error &e) {
      throw img2ram::Error(input + ": " + e.what());
    }

    if (raw) {
      write_output(output, std::string(image.begin(), image.end()), true);
    } else {
      img2ram::SourceText text;
      text.name = name;
      text.include = include;
      text.origin = "From " + base_name(input) + " (" + img2ram::orientation_name(conversion.orientation) +
                    ", " + (conversion.dither ? "Floyd-Steinberg dithered, " : "") + "threshold " +
                    std::to_string(conversion.threshold) + (conversion.invert ? ", inverted" : "") + ").";
      write_output(output, img2ram::to_cpp_source(image, text), false);
    }
    if (!preview.empty()) img2ram::write_png(preview, img2ram::landscape_view(image, preview_scale));
  } catch (const img2ram::Error &e) {
    std::cerr << "img2ram: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
