// Runs a program in a child process and measures the program alone: its CPU
// time (user + system, from wait4) and the peak resident memory of its own
// address space.
//
// The peak is not getrusage()'s ru_maxrss: Linux carries the peak of the
// address space a process had before exec (the spawning parent's, shared by
// vfork or posix_spawn, or copied by fork) into the maxrss of the program it
// runs. The child is traced instead (ptrace, PTRACE_O_TRACEEXIT) and stopped
// as it exits, while its memory still exists, and its VmHWM (the high-water
// mark of the address space exec gave it) is read from /proc/PID/status.
#pragma once

#include <string>
#include <vector>

namespace inkpanel::bench {

struct ChildUsage {
  int status = -1;       // exit status; 128 + signal; -1: could not be started
  double cpu_ms = 0;     // user + system CPU of the child
  double peak_mib = -1;  // VmHWM at exit; -1 when it could not be read (no ptrace)
  std::string out;       // what it wrote on stdout
};

// argv[0] is the program's path (no PATH search). extra_env: NAME=value
// settings added to (or replacing those of) this process's environment.
ChildUsage run_measured(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env = {});

// The median of the values and their spread (largest - smallest). Empty: 0.
double median(std::vector<double> values);
double spread(const std::vector<double> &values);

// The Pillow peer: /usr/bin/python3 with the script INKPANEL_PILLOW_PEER,
// when both are there and Pillow imports. `why` says what is missing.
bool pillow_available(std::string *why);

}  // namespace inkpanel::bench
