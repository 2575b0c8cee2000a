#pragma once
// Waiting for a descriptor to take data without holding up the one OS
// thread that all lightweight threads share: while it takes nothing (a pipe
// that nobody reads, a terminal held with Ctrl-S), the waiting thread gives
// the processor to the others, and waits in poll only when no other thread
// can run. The descriptor's mode stays as it is: its file description may
// be shared with other processes, which can make it non-blocking, or
// blocking again, at any time. A writer asks takesDataNow before each
// write, so that a write to a blocking descriptor never blocks, and calls
// waitUntilTakesData whenever the descriptor takes nothing, a write that
// it refused with EAGAIN among them.

namespace quadrel::threads {

// Whether a write to `fd` would not block now.
//
// Requires: nothing; any OS thread, inside a run or outside one.
// Effects: asks poll, without waiting, whether `fd` is writable. An error
// condition on `fd` (a pipe whose reader has gone, a descriptor that is not
// open) counts as writable, and so does a poll that cannot tell (no memory
// left for it): the write that follows then reports what is wrong. A poll
// interrupted by a signal is asked again.
// On failure: none.
bool takesDataNow(int fd);

// Gives the processor to the other lightweight threads until `fd` takes
// data.
//
// Requires: the OS thread that runs the scheduler while a run is on (as
// yieldToOthers); outside a run, any.
// Effects: yields (yieldToOthers), and returns at the first of the caller's
// turns at which takesDataNow(fd) holds. When no other thread is ready it
// waits in poll until `fd` is writable, or until a signal (the time-slice
// timer) interrupts the poll, and then offers the processor again. There
// is always one yield or poll first, even where poll already calls `fd`
// writable: a caller whose write `fd` has just refused gives the others a
// turn all the same. A safe point.
// On failure: none. An error condition on `fd` ends the wait; the caller's
// next write reports it.
void waitUntilTakesData(int fd);

}  // namespace quadrel::threads
