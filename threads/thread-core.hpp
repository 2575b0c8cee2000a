#pragma once
// The scheduler's internal steps, for the synchronisation primitives built
// on it (mailboxes, the callback dispatcher). Each is called inside an
// atomic section and returns, still inside it, when the caller runs again.

#include "threads/scheduler.hpp"

#include <cstdint>

namespace quadrel::threads {

struct Thread;

// The running thread.
Thread* currentThread();

// Creates a thread that is not put on the ready queue: it first runs when
// someone switches to it with resumeSuspended.
Thread* createSuspended(Body body, std::size_t stackBytes = smallStack);

// Suspends the running thread as waiting (it is not queued) and resumes the
// head of the ready queue; with none ready, the scheduler stops.
void waitAndRunNext();

// Puts the running thread at the tail of the ready queue and switches at
// once to `target`, a thread that is suspended outside the queue.
void readyAndSwitchTo(Thread* target);

// Puts the running thread at the tail of the ready queue and resumes the
// head. With no other thread ready, returns at once.
void yieldToNext();

// Leaves the running thread suspended outside the queue and resumes
// `target`, which is suspended outside the queue too.
void resumeSuspended(Thread* target);

// Leaves an atomic section without acting on a pending preemption: the
// preemption stays pending for the thread's next safe point.
void atomicEndDeferred();

// Identifies one run of the scheduler; threads left suspended when it stops
// belong to that run and are never resumed.
std::uint64_t schedulerRun();

}  // namespace quadrel::threads
