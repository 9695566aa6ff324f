// Files the program reads back from folders that other users may share (the
// picture cache in /run/inkpanel, the virtual panel's state and cache): every
// such file may have been planted by someone else, as a symbolic link, a
// FIFO, a device, a huge file or a hard link to a file of ours. These are the
// checks that decide whether a file or folder is one to trust, and the escape
// that keeps text from outside (file names, another process's command line)
// from reaching a terminal raw.
#pragma once

#include <cstddef>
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

// Reads a file this program wrote earlier, only when it is safe to: not a
// symbolic link (the last name), opened without blocking (O_NONBLOCK, so a
// FIFO or a leased file cannot hold us), then by fstat a regular file with a
// single link, owned by this user or root, at most max_bytes long. Reads at
// most one byte more than fstat said, whatever happens to the file meanwhile
// (a file that grew is refused). Missing
// is a file that is not there; anything else unusable is Refused with a
// reason that names the file (escaped).
OwnRead read_own_file(const std::string &path, std::size_t max_bytes);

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

// Removes the temporary files that earlier runs left in the folder of `path`
// when they were killed before they could rename them: any
// "<name>.<pid>.<random>.part" (the form OutFile makes, for any output of the
// folder) and "<path>.<pid>.part" of a process that no longer runs, and the
// fixed "<path>.tmp" of older versions, each only when this user owns it.
// Never follows a link (a planted link is removed as a name, its target
// stays). Best effort: nothing here is an error.
void remove_stale_temporaries(const std::string &path);

}  // namespace inkpanel::files
