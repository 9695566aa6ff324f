/*
 * Puts the results of a panel run into one output folder and sums them up in a few lines of text.
 * frame_name builds the names of the frame pictures and is_output_name recognises them again,
 * which lets prepare_out_dir clear away an earlier run's files. Pictures are written either as
 * refreshes happen, through frame_writer or FrameFiles::write, or together at the end by
 * write_outputs. In the first case the folder has to be prepared before the first frame and
 * frames_written set, because write_outputs otherwise clears the folder and would delete the
 * pictures just written.
 */
#include "sim/panel/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "util/out_file.h"
#include "util/own_file.h"
#include "sim/panel/render.h"
#include "sim/panel/trace.h"

namespace inkpanel::panel {

namespace fs = std::filesystem;

namespace {

// wiringpi-calls.txt: the simulated wiringPi's call log, beside the panel's files.
constexpr const char *kFixedNames[] = {"events.txt", "last.png",     "contact.png",        "trace.vcd",
                                       "log.txt",    "warnings.txt", "wiringpi-calls.txt", "report.html"};

// A number given by the panel wins; the zero-based index stands in when it is 0, so index 0 gives
// 001. Three digits are a minimum: frame 1000 becomes frame-1000-full.png.
std::string frame_name(const Frame &f, std::size_t index) {
  char name[64];
  std::snprintf(name, sizeof name, "frame-%03zu-%s.png", f.number ? f.number : index + 1,
                refresh_name(f.kind));
  return name;
}

}  // namespace

// Decides what prepare_out_dir deletes. Whatever stands between frame- and .png is accepted, so
// frame-old.png counts as an output too.
bool is_output_name(const std::string &base) {
  for (const char *f : kFixedNames)
    if (base == f) return true;
  return base.rfind("frame-", 0) == 0 && base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0;
}

namespace {

files::Folder open_out_dir(const std::string &out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) throw std::runtime_error("cannot create the output folder " + out_dir + ": " + ec.message());
  int err = 0;
  files::Folder dir = files::Folder::open(out_dir, true, &err);
  if (!dir.is_open())
    throw files::WriteError("cannot open the output folder " + out_dir + ": " + std::strerror(err), err);
  return dir;
}

}  // namespace

files::Folder prepare_out_dir(const std::string &out_dir, const std::string &keep) {
  files::Folder dir = open_out_dir(out_dir);
  prepare_out_dir(dir, keep);
  return dir;
}

void prepare_out_dir(const files::Folder &dir, const std::string &keep) {
  // The input kept is known by its inode: the same file under any name.
  struct stat keep_st {};
  const bool has_keep = !keep.empty() && ::stat(keep.c_str(), &keep_st) == 0;
  // closedir closes the descriptor it was handed, so the listing gets one of its own and dir.fd()
  // stays open for the removals below.
  const int list_fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (!d) {
    // Saved before close, which may change errno.
    const int e = errno;
    if (list_fd >= 0) ::close(list_fd);
    throw files::WriteError("cannot list the output folder " + dir.path() + ": " + std::strerror(e), e);
  }
  // Names are collected first and removed after the listing ends, since removing entries during
  // readdir can change what it returns.
  std::vector<std::string> old;
  while (const dirent *e = ::readdir(d))
    if (is_output_name(e->d_name)) old.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto &name : old) {
    struct stat st {};
    if (has_keep && ::fstatat(dir.fd(), name.c_str(), &st, 0) == 0 && st.st_dev == keep_st.st_dev &&
        st.st_ino == keep_st.st_ino)
      continue;
    files::remove_old(files::Place(dir, name));
  }
}

Panel::FrameSink frame_writer(const files::Folder &dir, int png_scale) {
  // The folder is captured by value, so the sink does not depend on the caller's variable. Index 0
  // is a mere filler: Panel numbers each frame before it calls the sink.
  return [dir, png_scale](const Frame &f) {
    write_png(files::Place(dir, frame_name(f, 0)), f.picture, png_scale);
  };
}

FrameFiles::FrameFiles(std::string out_dir, int png_scale, std::size_t each_end)
    : out_dir_(std::move(out_dir)), png_scale_(png_scale), each_end_(each_end) {}

void FrameFiles::write(const Frame &f) {
  const std::size_t number = f.number ? f.number : frames_ + 1;
  ++frames_;
  if (!dir_.is_open()) dir_ = open_out_dir(out_dir_);
  const files::Place path(dir_, frame_name(f, number - 1));
  if (frames_ <= each_end_ || each_end_ == 0) {
    write_png(path, f.picture, png_scale_);
    return;
  }
  // One of the recent ones: it takes the place of the oldest recent file.
  if (recent_.size() < each_end_) {
    // While the ring fills, recent_next_ moves along with it and is back at 0, the oldest entry,
    // once each_end_ names are in.
    recent_.push_back(path.name());
  } else {
    files::remove_old(files::Place(dir_, recent_[recent_next_]));
    recent_[recent_next_] = path.name();
  }
  recent_next_ = (recent_next_ + 1) % each_end_;
  write_png(path, f.picture, png_scale_);
  // With each_end_ 100, frame 201 replaces frame 101 in slot 0, and 201 + 1 - 100 gives 102 as the
  // oldest recent frame.
  first_recent_ = number + 1 - recent_.size();
}

std::string FrameFiles::note() const {
  // Up to twice each_end_ frames the two ranges meet without a gap and nothing has been removed.
  if (each_end_ == 0 || frames_ <= 2 * each_end_) return {};
  return "frame files: 1-" + std::to_string(each_end_) + " and " + std::to_string(first_recent_) + "-" +
         std::to_string(first_recent_ + recent_.size() - 1) + " of " + std::to_string(frames_) +
         " (the others not kept)";
}

std::string write_outputs(const OutputOptions &o, const wire::Recording &r, const Panel &p) {
  files::Folder dir = o.folder.is_open() ? o.folder : open_out_dir(o.out_dir);
  const auto in = [&dir](const char *name) { return files::Place(dir, name); };
  if (!o.frames_written) {
    prepare_out_dir(dir);
    const auto &frames = p.frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
      write_png(files::Place(dir, frame_name(frames[i], i)), frames[i].picture, o.png_scale);
  }
  if (o.write_events) wire::write_file(in("events.txt"), r);
  write_png(in("last.png"), p.shown(), o.png_scale);
  write_contact_sheet(in("contact.png"), p.frames(), o.sheet_columns);
  {
    files::OutFile f(in("log.txt"));
    write_log(f.stream(), p);
    // Reached only when the log was written without an exception, so a failed write does not put a
    // partial log.txt in place.
    f.commit();
  }
  {
    files::OutFile f(in("warnings.txt"));
    write_warnings(f.stream(), p);
    f.commit();
  }
  write_report(in("report.html"), r, p, o.console, o.what_ran);
  // The trace last: the largest file, and the one a full disk can best do without.
  if (o.write_vcd) {
    files::OutFile f(in("trace.vcd"));
    write_vcd(f.stream(), r, p);
    f.commit();
  }
  const std::size_t frames = p.frame_count();
  // The same count as log.txt's: every warning warnings.txt lists (or says
  // it did not list), how the run ends included.
  const std::size_t warnings = p.warning_count() + p.end_warnings().size();
  // Events left out of the recording are added back, so the total is that of the run and not of
  // the events held.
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
