#pragma once
// A watch over a call that may never come back.
//
// The process has one OS thread for all of its lightweight threads, so a
// foreign call that never returns (a library that spins on a broken
// connection, reads from a peer with no deadline, or waits on a lock that
// is never released) holds every one of them, silently and for ever. While
// a WatchedCall lives, the OS thread that made it is watched; when the call
// has run past its deadline, the process ends: the watch's line on
// standard error, then status 1.
//
// The deadline is of time that the process could run, on the monotonic
// clock (CLOCK_MONOTONIC, which stands still while the machine sleeps, so a
// laptop's suspend never counts). It is counted in ticks of
// `watchTickMilliseconds` of the watch's own timer (timer_create, with a
// real-time signal of its own, never the time slice's SIGALRM), and each
// tick counts once however late the process takes it: a process stopped
// (SIGSTOP, Ctrl-Z) takes the ticks of its stop as one when it goes on, so
// a stop counts as one tick, however long it was.
//
// The end comes from the tick's signal handler: it writes the line as the
// crash line is written, waiting at most `watchLineWaitMilliseconds` for
// standard error to take it (a full pipe that nobody reads, a terminal held
// with Ctrl-S),
// and exits with _exit(1), without the at-exit actions, which could wait on
// whatever the stuck call holds.

#include <chrono>
#include <string_view>

namespace quadrel::threads {

inline constexpr long watchTickMilliseconds = 250;
inline constexpr long watchLineWaitMilliseconds = 1000;

// Watches the calling OS thread from construction to destruction. `line`
// is one line, ending in "\n", that lives as long as the watch (a string
// literal). A watch made while another lives adds nothing: the outer one
// goes on, with its deadline and line. Watches are for one OS thread, the
// one that made the first. Where the watch cannot be set up (no timer to be had) the call goes
// unwatched. The tick's signal stays unblocked on the calling OS thread
// from the first watch on, and its handler in place; a tick that comes
// after the watch ended does nothing.
class WatchedCall {
 public:
  WatchedCall(std::chrono::milliseconds deadline, std::string_view line) noexcept;
  ~WatchedCall();
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
};

}  // namespace quadrel::threads
