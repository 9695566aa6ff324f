// The run's story as the report page tells it: every refresh with its start,
// end, the SPI bytes sent for it and the RAM areas written for it; the command
// groups as bursts on the wire; power and deep sleep; and small pictures of
// the refreshes spread evenly over the run. The model fills it as it goes
// (panel.cpp); everything in it is bounded, whatever the length of the run,
// and it counts what it left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace inkpanel::panel {

struct Frame;
struct Picture;
enum class RefreshKind;
enum class Waveform;

// A visible area in panel coordinates: pixels x0..x1 (0..121), lines
// line0..line1 (0..249), both inclusive.
struct Area {
  int x0 = 0, x1 = -1, line0 = 0, line1 = -1;
  bool empty() const { return x1 < x0 || line1 < line0; }
  void add(int x_lo, int x_hi, int line) {
    if (empty()) {
      *this = {x_lo, x_hi, line, line};
      return;
    }
    if (x_lo < x0) x0 = x_lo;
    if (x_hi > x1) x1 = x_hi;
    if (line < line0) line0 = line;
    if (line > line1) line1 = line;
  }
};

struct FrameRecord {
  std::size_t number = 0;
  std::uint64_t start_us = 0;  // the 0x20 that started the refresh
  std::uint64_t end_us = 0;    // BUSY falls, the picture changes
  RefreshKind kind{};
  Waveform waveform{};
  // The SPI bytes of this update, counted as the panel session counts them
  // (ShowReport::bytes): everything on the wire since the previous update's
  // share ended, up to this refresh's end (the 0xFF sent while it runs
  // included), and after it the driver's second write of the same window
  // (window commands and a 0x24 write that changes nothing in RAM). The
  // power-off and deep sleep before a refresh are not part of it.
  std::uint64_t spi_bytes = 0;
  // The visible part of each 0x24 group of this update (at most
  // kAreasPerFrame; more are merged into the last one; the second write of
  // the same window is not listed again).
  std::vector<Area> written;
  int changed_pixels = 0;  // pixels that differ from the picture before
};

// One command group on the wire: the command byte and its parameter or RAM bytes.
struct Burst {
  std::uint64_t t0 = 0, t1 = 0;  // first and last byte
  std::uint32_t bytes = 0;       // command byte included
  std::uint8_t command = 0;
};

struct LevelChange {
  std::uint64_t t_us = 0;
  int level = 0;
};

// A small picture: the landscape view halved (125 x 61), a pixel black when
// at least half of its four are (thin lines stay, text stays readable).
// Row-major, 1 = black, 16 bytes a row, MSB first.
constexpr int kThumbWidth = 125;
constexpr int kThumbHeight = 61;
constexpr std::size_t kThumbRowBytes = 16;
struct Thumbnail {
  std::size_t number = 0;
  std::array<std::uint8_t, kThumbRowBytes * kThumbHeight> bits{};
};

constexpr std::size_t kFrameRecordsKept = 50'000;
constexpr std::size_t kBurstsKept = 200'000;
constexpr std::size_t kLevelChangesKept = 20'000;
constexpr std::size_t kThumbnailsKept = 512;
constexpr std::size_t kAreasPerFrame = 16;

class History {
 public:
  // Called by the model.
  void spi_byte();
  void group_begin(std::uint64_t t_us, std::uint8_t command);
  void group_byte(std::uint64_t t_us);
  void ram_group_begin();
  void ram_written(int xbyte, int line, bool changed);  // a visible RAM byte
  void refresh_started(std::uint64_t t_us);
  void refresh_done(const Frame &f, const Picture &before);
  void power(std::uint64_t t_us, bool on);
  void sleep(std::uint64_t t_us, bool asleep);

  const std::vector<FrameRecord> &frames() const { return frames_; }
  // Every SPI byte of the run; those of the power-offs and deep sleeps
  // (since the share of the update before them); those sent after the last
  // update's share that no later refresh or sleep took (a run that ends
  // awake, or stops mid-update).
  std::uint64_t total_bytes() const { return total_; }
  std::uint64_t sleep_bytes() const { return sleep_bytes_; }
  std::uint64_t open_bytes() const { return share_ + follow_bytes_; }
  std::size_t frames_not_listed() const { return frames_dropped_; }
  const std::vector<Burst> &bursts() const { return bursts_; }
  std::size_t bursts_not_listed() const { return bursts_dropped_; }
  const std::vector<LevelChange> &power_changes() const { return power_; }
  const std::vector<LevelChange> &sleep_changes() const { return sleep_; }
  // Pictures of frames 1, 1 + step, 1 + 2 step, ...: step doubles whenever
  // more than kThumbnailsKept would be kept.
  const std::vector<Thumbnail> &thumbnails() const { return thumbs_; }
  std::size_t thumbnail_step() const { return thumb_step_; }

 private:
  void end_follow();

  std::uint64_t total_ = 0, sleep_bytes_ = 0;
  std::uint64_t share_ = 0;          // bytes since the last share ended, for the next update
  std::uint64_t running_bytes_ = 0;  // the running refresh's share up to its 0x20
  // After a refresh: its second write of the same window may follow. Its
  // bytes are held (follow_bytes_, the area in follow_area_) until a 0x24
  // group ends having changed nothing (they are the refresh's) or something
  // else is sent (they are the next update's).
  bool following_ = false, follow_ram_ = false, follow_changed_ = false;
  bool followed_listed_ = false;  // the refresh followed has its row in frames_
  std::uint64_t follow_bytes_ = 0;
  Area follow_area_;
  std::vector<Area> pending_, running_;
  bool started_ = false;
  std::uint64_t start_us_ = 0;
  std::vector<FrameRecord> frames_;
  std::size_t frames_dropped_ = 0;
  std::vector<Burst> bursts_;
  std::size_t bursts_dropped_ = 0;
  bool in_burst_ = false;
  std::vector<LevelChange> power_, sleep_;
  std::vector<Thumbnail> thumbs_;
  std::size_t thumb_step_ = 1;
};

}  // namespace inkpanel::panel
