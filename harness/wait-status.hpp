#pragma once
// ExitStatus: how a process ended, decoded once from a wait status, for every
// runner of the harness and the tests (header only, so that tests which fork
// need no library for it).

#include <sys/wait.h>

#include <cstring>
#include <ostream>
#include <string>

namespace quadrel::harness {

struct ExitStatus {
  bool exited = false;  // through exit() rather than a signal
  int code = -1;        // exit status when exited
  int signal = 0;       // terminating signal otherwise

  static ExitStatus exitedWith(int code) { return {true, code, 0}; }
  // The status that waitpid, wait4 and friends report.
  static ExitStatus fromWaitStatus(int status) {
    ExitStatus result;
    result.exited = WIFEXITED(status);
    if (result.exited) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

  bool operator==(const ExitStatus&) const = default;
  std::string describe() const {
    if (exited) return "exit status " + std::to_string(code);
    return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
};

inline std::ostream& operator<<(std::ostream& out, const ExitStatus& status) { return out << status.describe(); }

}  // namespace quadrel::harness
