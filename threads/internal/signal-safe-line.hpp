#pragma once
// A line on standard error from a signal handler, private to threads/: the
// crash line (fatal-signals.cpp) and the watch's line (watchdog.cpp).

#include <string_view>

namespace quadrel::threads::detail {

// Writes `line` on standard error, waiting at most `waitMilliseconds` for
// it to take the line (a pipe that nobody reads, a terminal held with
// Ctrl-S); then gives up, with what was written written. Never blocks in a
// write, and never changes the flags of standard error's description,
// which other processes share. Makes async-signal-safe calls only.
void writeLineFromSignalHandler(std::string_view line, int waitMilliseconds) noexcept;

}  // namespace quadrel::threads::detail
