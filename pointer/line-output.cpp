#include "pointer/line-output.hpp"

#include "threads/scheduler.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quadrel::pointer {
namespace {

// Returns once `fd` may take data again, or once it would report an error on
// the next write (poll signals that as writable, POLLERR or POLLHUP); false
// only when poll itself fails.
bool waitUntilWritable(int fd) {
  if (threads::yieldToOthers()) return true;
  pollfd watched{fd, POLLOUT, 0};
  // An interrupted poll (the time-slice timer) returns to the caller, which
  // tries the write again and, still refused, comes back here, offering the
  // processor first to any thread that has become ready meanwhile.
  return ::poll(&watched, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

bool writeWholeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written >= 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!waitUntilWritable(fd)) return false;
  }
  return true;
}

}  // namespace quadrel::pointer
