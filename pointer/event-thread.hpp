#pragma once
// pointerEventThread: takes pointer events one at a time, writes one line per
// event, snaps the last pointer position to the grid and posts the marker
// array (or the empty array) to markerQueue.

#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"

#include <cstdio>

namespace quadrel::pointer {

// The body of pointerEventThread: receive, handle, repeat. Never returns.
//
// Keeps the last pointer position, which starts at (0, 0) and changes only
// with Moved. For each event it writes the event's line whole to the
// descriptor of `out`, bypassing the stream's buffer (waiting while a
// non-blocking descriptor is full), then posts exactly one array to
// `markerQueue`: the 30-float square at the snapped position (blue for
// Clicked, red otherwise), or the empty array when either coordinate snaps
// to no line. Every event with the square at one intersection in one
// colour posts the same shared array, made the first time.
//
// After an output error no line is written any more, and every event still
// gets its array. The error is reported through
// threads::reportAndFailAtExit (one line now, exit status 1 at the end;
// the pointer thread goes on even while standard error takes nothing)
// unless the caller gave up the output on purpose: EPIPE (the reader has
// gone, as with `| head`), or a standard stream that was already closed
// when the program started. A failure in a
// pass other than an output error ends the thread, which the scheduler
// reports as a failure of the run (one line now, status 1 at the end).
[[noreturn]] void pointerEventThread(PointerEventMailbox& mailbox, marker::MarkerQueue& markerQueue,
                                     const GridLinePositions& gridLines, std::FILE* out);

}  // namespace quadrel::pointer
