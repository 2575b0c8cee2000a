#pragma once
// Writing whole lines to standard output without ever holding up the one
// OS thread that all lightweight threads share. The descriptor stays as it
// is: its file description is shared with other processes, so its mode is
// not this program's to change, and another process may switch it to
// non-blocking at any time. Instead each write waits until poll reports the
// descriptor writable; a pipe or terminal in that state takes a line of up
// to PIPE_BUF bytes without blocking. Regular files and /dev/null are
// always writable.

#include <string_view>

namespace quadrel::pointer {

// Writes all of `line` to `fd`, in one piece as far as the descriptor
// allows and otherwise completing each partial write before returning, so
// lines written one after the other never interleave. A write interrupted
// by a signal is retried. While the descriptor cannot take data (poll says
// so, or write refuses with EAGAIN) the calling lightweight thread gives
// the processor to the other ready threads and tries again at its next
// turn; with none ready it waits in poll until the descriptor is writable
// (threads/descriptor-wait.hpp: waitUntilTakesData).
//
// Returns false on an output error (EPIPE, EBADF, ENOSPC, EIO, ...), with
// errno telling which; the part of the line before it may have been written.
bool writeWholeLine(int fd, std::string_view line);

}  // namespace quadrel::pointer
