// A second local user for the tests of files and folders another user may
// plant: as root (as CI runs), files are given to other uids with chown and
// a forked child drops to nobody with setresuid. Without root, or in a
// container that forbids either, the tests that need one are skipped with
// the reason.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace second_user {

constexpr uid_t kOther = 65533;   // owns planted files; no process runs as it
constexpr uid_t kNobody = 65534;  // the second user a child runs as

// Runs fn in a child as uid:gid with no supplementary groups; the result is
// the child's exit status (0: every check held, else the number of the first
// check that did not; 99: the child could not become that user).
inline int as_user(uid_t uid, gid_t gid, const std::function<int()> &fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
      _exit(99);
    _exit(fn());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 98;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 97;
}

// Empty when a second user can be had here, else why not.
inline std::string unavailable() {
  static const std::string why = []() -> std::string {
    if (geteuid() != 0) return "needs root (CI runs as root): a second user is made with chown and setresuid";
    const std::filesystem::path probe =
        std::filesystem::temp_directory_path() / ("second-user-probe-" + std::to_string(getpid()));
    std::ofstream(probe) << "x";
    const bool chowned = chown(probe.c_str(), kOther, kOther) == 0;
    std::filesystem::remove(probe);
    if (!chowned) return "cannot give a file to uid 65533 (chown refused here)";
    if (as_user(kNobody, kNobody, [] { return 0; }) != 0)
      return "cannot run as uid 65534 (setresuid refused here)";
    return "";
  }();
  return why;
}

// Why the second user cannot run `program` (a build tree under a folder only
// root may enter, such as a mktemp -d clone), or "" when it can.
inline std::string cannot_run(const std::string &program) {
  if (as_user(kNobody, kNobody, [&] { return access(program.c_str(), X_OK) == 0 ? 0 : 1; }) == 0) return "";
  return "uid 65534 cannot reach " + program + " (a folder above it is closed to others)";
}

}  // namespace second_user
