#include "sim/panel/history.h"

#include <algorithm>

#include "sim/panel/panel.h"
#include "sim/panel/render.h"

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

// Commands that set up a RAM window: the driver's second write of a partial
// window after its refresh sends these before its 0x24 group.
bool window_setup(std::uint8_t command) {
  return command == 0x11 || command == 0x44 || command == 0x45 || command == 0x4E || command == 0x4F;
}

}  // namespace

void History::spi_byte() {
  ++total_;
  if (following_)
    ++follow_bytes_;
  else
    ++share_;
}

void History::end_follow() {
  if (!following_) return;
  following_ = false;
  share_ += follow_bytes_;
  follow_bytes_ = 0;
  // A 0x24 group under way is the next update's: its area so far with it.
  if (follow_ram_ && pending_.size() < kAreasPerFrame) pending_.push_back(follow_area_);
  follow_ram_ = false;
  follow_area_ = Area{};
}

void History::group_begin(std::uint64_t t_us, std::uint8_t command) {
  if (following_) {
    // This command's byte is the last one held.
    if (follow_ram_ && !follow_changed_ && !follow_area_.empty()) {
      // The 0x24 group that just ended rewrote what RAM held: the refresh's
      // second write of its window, and the window set-up before it.
      if (followed_listed_) frames_.back().spi_bytes += follow_bytes_ - 1;
      follow_bytes_ = 1;
    }
    follow_ram_ = false;
    follow_area_ = Area{};
    if (command == 0xFF && follow_bytes_ == 1) {
      // The end of the refresh request, sent after its 0x20.
      if (followed_listed_) frames_.back().spi_bytes += 1;
      follow_bytes_ = 0;
    } else if (command == 0x24) {
      follow_ram_ = true;
      follow_changed_ = false;
    } else if (!window_setup(command)) {
      end_follow();
    }
  }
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
  if (following_) return;  // group_begin holds it
  if (pending_.size() < kAreasPerFrame) pending_.emplace_back();
}

void History::ram_written(int xbyte, int line, bool changed) {
  const int x0 = xbyte * 8;
  const int x1 = x0 + 7 < kVisibleWidth ? x0 + 7 : kVisibleWidth - 1;
  if (following_ && follow_ram_) {
    if (!changed) {
      follow_area_.add(x0, x1, line);
      return;
    }
    follow_changed_ = true;
    end_follow();  // a new picture: the next update's
  }
  if (pending_.empty()) pending_.emplace_back();
  pending_.back().add(x0, x1, line);
}

void History::refresh_started(std::uint64_t t_us) {
  end_follow();
  started_ = true;
  start_us_ = t_us;
  running_bytes_ = share_;
  share_ = 0;
  running_.clear();
  // The demo's driver may write one area twice before a refresh: listed once.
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
  followed_listed_ = frames_.size() < kFrameRecordsKept;
  if (!followed_listed_) {
    ++frames_dropped_;
  } else {
    FrameRecord r;
    r.number = f.number;
    r.start_us = started_ ? start_us_ : f.t_us;
    r.end_us = f.t_us;
    r.kind = f.kind;
    r.waveform = f.waveform;
    // Bytes sent while it ran (the 0xFF after the 0x20) are its own.
    r.spi_bytes = started_ ? running_bytes_ + share_ : 0;
    r.written = running_;
    r.changed_pixels = count_differences(before, f.picture);
    frames_.push_back(std::move(r));
  }
  if (started_) share_ = 0;
  started_ = false;
  // Its second write of the same window may follow.
  following_ = true;
  follow_bytes_ = 0;
  follow_ram_ = follow_changed_ = false;
  follow_area_ = Area{};
}

void History::power(std::uint64_t t_us, bool on) { add_change(power_, t_us, on ? 1 : 0); }
void History::sleep(std::uint64_t t_us, bool asleep) {
  if (asleep) {
    // The power-off and the deep sleep command are no update's.
    end_follow();
    sleep_bytes_ += share_;
    share_ = 0;
  }
  add_change(sleep_, t_us, asleep ? 1 : 0);
}

}  // namespace inkpanel::panel
