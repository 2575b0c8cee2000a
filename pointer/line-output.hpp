#pragma once
// Writing whole lines to a descriptor that may be in non-blocking mode. A
// file description is shared with whoever else holds it, so another
// process can switch standard output to non-blocking at any time; a full
// pipe or terminal then refuses a write with EAGAIN, which is no output
// error: the line is written once the descriptor takes data again.

#include <string_view>

namespace quadrel::pointer {

// Writes all of `line` to `fd`, in one piece as far as the descriptor
// allows and otherwise completing each partial write before returning, so
// lines written one after the other never interleave. A write interrupted
// by a signal is retried. While the descriptor is full the calling
// lightweight thread gives the processor to the other ready threads; with
// none ready it blocks in poll until the descriptor is writable.
//
// Returns false on an output error (EPIPE, EBADF, ENOSPC, EIO, ...), with
// errno telling which; the part of the line before it may have been written.
bool writeWholeLine(int fd, std::string_view line);

}  // namespace quadrel::pointer
