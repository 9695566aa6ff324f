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
// Each file is bound to the state of the panel it describes: the virtual
// panel keeps its controller's state in a file of its own (state.txt), and
// the cache names that state by a hash of it; a cache that names another
// state (left by a run killed between the two writes, or put back by someone
// who may rename files in a shared folder) is not used, and the update is a
// full refresh. The virtual panel writes its state first and the cache after
// it, so every moment a run may be killed at leaves the two agreeing or the
// cache unused. A real panel's state is on the glass only: its cache is bound
// to kUnkeptState. (Whoever may rename files in the shared /run/inkpanel is
// in the panel's group and can drive the panel's SPI node directly; the
// cache cannot be proof against them.)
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

// The cache file's size: a header line, the state line, a checksum line and
// the picture.
constexpr std::size_t kShownFileBytes = 17 + 23 + 15 + kShownBytes;

// The state of the panel a cache belongs to: a hash of the state's text.
using StateTag = std::uint64_t;
// A panel whose state is kept nowhere but on the glass (hardware).
constexpr StateTag kUnkeptState = 0;
// The tag of a state written as `text` (never kUnkeptState).
StateTag state_tag(const std::string &text);

using NoteFn = std::function<void(const std::string &)>;

struct ShownRecord {
  ShownPicture picture{};
  StateTag state = kUnkeptState;
};

// The cache file's bytes for `picture` on a panel in `state`, and the record
// in such bytes (none unless they are exactly a complete, intact file; a file
// of the older format, bound to no state, is none too).
std::string format_shown(const ShownPicture &picture, StateTag state = kUnkeptState);
std::optional<ShownRecord> parse_shown(const std::string &bytes);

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

  // The picture, when a complete and intact file of ours is there, bound to
  // `state` (the state the panel is in now). A file bound to another state
  // is not used, said in one note.
  std::optional<ShownPicture> load(StateTag state = kUnkeptState) const;
  // The file load() reads and store() writes: file() unless something was
  // planted under its name.
  std::string current_file() const;
  // Before the first byte goes to the panel: the picture is unknown from now.
  void drop() const;
  // After the panel shows `picture`, in `state` (once that state is kept):
  // through a temporary file and a rename. Returns false (and leaves no
  // file) when it cannot be written.
  bool store(const ShownPicture &picture, StateTag state = kUnkeptState) const;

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
