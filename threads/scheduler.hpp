#pragma once
// A preemptive round-robin scheduler for lightweight threads that all share
// the process's one OS thread.
//
// A thread keeps the processor until its body ends, it waits on a mailbox,
// it yields, or a time-slice expiry is carried out at one of its safe
// points. The 20 ms timer only marks a preemption as pending; the switch
// happens at the next safe point: preemptionPoint(), yieldToOthers(), the
// atomicEnd() that brings the atomic depth back to 0, or the end of a
// callback job while other threads are ready (threads/callback-worker.hpp).
//
// Inside a run and outside one: every lightweight thread belongs to one run
// of runScheduler and runs on the OS thread that called it. An operation
// that needs a thread of a run (spawn, and Mailbox::receive and
// runOnCallbackWorker in their headers) stops the process with one line on
// standard error naming the operation when it is called outside a run.
// Atomic sections, preemptionPoint() and yieldToOthers() may be called
// outside a run, where there is no thread to switch to: they go on at once.
// In debug and sanitizer builds these operations, and the mailboxes' post,
// receive and poll, also stop the process when they are called, while a run
// is on, from another OS thread.
//
// The atomic sections, safe points and the yield are inline, the switch path
// in them included, so this header brings the runtime's internals and
// Boost.Context to its users (threads/internal/switch-steps.hpp says why);
// they name nothing of them.

#include "threads/internal/switch-steps.hpp"

#include <cstddef>
#include <functional>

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
// left that can run. Arms the interval timer for the duration, with SIGALRM
// unblocked on the calling OS thread, and afterwards restores the previous
// SIGALRM disposition and the caller's SIGALRM mask (blocked again if it
// was), with no expiry of the timer left pending to be delivered after
// the run (a pending SIGALRM is taken off at the disarm). Called by the initial thread,
// outside a run: runs do not nest. Threads of a run that are still waiting
// or suspended when it stops (a receiver waiting on its mailbox) are never
// resumed, by this run or a later one.
void runScheduler(Body first, std::size_t stackBytes = largeStack);

// Requires: a lightweight thread of a run, on the OS thread that runs it
// (outside a run the process stops with one line). Effects: makes a thread
// that runs `body` on a guard-paged stack of `stackBytes` and puts it at the
// tail of the ready queue; the caller goes on (a safe point). On failure:
// std::bad_alloc, where no memory or address space is left for the thread
// or its stack, reaches the caller with no thread made and its atomic
// section still open (as with the mailboxes, threads/mailbox.hpp).
//
// A failure that escapes `body` ends that thread alone and fails the run:
// one line, "unhandled exception: " and the failure's description
// (describeFailure), goes to standard error at once, the other threads go
// on, and exitNormally then exits with status 1 (reportAndFailAtExit).
void spawn(Body body, std::size_t stackBytes = smallStack);

// Atomic sections: while the depth is above 0 the running thread is never
// preempted. Sections nest. atomicEnd at depth 0 throws Fail.
inline void atomicBegin() { detail::Scheduler::enterSection(); }
inline void atomicEnd() { detail::Scheduler::leaveSection(); }

// Leaves an atomic section without acting on a pending preemption: the
// preemption stays pending for the thread's next safe point. For the end of
// a section inside a foreign call, where the thread must not switch away.
inline void atomicEndDeferred() { detail::Scheduler::leaveSectionDeferred(); }

// A safe point: carries out a pending preemption if the depth is 0. Every
// loop pass of a thread body calls it (mailbox operations count).
inline void preemptionPoint() { detail::Scheduler::preemptionPoint(); }

// Puts the running thread at the tail of the ready queue and runs the head;
// returns true once the caller runs again. Returns false at once, without
// switching, when no other thread is ready (outside a run, always). One
// atomic section, so a safe point as well.
inline bool yieldToOthers() {
  using detail::Scheduler;
  Scheduler::requireRunsOSThread(detail::operations::yield);
  atomicBegin();
  const bool othersReady = Scheduler::othersReady();
  Scheduler::readyAndRunNext();
  atomicEnd();
  return othersReady;
}

}  // namespace quadrel::threads
