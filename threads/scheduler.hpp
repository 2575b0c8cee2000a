#pragma once
// A preemptive round-robin scheduler for lightweight threads that all share
// the process's one OS thread.
//
// A thread keeps the processor until its body ends, it waits on a mailbox,
// it yields, or a time-slice expiry is carried out at one of its safe
// points. The 20 ms timer only marks a preemption as pending; the switch
// happens at the next safe point: preemptionPoint(), yieldToOthers(), or the
// atomicEnd() that brings the atomic depth back to 0.
//
// The declarations come first; the inline definitions, which reach into the
// runtime's private core as the scheduler's friends, follow below them.

#include "threads/internal/switch-steps.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace quadrel::threads {

using Body = std::function<void()>;

// Stack sizes. Threads that call the window library or OpenGL need the large
// one (the driver compiles shaders on the caller's stack); it is reserved
// address space, committed only as it is touched.
inline constexpr std::size_t smallStack = 256 * 1024;
inline constexpr std::size_t largeStack = 8 * 1024 * 1024;

// The time slice, in microseconds of real time.
inline constexpr long timeSliceMicroseconds = 20000;

// Runs `first` as the first lightweight thread and returns once no thread is
// left that can run. Arms the interval timer for the duration and restores
// the previous SIGALRM disposition afterwards. Called by the initial thread.
void runScheduler(Body first, std::size_t stackBytes = largeStack);

// Creates a ready thread at the tail of the ready queue; the caller goes on.
void spawn(Body body, std::size_t stackBytes = smallStack);

// Atomic sections: while the depth is above 0 the running thread is never
// preempted. Sections nest. atomicEnd at depth 0 throws Fail.
inline void atomicBegin();
inline void atomicEnd();

// Leaves an atomic section without acting on a pending preemption: the
// preemption stays pending for the thread's next safe point. For the end of
// a section inside a foreign call, where the thread must not switch away.
inline void atomicEndDeferred();

// A safe point: carries out a pending preemption if the depth is 0. Every
// loop pass of a thread body calls it (mailbox operations count).
inline void preemptionPoint();

// Puts the running thread at the tail of the ready queue and runs the head;
// returns true once the caller runs again. Returns false at once, without
// switching, when no other thread is ready. One atomic section, so a safe
// point as well.
inline bool yieldToOthers();

// Marks a preemption as pending, exactly as a timer expiry does. Lets tests
// place a preemption at a chosen point.
void requestPreemption();

// True while a preemption is marked and not yet carried out.
bool preemptionPending();

// The description of the latest failure that ended a thread, or "".
std::string lastThreadFailure();

// Inline definitions.

inline void atomicBegin() { detail::Scheduler::the.depth_.enter(); }

inline void atomicEnd() {
  detail::Scheduler& s = detail::Scheduler::the;
  if (s.depth_.outside()) detail::Scheduler::unbalancedAtomicEnd();
  if (s.depth_.leave() && s.pendingPreemption_.load(std::memory_order_relaxed)) detail::Scheduler::carryOutPreemption();
}

inline void atomicEndDeferred() {
  detail::Scheduler& s = detail::Scheduler::the;
  if (s.depth_.outside()) detail::Scheduler::unbalancedAtomicEnd();
  s.depth_.leave();
}

inline void preemptionPoint() {
  if (detail::Scheduler::the.pendingPreemption_.load(std::memory_order_relaxed))
    detail::Scheduler::carryOutPreemption();
}

inline bool yieldToOthers() {
  atomicBegin();
  const bool othersReady = !detail::Scheduler::the.ready_.empty();
  detail::Scheduler::readyAndRunNext();
  atomicEnd();
  return othersReady;
}

}  // namespace quadrel::threads
