#include "pointer/line-output.hpp"

#include "threads/descriptor-wait.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quadrel::pointer {

bool writeWholeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    // An error condition counts as taking data: the write reports it
    // (EPIPE, EBADF), and the caller takes the error path.
    if (!threads::takesDataNow(fd)) threads::waitUntilTakesData(fd);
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
    threads::waitUntilTakesData(fd);
  }
  return true;
}

}  // namespace quadrel::pointer
