// The controller model's outputs as a run goes: log, frames, BUSY edges.
#include "sim/panel/run_record.h"

#include <utility>

namespace inkpanel::panel {

void RunRecord::note(std::uint64_t t_us, std::string text) {
  if (log_.size() >= kLogLinesKept) {
    ++log_lines_dropped_;
    return;
  }
  log_.push_back({t_us, std::move(text)});
}

void RunRecord::add_frame(Frame f) {
  f.number = ++frame_count_;
  if (frame_sink_) frame_sink_(f);
  if (frames_.size() < keep_first_) {
    frames_.push_back(std::move(f));
    return;
  }
  if (keep_last_ == 0) return;
  if (frames_.size() >= keep_first_ + keep_last_)
    frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(keep_first_));
  frames_.push_back(std::move(f));
}

}  // namespace inkpanel::panel
