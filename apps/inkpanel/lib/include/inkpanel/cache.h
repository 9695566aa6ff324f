// The picture a panel shows, kept between invocations so that a later one can
// make a partial update: the session needs to know what is on the glass, and
// the controller's RAM does not survive deep sleep. One file per device,
// written only after the panel shows the picture and dropped before anything
// is sent that could leave it unknown (a failed or interrupted update).
//
// Where: /run/inkpanel when the system provides it (the packages' tmpfiles.d
// entry makes it root:spi, mode 2770: the members of the panel's group share
// it, and every update of one of them drops the file the others would trust),
// else $XDG_RUNTIME_DIR/inkpanel (mode 0700), else a private
// /tmp/inkpanel-<uid> (mode 0700, ours, no link). A folder is used only when
// files::safe_folder accepts it: a real directory, owned by root or this
// user, not writable by everyone unless sticky.
// The virtual panel keeps its file in its own folder.
//
// The file is read only when it is ours (files::read_own_file): a link, FIFO,
// device, another user's file or one of the wrong size is left unread with a
// one-line note, and the update is a full refresh. It is written through a
// new temporary name and a rename (files::OutFile), never through a name
// someone else could have made. The folder is opened once, without following
// a link, and checked by its descriptor; the file is read, written and
// dropped through it. A folder planted under the file's name in a shared
// folder (no run makes one) is passed over for the next of a few fixed
// names, the same for every user, so the cache still works; every update
// drops them all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inkpanel/panel_facts.h"

namespace inkpanel::files {
class Folder;  // own_file.h
}

namespace inkpanel::app {

constexpr std::size_t kShownBytes = kRamImageBytes;  // the controller's full-screen RAM image
using ShownPicture = std::array<std::uint8_t, kShownBytes>;

// The cache file's size: a header line, a checksum line and the picture.
constexpr std::size_t kShownFileBytes = 17 + 15 + kShownBytes;

using NoteFn = std::function<void(const std::string &)>;

// The cache file's bytes for `picture`, and the picture in such bytes (none
// unless they are exactly a complete, intact file).
std::string format_shown(const ShownPicture &picture);
std::optional<ShownPicture> parse_shown(const std::string &bytes);

// The runtime folder for this user, created if needed; empty when none can be
// used (then there is no cache: every update is full). `why` says why, and
// why a folder that is there was not used.
std::string runtime_dir(std::string *why = nullptr);
// The same with the system's folder given (tests): runtime_dir() is
// runtime_dir_from("/run/inkpanel", why).
std::string runtime_dir_from(const std::string &system_dir, std::string *why);

class ShownCache {
 public:
  ShownCache() = default;
  // file: where the picture is kept; stale: the same device's file in other
  // places this user may have used (another runtime folder), dropped with it.
  // note: where a file that is not one to trust is reported (one line).
  ShownCache(std::string file, std::vector<std::string> stale = {}, NoteFn note = {});
  // The file `names[0]` (or, when something that is no file of ours is
  // planted under it, the next name) in a folder opened earlier.
  ShownCache(const files::Folder &dir, std::vector<std::string> names, std::vector<std::string> stale = {},
             NoteFn note = {});

  bool enabled() const { return !file_.empty(); }
  const std::string &file() const { return file_; }

  // The picture, when a complete and intact file of ours is there.
  std::optional<ShownPicture> load() const;
  // The file load() reads and store() writes: file() unless something was
  // planted under its name.
  std::string current_file() const;
  // Before the first byte goes to the panel: the picture is unknown from now.
  void drop() const;
  // After the panel shows `picture`: through a temporary file and a rename.
  // Returns false (and leaves no file) when it cannot be written.
  bool store(const ShownPicture &picture) const;

 private:
  std::string file_;
  std::shared_ptr<const files::Folder> dir_;
  std::vector<std::string> names_;
  std::vector<std::string> stale_;
  NoteFn note_;
};

// The cache of a real panel, by a device key such as "spidev0.0".
ShownCache cache_for_device(const std::string &key, NoteFn note = {});
// The virtual panel's cache in its folder.
ShownCache cache_in_folder(const std::string &dir, NoteFn note = {});
ShownCache cache_in_folder(const files::Folder &dir, NoteFn note = {});

}  // namespace inkpanel::app
