#pragma once
// The steps that switch threads, private to threads/. They are for the
// synchronisation primitives built on the scheduler (mailboxes, the callback
// worker); each is called inside an atomic section and returns, still
// inside it, when the caller runs again.
//
// Everything on the switch path is inline: each call level that a switch
// crosses costs a mispredicted return on the far side.

#include "threads/context-switch.hpp"
#include "threads/internal/thread-core.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quadrel::threads::detail {

// What runs on the far side of every switch: free a thread that ended to
// get here, and take up this thread's own atomic depth again.
inline void afterSwitch() {
  if (state.reap != nullptr) reapEnded();
  if (state.current->ended) returnedToEndedThread();
  state.depth = state.current->depth;
}

// Switches from the running thread, already put where it belongs, to `next`.
inline void resume(Thread* next) {
  Thread* self = state.current;
  self->depth = state.depth;
  state.current = next;
  switchContext(self->context, next->context);
  afterSwitch();
}

// The head of the ready queue, or the shutdown continuation when it is empty.
inline Thread* takeNext() { return state.ready.empty() ? state.shutdown : state.ready.popFront(); }

// The running thread.
inline Thread* currentThread() { return state.current; }

// Creates a thread that is not put on the ready queue: it first runs when
// someone switches to it with resumeSuspended.
Thread* createSuspended(std::function<void()> body, std::size_t stackBytes);

// Suspends the running thread as waiting (it is not queued) and resumes the
// head of the ready queue; with none ready, the scheduler stops.
inline void waitAndRunNext() { resume(takeNext()); }

// Puts the running thread at the tail of the ready queue and switches at
// once to `target`, a thread that is suspended outside the queue.
inline void readyAndSwitchTo(Thread* target) {
  state.ready.pushBack(state.current);
  resume(target);
}

// Puts the running thread at the tail of the ready queue and resumes the
// head. With no other thread ready, returns at once.
inline void yieldToNext() {
  if (state.ready.empty()) return;
  Thread* next = state.ready.popFront();
  state.ready.pushBack(state.current);
  resume(next);
}

// Leaves the running thread suspended outside the queue and resumes
// `target`, which is suspended outside the queue too.
inline void resumeSuspended(Thread* target) { resume(target); }

// Identifies one run of the scheduler; threads left suspended when it stops
// belong to that run and are never resumed.
inline std::uint64_t schedulerRun() { return state.run; }

}  // namespace quadrel::threads::detail
