#include "threads/internal/signal-safe-line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quadrel::threads::detail {
namespace {

long long nowInMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` takes data or `deadline` passes; false at the deadline.
// An error condition counts as taking data: the write then reports it.
bool waitForRoom(int fd, long long deadline) {
  for (;;) {
    const long long left = deadline - nowInMilliseconds();
    if (left <= 0) return false;
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

// Standard error as a signal handler's line goes to it, without ever blocking in a
// write: a pipe or a terminal through a description of its own, opened
// non-blocking (standard error's own description is shared with other
// processes, whose flags stay as they are), a socket with a send that
// does not wait. Anything else (a file, or a pipe that cannot be opened
// again) takes the write itself, once poll has said that it takes data,
// which for a pipe means room for the whole line.
class LineOutput {
  // The pseudo-terminal multiplexer, /dev/ptmx: opened again, it is a new
  // terminal of its own.
  static bool multiplexer(dev_t device) { return major(device) == 5 && minor(device) == 2; }

 public:
  LineOutput() {
    struct stat about {};
    if (::fstat(STDERR_FILENO, &about) != 0) return;
    if (S_ISSOCK(about.st_mode)) {
      socket_ = true;
    } else if (S_ISFIFO(about.st_mode) || (S_ISCHR(about.st_mode) && !multiplexer(about.st_rdev))) {
      own_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  ~LineOutput() {
    if (own_ >= 0) ::close(own_);
  }
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Writes `line`, waiting at most until `deadline` for standard error to
  // take it; gives up at the deadline or on an error.
  void write(std::string_view line, long long deadline) const {
    const int fd = own_ >= 0 ? own_ : STDERR_FILENO;
    const bool blocks = own_ < 0 && !socket_;
    while (!line.empty()) {
      if (blocks && !waitForRoom(fd, deadline)) return;
      const ssize_t n = socket_ ? ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(fd, line.data(), line.size());
      if (n > 0) {
        line.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !blocks) {
        if (!waitForRoom(fd, deadline)) return;
      } else {
        return;
      }
    }
  }

 private:
  int own_ = -1;
  bool socket_ = false;
};

}  // namespace

void writeLineFromSignalHandler(std::string_view line, int waitMilliseconds) noexcept {
  const LineOutput output;
  output.write(line, nowInMilliseconds() + waitMilliseconds);
}

}  // namespace quadrel::threads::detail
