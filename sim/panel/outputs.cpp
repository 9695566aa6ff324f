#include "outputs.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "out_file.h"
#include "own_file.h"
#include "render.h"
#include "trace.h"

namespace inkpanel::panel {

namespace fs = std::filesystem;

namespace {

// wiringpi-calls.txt: the simulated wiringPi's call log, beside the panel's files.
constexpr const char *kFixedNames[] = {"events.txt", "last.png",     "contact.png",        "trace.vcd",
                                       "log.txt",    "warnings.txt", "wiringpi-calls.txt", "report.html"};

bool is_output_name(const std::string &base) {
  for (const char *f : kFixedNames)
    if (base == f) return true;
  return base.rfind("frame-", 0) == 0 && base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0;
}

std::string frame_name(const Frame &f, std::size_t index) {
  char name[64];
  std::snprintf(name, sizeof name, "frame-%03zu-%s.png", f.number ? f.number : index + 1,
                refresh_name(f.kind));
  return name;
}

}  // namespace

void prepare_out_dir(const std::string &out_dir, const std::string &keep) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) throw std::runtime_error("cannot create the output folder " + out_dir + ": " + ec.message());
  std::error_code keep_ec;
  const fs::path keep_path = keep.empty() ? fs::path() : fs::weakly_canonical(keep, keep_ec);
  for (auto it = fs::directory_iterator(out_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path &path = it->path();
    if (!is_output_name(path.filename().string())) continue;
    std::error_code same_ec;
    if (!keep.empty() && fs::weakly_canonical(path, same_ec) == keep_path) continue;
    files::remove_old(path.string());
  }
  if (ec) throw std::runtime_error("cannot list the output folder " + out_dir + ": " + ec.message());
}

Panel::FrameSink frame_writer(const std::string &out_dir, int png_scale) {
  return [dir = fs::path(out_dir), png_scale](const Frame &f) {
    write_png((dir / frame_name(f, 0)).string(), f.picture, png_scale);
  };
}

FrameFiles::FrameFiles(std::string out_dir, int png_scale, std::size_t each_end)
    : out_dir_(std::move(out_dir)), png_scale_(png_scale), each_end_(each_end) {}

void FrameFiles::write(const Frame &f) {
  const std::size_t number = f.number ? f.number : frames_ + 1;
  ++frames_;
  const std::string path = (fs::path(out_dir_) / frame_name(f, number - 1)).string();
  if (frames_ <= each_end_ || each_end_ == 0) {
    write_png(path, f.picture, png_scale_);
    return;
  }
  // One of the recent ones: it takes the place of the oldest recent file.
  if (recent_.size() < each_end_) {
    recent_.push_back(path);
  } else {
    files::remove_old(recent_[recent_next_]);
    recent_[recent_next_] = path;
  }
  recent_next_ = (recent_next_ + 1) % each_end_;
  write_png(path, f.picture, png_scale_);
  first_recent_ = number + 1 - recent_.size();
}

std::string FrameFiles::note() const {
  if (each_end_ == 0 || frames_ <= 2 * each_end_) return {};
  return "frame files: 1-" + std::to_string(each_end_) + " and " + std::to_string(first_recent_) + "-" +
         std::to_string(first_recent_ + recent_.size() - 1) + " of " + std::to_string(frames_) +
         " (the others not kept)";
}

std::string write_outputs(const OutputOptions &o, const wire::Recording &r, const Panel &p) {
  const fs::path dir(o.out_dir);
  if (!o.frames_written) {
    // An event file given as input may live in the folder: keep it.
    prepare_out_dir(o.out_dir);
    const auto &frames = p.frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
      write_png((dir / frame_name(frames[i], i)).string(), frames[i].picture, o.png_scale);
  }
  if (o.write_events) wire::write_file((dir / "events.txt").string(), r);
  write_png((dir / "last.png").string(), p.shown(), o.png_scale);
  write_contact_sheet((dir / "contact.png").string(), p.frames(), o.sheet_columns);
  {
    files::OutFile f((dir / "log.txt").string());
    write_log(f.stream(), p);
    f.commit();
  }
  {
    files::OutFile f((dir / "warnings.txt").string());
    write_warnings(f.stream(), p);
    f.commit();
  }
  write_report((dir / "report.html").string(), r, p, o.console);
  // The trace last: the largest file, and the one a full disk can best do without.
  if (o.write_vcd) {
    files::OutFile f((dir / "trace.vcd").string());
    write_vcd(f.stream(), r, p);
    f.commit();
  }
  const std::size_t frames = p.frame_count();
  // The same count as log.txt's: every warning warnings.txt lists (or says
  // it did not list), how the run ends included.
  const std::size_t warnings = p.warning_count() + p.end_warnings().size();
  std::string s = "virtual panel: " + std::to_string(r.events.size() + r.events_left_out) + " events, " +
                  std::to_string(frames) + " frame(s), " + std::to_string(warnings) +
                  " warning(s); pictures, contact.png, " + (o.write_vcd ? "trace.vcd, " : "") +
                  "log.txt, report.html in " + files::printable(o.out_dir);
  if (!o.frames_note.empty()) s += "\n  " + o.frames_note;
  if (r.events_left_out)
    s += "\n  " + std::string(o.write_events ? "events.txt and " : "") + "trace.vcd hold the first " +
         std::to_string(r.events.size()) + " events of " +
         std::to_string(r.events.size() + r.events_left_out);
  if (p.log_lines_not_kept())
    s += "\n  log.txt holds the first " + std::to_string(kLogLinesKept) + " lines of " +
         std::to_string(kLogLinesKept + p.log_lines_not_kept());
  if (frames > kSheetMaxFrames)
    s += "\n  contact.png shows frames 1-" + std::to_string(kSheetMaxFramesHalf) + " and " +
         std::to_string(frames - kSheetMaxFramesHalf + 1) + "-" + std::to_string(frames) + " of " +
         std::to_string(frames);
  return s;
}

}  // namespace inkpanel::panel
