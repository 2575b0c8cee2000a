#include "pointer/line-output.hpp"

#include "threads/scheduler.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quadrel::pointer {
namespace {

// Whether a write to `fd` would not block now. An error condition counts as
// writable: the write that follows then reports it (EPIPE, EBADF), and the
// caller takes the error path.
bool writableNow(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&watched, 1, 0);
    if (ready > 0) return true;
    if (ready == 0) return false;
    // poll cannot tell (out of memory): let the write decide.
    if (errno != EINTR) return true;
  }
}

// Returns once `fd` may be writable: at once when another thread has had
// its turn meanwhile, otherwise after poll, with no one else to run, has
// waited for it (or for the time-slice timer, whose interruption is no
// output error: the caller asks again and offers the processor first).
void waitForRoom(int fd) {
  if (threads::yieldToOthers()) return;
  pollfd watched{fd, POLLOUT, 0};
  ::poll(&watched, 1, -1);
}

}  // namespace

bool writeWholeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    if (!writableNow(fd)) {
      waitForRoom(fd);
      continue;
    }
    // A writable pipe or terminal takes up to PIPE_BUF bytes without
    // blocking; a longer line goes out in pieces of that size.
    const std::size_t piece = std::min<std::size_t>(line.size(), PIPE_BUF);
    const ssize_t written = ::write(fd, line.data(), piece);
    if (written >= 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    waitForRoom(fd);
  }
  return true;
}

}  // namespace quadrel::pointer
