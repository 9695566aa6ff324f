// Everything a run of the virtual panel leaves behind, in one folder:
//   events.txt          the event file (wire.h format)
//   frame-NNN-<kind>.png one picture per refresh, NNN from 001
//                        (a session keeps those of the first and the latest
//                        kFrameFilesEachEnd refreshes)
//   last.png            what the panel shows at the end
//   contact.png         the frames on one sheet (at most kSheetMaxFrames)
//   trace.vcd           the wire trace
//   log.txt             the decoded command log, frames and warnings
//   warnings.txt        the checker's warnings, one a line (empty when none)
//   report.html         all of it on one page (report.h)
//
// Each file is written under a temporary name and renamed when complete, and
// a run first removes these files of an earlier run, so what the folder holds
// is this run's, complete, or missing: never a truncated or an old file that
// looks like this run's. The folder is opened once (files::Folder) and every
// file in it is made and removed through that descriptor.
#pragma once

#include <string>
#include <vector>

#include "util/own_file.h"
#include "sim/panel/panel.h"
#include "sim/panel/render.h"
#include "sim/panel/report.h"
#include "sim/wire/wire.h"

namespace inkpanel::panel {

struct OutputOptions {
  std::string out_dir = "vpanel-out";
  // The folder opened once (prepare_out_dir); when it is not open, out_dir
  // is created and opened here.
  files::Folder folder;
  int png_scale = 1;
  int sheet_columns = 4;
  bool write_events = true;  // off when the event file is the input
  bool write_vcd = true;
  // The frame PNGs were written as the refreshes happened (frame_writer):
  // write_outputs leaves them and the folder as they are.
  bool frames_written = false;
  // The program's console lines for report.html (none when null).
  const ConsoleLog *console = nullptr;
  // What the run left out of the frame files (FrameFiles::note()), for the summary.
  std::string frames_note;
  // The program that drove the panel, for report.html's title (this_command_line()).
  std::string what_ran;
};

// Creates out_dir, opens it and removes the outputs of an earlier run in it
// (the names above and frame-*.png; not the temporaries of a run writing
// now), but not the file `keep` (an input that lives there). Returns the
// folder opened. Throws std::runtime_error naming what failed.
files::Folder prepare_out_dir(const std::string &out_dir, const std::string &keep = "");
// The same in a folder opened earlier.
void prepare_out_dir(const files::Folder &dir, const std::string &keep = "");

// Whether `name` is one of the files above (frame-*.png included).
bool is_output_name(const std::string &name);

// A frame sink for Panel::on_frame that writes frame-NNN-<kind>.png into
// out_dir as each refresh ends. Throws std::runtime_error (from the panel's
// feed) when a picture cannot be written.
Panel::FrameSink frame_writer(const files::Folder &dir, int png_scale);

// How many frame files a run keeps on disk at each end: the first ones and
// the most recent ones.
constexpr std::size_t kFrameFilesEachEnd = 100;

// Writes frame-NNN-<kind>.png into out_dir as each refresh ends, keeping on
// disk the first each_end and the most recent each_end of them: the file of a
// frame in between is removed when a later one is written, so a run of any
// length leaves at most 2 x each_end frame files. The caller prepares the
// folder.
class FrameFiles {
 public:
  // The folder is opened at the first frame when it is not open yet.
  FrameFiles(std::string out_dir, int png_scale, std::size_t each_end = kFrameFilesEachEnd);
  void use_folder(files::Folder dir) { dir_ = std::move(dir); }
  // Throws std::runtime_error naming the file that cannot be written or removed.
  void write(const Frame &f);
  std::size_t frames() const { return frames_; }
  // Empty when every frame has its file, else which frames have one:
  // "frame files: 1-100 and 3528-3627 of 3627 (the others not kept)".
  std::string note() const;

 private:
  std::string out_dir_;
  files::Folder dir_;
  int png_scale_;
  std::size_t each_end_;
  std::size_t frames_ = 0;
  std::size_t first_recent_ = 0;     // number of the oldest recent frame on disk
  std::vector<std::string> recent_;  // ring of the recent frames' files
  std::size_t recent_next_ = 0;      // where the next recent one goes in the ring
};

// How many frames a run keeps in memory for the contact sheet (the first
// and the last); the rest are only written out.
constexpr std::size_t kFramesKeptEachEnd = kSheetMaxFramesHalf;

// Writes the files (creating out_dir, unless frames_written: then the
// caller prepared it) and returns a short summary of what is where. Throws
// std::runtime_error naming the file that cannot be written.
std::string write_outputs(const OutputOptions &o, const wire::Recording &r, const Panel &p);

}  // namespace inkpanel::panel
