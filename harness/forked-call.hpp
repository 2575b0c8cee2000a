#pragma once
// runInChild: runs a function in a forked child and reports how the child
// ended and what it wrote, for tests of code that ends the process.

#include "wait-status.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quadrel::harness {

struct ChildResult {
  ExitStatus ended;
  std::string out;
  std::string err;
};

namespace detail {
inline std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}
}  // namespace detail

// Runs `body` in a child whose standard output and error are captured.
// Returning from `body` ends the child with status 0 through _exit, which
// writes out nothing still buffered.
inline ChildResult runInChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildResult result;
  // The outputs are small; read stderr after stdout, both to their end.
  result.out = detail::drain(out[0]);
  result.err = detail::drain(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ended = ExitStatus::fromWaitStatus(status);
  return result;
}

}  // namespace quadrel::harness
