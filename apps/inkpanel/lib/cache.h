// The picture a panel shows, kept between invocations so that a later one can
// make a partial update: the session needs to know what is on the glass, and
// the controller's RAM does not survive deep sleep. One file per device,
// written only after the panel shows the picture and dropped before anything
// is sent that could leave it unknown (a failed or interrupted update).
//
// Where: $XDG_RUNTIME_DIR/inkpanel, else /run/inkpanel (when it exists and is
// writable), else a private /tmp/inkpanel-<uid> (mode 0700, ours, no link).
// The virtual panel keeps its file in its own folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inkpanel::app {

constexpr std::size_t kShownBytes = 4000;  // the controller's full-screen RAM image
using ShownPicture = std::array<std::uint8_t, kShownBytes>;

// The runtime folder for this user, created if needed; empty when none can be
// used (then `why` says why and there is no cache: every update is full).
std::string runtime_dir(std::string *why = nullptr);

class ShownCache {
 public:
  ShownCache() = default;
  // file: where the picture is kept; stale: the same device's file in other
  // places this user may have used (another runtime folder), dropped with it.
  ShownCache(std::string file, std::vector<std::string> stale = {});

  bool enabled() const { return !file_.empty(); }
  const std::string &file() const { return file_; }

  // The picture, when a complete and intact file is there.
  std::optional<ShownPicture> load() const;
  // Before the first byte goes to the panel: the picture is unknown from now.
  void drop() const;
  // After the panel shows `picture`: through a temporary file and a rename.
  // Returns false (and leaves no file) when it cannot be written.
  bool store(const ShownPicture &picture) const;

 private:
  std::string file_;
  std::vector<std::string> stale_;
};

// The cache of a real panel, by a device key such as "spidev0.0".
ShownCache cache_for_device(const std::string &key);
// The virtual panel's cache in its folder.
ShownCache cache_in_folder(const std::string &dir);

}  // namespace inkpanel::app
