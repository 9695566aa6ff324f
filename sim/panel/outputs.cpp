#include "outputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "render.h"
#include "trace.h"

namespace inkpanel::panel {

namespace fs = std::filesystem;

std::string write_outputs(const OutputOptions &o, const wire::Recording &r, const Panel &p) {
  fs::create_directories(o.out_dir);
  const fs::path dir(o.out_dir);
  // Old frames of an earlier, longer run would mislead.
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") fs::remove(entry.path());
  }
  if (o.write_events) wire::write_file((dir / "events.txt").string(), r);
  const auto &frames = p.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "frame-%03zu-%s.png", i + 1, refresh_name(frames[i].kind));
    write_png((dir / name).string(), frames[i].picture, o.png_scale);
  }
  write_png((dir / "last.png").string(), p.shown(), o.png_scale);
  write_contact_sheet((dir / "contact.png").string(), frames, o.sheet_columns);
  auto open = [&](const char *name) {
    std::ofstream f(dir / name);
    if (!f) throw std::runtime_error("cannot write " + (dir / name).string());
    return f;
  };
  if (o.write_vcd) {
    auto f = open("trace.vcd");
    write_vcd(f, r, p);
  }
  {
    auto f = open("log.txt");
    write_log(f, p);
  }
  {
    auto f = open("warnings.txt");
    write_warnings(f, p);
  }
  std::string s = "virtual panel: " + std::to_string(r.events.size()) + " events, " +
                  std::to_string(frames.size()) + " frame(s), " + std::to_string(p.warnings().size()) +
                  " warning(s); pictures, contact.png, " + (o.write_vcd ? "trace.vcd, " : "") +
                  "log.txt in " + o.out_dir;
  return s;
}

}  // namespace inkpanel::panel
