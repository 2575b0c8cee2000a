#include "threads/descriptor-wait.hpp"

#include "threads/scheduler.hpp"

#include <poll.h>

#include <cerrno>

namespace quadrel::threads {

bool takesDataNow(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&watched, 1, 0);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // poll cannot tell: let the write decide
  }
}

void waitUntilTakesData(int fd) {
  do {
    if (!yieldToOthers()) {
      // Nobody else can run. An interruption (the time-slice timer) is no
      // error: the loop asks again and offers the processor first.
      pollfd watched{fd, POLLOUT, 0};
      ::poll(&watched, 1, -1);
    }
  } while (!takesDataNow(fd));
}

}  // namespace quadrel::threads
