// One exclusive lock per panel, so two invocations (a cron job and a shell)
// never interleave their bytes on the wire. The lock is a flock(2) on the SPI
// node itself (every user of the panel can open it) or on a lock file (the
// virtual panel's folder, or a panel without a node). It goes with the
// process: a crashed holder never leaves a stale lock behind.
//
// A lock file's folder may be shared with others who may rename files in it
// (mode 2770 for the panel's group): the file locked is checked to be the one
// its name gives after the lock is taken (same device and inode; else the
// lock is taken again on the file the name now gives), and the folder itself
// is locked as well, so a lock file renamed away or replaced while a run holds
// it does not let a second run in.
#pragma once

#include <functional>
#include <string>

namespace inkpanel::app {

class PanelLock {
 public:
  PanelLock() = default;
  PanelLock(PanelLock &&other) noexcept;
  PanelLock &operator=(PanelLock &&other) noexcept;
  PanelLock(const PanelLock &) = delete;
  PanelLock &operator=(const PanelLock &) = delete;
  ~PanelLock();  // releases

  // Locks `path`: a device node (opened, never created) or, with
  // create_file, a lock file that then names the holder. Tries for up to
  // wait_s seconds (0: once, infinity: for as long as it takes; NaN is a
  // usage error). `waiting` is called once when the wait has
  // lasted a second. Throws Failure: kLocked naming the holder when the time
  // is up, kNoDevice when the path cannot be opened, kInterrupt/kTerminate
  // when a signal arrives while waiting.
  // `stop` is asked every 20 ms of the wait: true ends it with kInterrupt (the
  // Python module hands Ctrl-C to Python so).
  static PanelLock acquire(const std::string &path, bool create_file, double wait_s,
                           const std::function<void(const std::string &holder)> &waiting = {},
                           const std::function<bool()> &stop = {});
  // The lock file `name` in the folder open as dir_fd (opened once by the
  // caller, so the file is the folder's whatever its path names by now);
  // `path` names it in messages. Something planted under that name that no
  // run of this program makes: a folder or a FIFO is locked as it is (every
  // run that finds it locks the same one); a symbolic link, a device or a
  // socket is refused (kNoDevice) with a message naming it and its owner.
  // The file is checked and the folder locked as acquire does, through
  // dir_fd. The folder itself as `name` (".") is locked once.
  static PanelLock acquire_at(int dir_fd, const std::string &name, const std::string &path, double wait_s,
                              const std::function<void(const std::string &holder)> &waiting = {},
                              const std::function<bool()> &stop = {});

  bool held() const { return fd_ >= 0; }
  const std::string &path() const { return path_; }
  void release();

 private:
  static PanelLock acquire_fd(int dir_fd, const std::string &name, const std::string &path, bool create_file,
                              double wait_s, const std::function<void(const std::string &holder)> &waiting,
                              const std::function<bool()> &stop);
  int fd_ = -1;
  int folder_fd_ = -1;  // a lock file's folder, locked too
  std::string path_;
};

// Who holds a flock on the file open as fd: "pid 1234 (inkpanel show a.png)",
// from /proc/locks and the holder's command line; falls back to what a lock
// file says about its holder, then to "another process".
std::string lock_holder(int fd);

// The pid holding a flock on the file open as fd (from /proc/locks); 0 when
// none is found.
long lock_holder_pid(int fd);

// This process as a lock file names it: "pid 1234 (inkpanel show a.png)".
std::string describe_process(long pid);

}  // namespace inkpanel::app
