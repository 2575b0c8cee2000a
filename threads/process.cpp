#include "threads/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace quadrel::threads {
namespace {

constinit std::array<bool, 3> foundClosed{};

}  // namespace

void prepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    foundClosed[static_cast<std::size_t>(fd)] = true;
    int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // The errors, not the signals: EPIPE for a pipe whose reader has gone,
  // EFBIG for a write past the file size limit (ulimit -f).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool closedAtStart(int fd) { return fd >= 0 && fd <= 2 && foundClosed[static_cast<std::size_t>(fd)]; }

}  // namespace quadrel::threads
