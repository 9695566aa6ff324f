#include "tools/benchutil/child_usage.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

extern char **environ;

namespace inkpanel::bench {

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

// VmHWM of a live process, in MiB; -1 when it cannot be read.
double vm_hwm_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;  // kB
  }
  return -1;
}

}  // namespace

ChildUsage run_measured(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env) {
  ChildUsage u;
  // Everything the child needs is made before fork(): it only calls
  // async-signal-safe functions until it executes the program.
  std::vector<std::string> args = argv;
  std::vector<char *> cargv;
  for (std::string &a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = extra_env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const std::string &x : extra_env)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(kv);
  }
  std::vector<char *> cenv;
  for (std::string &e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // stdout into an unnamed temporary file: no pipe to keep drained.
  std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
  if (!out) return u;
  (void)std::fflush(stdout);

  const pid_t pid = fork();
  if (pid < 0) return u;
  if (pid == 0) {
    if (dup2(fileno(out.get()), STDOUT_FILENO) < 0) _exit(127);
    // Without ptrace (a container that forbids it) the program still runs;
    // only its peak is then unknown.
    (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  bool traced = false;
  for (;;) {
    int st = 0;
    rusage ru{};
    const pid_t got = wait4(pid, &st, 0, &ru);
    if (got < 0) {
      if (errno == EINTR) continue;
      return u;
    }
    if (WIFSTOPPED(st)) {
      int deliver = 0;
      if (!traced && WSTOPSIG(st) == SIGTRAP) {
        // The stop after execve: the program's own address space exists.
        traced = true;
        // A later execve (a shell that execs the program) stops as an event,
        // not as a SIGTRAP that would have to be told apart from a real one.
        (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     reinterpret_cast<void *>(
                         static_cast<long>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)));
      } else if ((st >> 16) == PTRACE_EVENT_EXIT) {
        u.peak_mib = vm_hwm_mib(pid);
      } else if ((st >> 16) == PTRACE_EVENT_EXEC) {
        // The new program's address space starts its own high-water mark.
      } else {
        deliver = WSTOPSIG(st);  // the program's own signals go through
      }
      (void)ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
      continue;
    }
    u.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    u.cpu_ms = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    break;
  }
  std::rewind(out.get());
  std::ostringstream text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out.get())) > 0;)
    text.write(buf, static_cast<long>(n));
  u.out = text.str();
  return u;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double spread(const std::vector<double> &values) {
  if (values.empty()) return 0;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return *hi - *lo;
}

bool pillow_available(std::string *why) {
  if (access("/usr/bin/python3", X_OK) != 0) {
    if (why) *why = "no /usr/bin/python3";
    return false;
  }
  if (access(INKPANEL_PILLOW_PEER, R_OK) != 0) {
    if (why) *why = std::string("no ") + INKPANEL_PILLOW_PEER;
    return false;
  }
  const ChildUsage probe = run_measured({"/usr/bin/python3", INKPANEL_PILLOW_PEER, "--check"});
  if (probe.status != 0) {
    if (why) *why = "Pillow does not import in /usr/bin/python3 (Debian: python3-pil)";
    return false;
  }
  return true;
}

}  // namespace inkpanel::bench
