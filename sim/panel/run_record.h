// What the controller model puts out as a run goes, beside its state: the log
// of command groups in words (its first kLogLinesKept lines, the rest
// counted), the frames of finished refreshes (numbered, handed to a sink as
// they end, kept within the bounds keep_frames() sets), the BUSY edges it
// drove, and the history the report tells (history.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim/panel/history.h"
#include "sim/panel/panel.h"

namespace inkpanel::panel {

class RunRecord {
 public:
  void note(std::uint64_t t_us, std::string text);
  // A finished refresh: numbered, handed to the sink, kept within bounds.
  void add_frame(Frame f);
  void busy_edge(std::uint64_t t_us, int level) { edges_.push_back({t_us, level}); }
  History &history() { return history_; }

  void on_frame(Panel::FrameSink sink) { frame_sink_ = std::move(sink); }
  void keep_frames(std::size_t first, std::size_t last) {
    keep_first_ = first;
    keep_last_ = last;
  }
  // Where a run's frames go and how many it keeps are the run's: a panel that
  // resumes from its lasting state keeps them.
  void take_frame_settings(RunRecord &from) {
    frame_sink_ = std::move(from.frame_sink_);
    keep_first_ = from.keep_first_;
    keep_last_ = from.keep_last_;
  }

  const std::vector<LogLine> &log() const { return log_; }
  std::size_t log_lines_dropped() const { return log_lines_dropped_; }
  const std::vector<Frame> &frames() const { return frames_; }
  std::size_t frame_count() const { return frame_count_; }
  const std::vector<BusyEdge> &busy_edges() const { return edges_; }
  const History &history() const { return history_; }

 private:
  std::vector<Frame> frames_;
  std::size_t frame_count_ = 0;
  Panel::FrameSink frame_sink_;
  std::size_t keep_first_ = std::numeric_limits<std::size_t>::max(), keep_last_ = 0;
  std::vector<LogLine> log_;
  std::size_t log_lines_dropped_ = 0;
  std::vector<BusyEdge> edges_;
  History history_;
};

}  // namespace inkpanel::panel
