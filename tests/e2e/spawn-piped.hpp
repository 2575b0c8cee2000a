#pragma once
// Starting a program for a test or a measurement: standard input on
// /dev/null, standard output and error on pipes of their own, default
// signal dispositions and an empty signal mask (so that a test runner's own
// settings do not leak into the program), and no other descriptor of the
// caller unless it is passed on purpose.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quadrel::e2e {

// A descriptor of the caller that the child gets under another number.
struct PassedFd {
  int parent;
  int child;
};

struct SpawnedProcess {
  pid_t pid = -1;
  int stdoutFd = -1;  // the reading ends, owned by the caller
  int stderrFd = -1;
  std::chrono::steady_clock::time_point startedAt;  // just before the spawn
};

// Starts `program` (a path, or a bare name looked up in PATH) with `args`
// after argv[0] and exactly `environment` (NAME=VALUE strings). Throws
// std::runtime_error if it cannot be started.
SpawnedProcess spawnPiped(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::vector<PassedFd>& passedFds = {});

}  // namespace quadrel::e2e
