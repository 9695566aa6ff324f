// Files the program reads back from folders that other users may share (the
// picture cache in /run/inkpanel, the virtual panel's state and cache): every
// such file may have been planted by someone else, as a symbolic link, a
// FIFO, a device, a huge file or a hard link to a file of ours. These are the
// checks that decide whether a file or folder is one to trust, and the escape
// that keeps text from outside (file names, another process's command line)
// from reaching a terminal raw.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace inkpanel::files {

// `text` with every control character as \xNN: C0 controls and DEL, the C1
// controls and any byte that is not part of valid UTF-8. Backslashes stay as
// they are, so escaping twice changes nothing. With keep_newlines, '\n' stays
// (a message of several lines).
std::string printable(const std::string &text, bool keep_newlines = false);

enum class ReadStatus { Ok, Missing, Refused };

struct OwnRead {
  ReadStatus status = ReadStatus::Missing;
  std::string data;  // the whole file when Ok
  std::string why;   // when Refused: "<path> is a symbolic link", ...
};

// A folder opened once: the files in it are made, read, renamed and removed
// through its descriptor (openat, unlinkat, renameat), so a folder swapped
// for a link or another folder after it was opened (and checked) is not the
// one written. Copies share the descriptor; the last one closes it.
class Folder {
 public:
  Folder() = default;
  // Opens `path` as a folder. follow_last false: a symbolic link as its last
  // name is not followed (the open fails with ENOTDIR); the links before it
  // are the caller's and are followed.
  // A folder that is not open with *err set to errno when it cannot be.
  static Folder open(const std::string &path, bool follow_last, int *err);
  bool is_open() const { return fd_ != nullptr; }
  int fd() const { return fd_ ? *fd_ : -1; }
  // The name it was opened by ("." for the working folder).
  const std::string &path() const { return path_; }
  // "<path>/<name>" as messages name a file in it (not escaped).
  std::string file(const std::string &name) const;

 private:
  std::shared_ptr<const int> fd_;
  std::string path_;
};

// Where a file is: a name in a folder opened earlier, or a path (its folder
// is then opened when the file is, links followed: the caller named it).
class Place {
 public:
  Place(const std::string &path);  // NOLINT(google-explicit-constructor): a path is a place
  Place(const char *path);         // NOLINT(google-explicit-constructor)
  Place(Folder folder, std::string name);
  // The folder (opened now for a path), or one that is not open with *err set.
  Folder folder(int *err) const;
  // The file's last name in that folder.
  const std::string &name() const { return name_; }
  // The path as messages name it (not escaped).
  std::string path() const;

 private:
  Folder folder_;
  std::string dir_, name_;
};

// Reads a file this program wrote earlier, only when it is safe to: not a
// symbolic link (the last name), opened without blocking (O_NONBLOCK, so a
// FIFO or a leased file cannot hold us), then by fstat a regular file with a
// single link, owned by this user or root, at most max_bytes long. Reads at
// most one byte more than fstat said, whatever happens to the file meanwhile
// (a file that grew is refused). Missing
// is a file that is not there; anything else unusable is Refused with a
// reason that names the file (escaped).
OwnRead read_own_file(const Place &file, std::size_t max_bytes);

// Reads an input the user named (a font, a table): any owner, links
// followed, but opened without blocking (a FIFO cannot hold us in open())
// and taken only when fstat says it is a regular file of at most max_bytes;
// at most one byte more than fstat said is read (a file that grew is
// refused). A FIFO, a device such as /dev/zero or a link to one is Refused
// with the reason, before anything is read.
OwnRead read_regular_file(const std::string &path, std::size_t max_bytes);

// A folder to keep files in that other users may see: a real directory (not
// a symbolic link), owned by root or this user, not writable by everyone
// unless sticky (as /tmp). Group write is allowed: that is how the members of
// the panel's group share /run/inkpanel. Returns false with *why set (naming
// the folder) otherwise.
bool safe_folder(const std::string &dir, std::string *why = nullptr);
// The same of a folder opened earlier (fstat of its descriptor: what was
// opened is what is checked).
bool safe_folder(const Folder &dir, std::string *why = nullptr);

// "uid 65534 (nobody)": a file's owner as messages name it.
std::string owner_name(uid_t uid);

// The temporary names this program makes for a file `name` while it writes
// it: ".<name>.inkpanel-<pid>-<random>.part" (the name cut short when the
// whole would not fit a file name). Nothing else has this form, so cleanup
// never takes a user's own file for one of ours.
std::string temporary_name(const std::string &name, long pid, const std::string &random);
// Whether `name` has that form; *pid is then the writer's process.
bool is_temporary_name(const std::string &name, long *pid);

// Removes from the folder the temporaries that earlier runs left when they
// were killed before they could rename them: names of the form above of a
// process that no longer runs, each only when this user owns it and it is
// not a folder. A link of that form goes as a name; its target stays. Best
// effort: nothing here is an error.
void remove_stale_temporaries(const Folder &dir);

}  // namespace inkpanel::files
