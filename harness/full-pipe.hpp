#pragma once
// fillPipe: a pipe filled until it takes nothing more, for tests of a
// writer that meets a reader who has stopped reading.

#include "harness/system-error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace quadrel::harness {

// Fills the pipe through `fd` until it takes nothing more, with dots, the
// descriptor non-blocking only meanwhile (its flags are put back as they
// were). Returns the bytes written; throws std::runtime_error when the
// descriptor's flags cannot be changed.
inline std::size_t fillPipe(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw systemError("fcntl");
  const std::string chunk(4096, '.');
  std::size_t filled = 0;
  for (ssize_t n = 0; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) filled += static_cast<std::size_t>(n);
  for (; ::write(fd, ".", 1) == 1;) ++filled;
  if (::fcntl(fd, F_SETFL, flags) != 0) throw systemError("fcntl");
  return filled;
}

}  // namespace quadrel::harness
