// WatchedServer: the two pipes, the shell, and the report line.
#include "harness/watched-server.hpp"

#include "harness/system-error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quadrel::harness {
namespace {

// Ties a server's life to a pipe: the constructor hands the shell one end each of a report and a
// watch pipe, readReport takes the ready line from the first, and stop closes the second to end
// the shell. An owned process_ marks the server as not yet stopped. Closing descriptors here
// leaves errno alone, so a systemError built afterwards still names the failed call.
void closeAll(std::initializer_list<int> fds) {
  const int saved = errno;
  for (int fd : fds) ::close(fd);
  errno = saved;
}

}  // namespace

WatchedServer::WatchedServer(const char* script, const std::string& name, std::vector<std::string> args,
                             std::vector<EnvChange> env) {
  int report[2];
  int watch[2];
  // Close-on-exec keeps the harness's ends out of other programs it starts; an inherited watch[1]
  // would hold the watch pipe open after stop.
  if (::pipe2(report, O_CLOEXEC) != 0) throw systemError("pipe");
  if (::pipe2(watch, O_CLOEXEC) != 0) {
    closeAll({report[0], report[1]});
    throw systemError("pipe");
  }
  LaunchOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script, name};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = std::move(env);
  options.passedFds = {{report[1], reportFd}, {watch[0], watchFd}};
  try {
    process_ = std::make_unique<ChildProcess>(options);
  } catch (...) {
    closeAll({report[0], report[1], watch[0], watch[1]});
    throw;
  }
  // The child has its own copies; keeping report[1] open here would stop readReport from ever
  // seeing the pipe's end.
  closeAll({report[1], watch[0]});
  reportFd_ = report[0];
  watchFd_ = watch[1];
}

WatchedServer::~WatchedServer() { stop(); }

std::string WatchedServer::readReport(Clock::time_point deadline) {
  if (reportFd_ < 0) return "";
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !process_->running()) break;
    pollfd p{reportFd_, POLLIN, 0};
    // Waits at most 100 ms at a time, so that a shell that has ended is noticed long before a
    // distant deadline.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(reportFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reportFd_);
  reportFd_ = -1;
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

std::string WatchedServer::stop(const std::function<void()>& ifStuck) {
  if (!process_) return "";
  if (reportFd_ >= 0) ::close(reportFd_);
  reportFd_ = -1;
  ::close(watchFd_);
  if (!process_->waitForExit(milliseconds(5000))) {
    if (ifStuck) ifStuck();
    process_->kill();
  }
  // Bounded, because a process that outlives the shell may still hold the output pipes open.
  process_->waitForOutputEnd(milliseconds(1000));
  std::string errors = process_->stderrText();
  // From here stopped() is true, and a second call returns before it could close watchFd_ again.
  process_.reset();
  return errors;
}

}  // namespace quadrel::harness
