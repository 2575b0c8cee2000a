// XvfbServer: Xvfb under a watchdog shell, its display number read from -displayfd.
#include "xvfb-server.hpp"

#include "system-error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quadrel::e2e {
namespace {

// Xvfb writes the display number it took, followed by a line feed, to the
// descriptor named by -displayfd once it is ready for clients.
std::string readDisplayNumber(int fd, Clock::time_point deadline, ChildProcess& server) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !server.running()) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

// Xvfb runs under a small shell that kills it as soon as the harness's end
// of the watch pipe closes: when the harness stops it, but also when the
// test process dies without cleaning up. The program under test then loses
// its display and ends as well.
constexpr const char* watchdog =
    "Xvfb \"$@\" 4<&- & server=$!\n"
    "{ read -r _ <&4; kill \"$server\"; } 2>/dev/null &\n"
    "wait \"$server\"\n";

}  // namespace

XvfbServer::XvfbServer(ScreenSize size, milliseconds timeout) : size_(size) {
  int ready[2];
  int watch[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw systemError("pipe");
  if (::pipe2(watch, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    errno = saved;
    throw systemError("pipe");
  }
  constexpr int readyFd = 3;
  constexpr int watchFd = 4;
  LaunchOptions options;
  options.program = "/bin/sh";
  options.args = {"-c",
                  watchdog,
                  "xvfb-watchdog",
                  "-displayfd",
                  std::to_string(readyFd),
                  "-screen",
                  "0",
                  std::to_string(size.width) + "x" + std::to_string(size.height) + "x24",
                  "-nolisten",
                  "tcp",
                  "-noreset"};
  options.passedFds = {{ready[1], readyFd}, {watch[0], watchFd}};
  try {
    process_ = std::make_unique<ChildProcess>(options);
  } catch (...) {
    for (int fd : {ready[0], ready[1], watch[0], watch[1]}) ::close(fd);
    throw;
  }
  ::close(ready[1]);
  ::close(watch[0]);
  watchFd_ = watch[1];
  const std::string number = readDisplayNumber(ready[0], Clock::now() + timeout, *process_);
  ::close(ready[0]);
  if (number.empty()) {
    const std::string why = process_->running() ? "no display number in time" : "it ended";
    stop();
    throw std::runtime_error("Xvfb did not start (" + why + "):\n" + errors_);
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (!process_) return;
  ::close(watchFd_);
  if (!process_->waitForExit(milliseconds(5000))) process_->kill();
  process_->waitForOutputEnd(milliseconds(1000));
  errors_ = process_->stderrText();
  process_.reset();
}

}  // namespace quadrel::e2e
