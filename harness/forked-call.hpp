#pragma once
// runInChild: runs a function in a forked child and reports how the child
// ended and what it wrote, for tests of code that ends the process.

#include "harness/clock.hpp"
#include "harness/wait-status.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::harness {

struct ChildResult {
  ExitStatus ended;
  std::string out;
  std::string err;
  // The child outlived the deadline and was killed (SIGKILL, in `ended`).
  bool killedAtDeadline = false;
  // From the fork to the child's end.
  milliseconds lasted{0};
};

struct ChildOptions {
  // How long the child may run before it is killed; none: as long as it
  // takes.
  std::optional<milliseconds> deadline = std::nullopt;
  // A descriptor of the test's that the child gets as its standard error,
  // in place of a pipe that is read (err stays empty then); -1: the pipe.
  int standardError = -1;
};

namespace detail {
inline void readSome(int& fd, std::string& text) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    ::close(fd);
    fd = -1;
    return;
  }
  text.append(buffer, static_cast<std::size_t>(n));
}

// Reads both descriptors to their ends; true when they ended before
// `deadline`, false when it came first (the rest is left unread).
inline bool readToEnds(int& out, std::string& outText, int& err, std::string& errText,
                       std::optional<Clock::time_point> deadline) {
  while (out >= 0 || err >= 0) {
    std::vector<pollfd> watched;
    if (out >= 0) watched.push_back({out, POLLIN, 0});
    if (err >= 0) watched.push_back({err, POLLIN, 0});
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left, 1000));
    }
    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0 && errno != EINTR) std::abort();
    for (const pollfd& p : watched) {
      if (p.revents == 0) continue;
      if (p.fd == out) readSome(out, outText);
      else readSome(err, errText);
    }
  }
  return true;
}
}  // namespace detail

// Runs `body` in a child whose standard output and error are captured.
// Returning from `body` ends the child with status 0 through _exit, which
// writes out nothing still buffered.
inline ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options = {}) {
  std::fflush(nullptr);
  int out[2];
  int err[2] = {-1, -1};
  if (::pipe(out) != 0 || (options.standardError < 0 && ::pipe(err) != 0)) std::abort();
  const auto started = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(options.standardError >= 0 ? options.standardError : err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (err[0] >= 0) {
      ::close(err[0]);
      ::close(err[1]);
    }
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  ChildResult result;
  std::optional<Clock::time_point> deadline;
  if (options.deadline) deadline = started + *options.deadline;
  const auto killAtDeadline = [&] {
    ::kill(pid, SIGKILL);
    result.killedAtDeadline = true;
  };
  if (!detail::readToEnds(out[0], result.out, err[0], result.err, deadline)) {
    killAtDeadline();
    detail::readToEnds(out[0], result.out, err[0], result.err, std::nullopt);
  }
  int status = 0;
  // A child may close its end of the pipes and still run.
  for (;;) {
    const pid_t waited = ::waitpid(pid, &status, deadline && !result.killedAtDeadline ? WNOHANG : 0);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) std::abort();
    if (waited == 0) {
      if (Clock::now() >= *deadline) killAtDeadline();
      else ::usleep(10000);
    }
  }
  result.lasted = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  result.ended = ExitStatus::fromWaitStatus(status);
  return result;
}

}  // namespace quadrel::harness
