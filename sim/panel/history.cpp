/*
 * Builds the run's bounded record from calls the panel model makes as it handles the wire. Written
 * areas collect in pending_ until refresh_started() moves them to running_, so bytes sent during a
 * refresh count for the next one. refresh_done() then joins the saved start, byte count and areas
 * with the finished frame. The start call must therefore come before the done call.
 */
#include "history.h"

#include <algorithm>

#include "panel.h"
#include "render.h"

namespace inkpanel::panel {

namespace {

Thumbnail thumbnail_of(const Picture &p, std::size_t number) {
  Thumbnail t;
  t.number = number;
  for (int row = 0; row < kThumbHeight; ++row)
    for (int col = 0; col < kThumbWidth; ++col) {
      int black = 0, seen = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int r = 2 * row + dy;
          if (r >= kLandscapeHeight) continue;
          ++seen;
          black += !landscape_white(p, 2 * col + dx, r);
        }
      // Two black pixels of four make the small one black. Column 10 sets mask 0x20 in byte 1 of
      // its row.
      if (2 * black >= seen)
        t.bits[std::size_t(row) * kThumbRowBytes + std::size_t(col / 8)] |=
            static_cast<std::uint8_t>(0x80u >> (col % 8));
    }
  return t;
}

// Repeats of the last level are dropped, so the entries alternate. The first level is stored even
// when it is 0.
void add_change(std::vector<LevelChange> &v, std::uint64_t t, int level) {
  if (!v.empty() && v.back().level == level) return;
  if (v.size() >= kLevelChangesKept) return;
  v.push_back({t, level});
}

}  // namespace

void History::group_begin(std::uint64_t t_us, std::uint8_t command) {
  // Once the list is full this stays false, so group_byte() does not add later bytes to the last
  // kept burst.
  in_burst_ = bursts_.size() < kBurstsKept;
  if (!in_burst_) {
    ++bursts_dropped_;
    return;
  }
  bursts_.push_back({t_us, t_us, 1, command});
}

void History::group_byte(std::uint64_t t_us) {
  if (!in_burst_) return;
  bursts_.back().t1 = t_us;
  ++bursts_.back().bytes;
}

void History::ram_group_begin() {
  if (pending_.size() < kAreasPerFrame) pending_.emplace_back();
}

void History::ram_written(int xbyte, int line) {
  if (pending_.empty()) pending_.emplace_back();
  const int x0 = xbyte * 8;
  // The last byte column is only partly visible: byte 15 covers 120..127 and is cut to 120..121.
  const int x1 = x0 + 7 < kVisibleWidth ? x0 + 7 : kVisibleWidth - 1;
  pending_.back().add(x0, x1, line);
}

void History::refresh_started(std::uint64_t t_us) {
  started_ = true;
  start_us_ = t_us;
  // The model counts a byte before acting on it, so the 0x20 that starts this refresh is included.
  running_bytes_ = spi_bytes_ - spi_bytes_at_start_;
  spi_bytes_at_start_ = spi_bytes_;
  running_.clear();
  // The driver writes a partial window a second time after its refresh: the
  // same area sent again before the next one is listed once.
  for (const Area &a : pending_) {
    if (a.empty()) continue;
    const bool seen = std::any_of(running_.begin(), running_.end(), [&](const Area &b) {
      return a.x0 == b.x0 && a.x1 == b.x1 && a.line0 == b.line0 && a.line1 == b.line1;
    });
    if (!seen) running_.push_back(a);
  }
  pending_.clear();
}

void History::refresh_done(const Frame &f, const Picture &before) {
  if ((f.number - 1) % thumb_step_ == 0) {
    if (thumbs_.size() >= kThumbnailsKept) {
      // Keep every other one: the step doubles.
      thumb_step_ *= 2;
      std::vector<Thumbnail> kept;
      for (const auto &t : thumbs_)
        if ((t.number - 1) % thumb_step_ == 0) kept.push_back(t);
      thumbs_ = std::move(kept);
    }
    if ((f.number - 1) % thumb_step_ == 0) thumbs_.push_back(thumbnail_of(f.picture, f.number));
  }
  if (frames_.size() >= kFrameRecordsKept) {
    ++frames_dropped_;
  } else {
    FrameRecord r;
    r.number = f.number;
    r.start_us = started_ ? start_us_ : f.t_us;
    r.end_us = f.t_us;
    r.kind = f.kind;
    r.waveform = f.waveform;
    r.spi_bytes = started_ ? running_bytes_ : 0;
    r.written = running_;
    r.changed_pixels = count_differences(before, f.picture);
    frames_.push_back(std::move(r));
  }
  started_ = false;
}

void History::power(std::uint64_t t_us, bool on) { add_change(power_, t_us, on ? 1 : 0); }
void History::sleep(std::uint64_t t_us, bool asleep) { add_change(sleep_, t_us, asleep ? 1 : 0); }

}  // namespace inkpanel::panel
