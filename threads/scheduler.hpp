#pragma once
// A preemptive round-robin scheduler for lightweight threads that all share
// the process's one OS thread.
//
// A thread keeps the processor until its body ends, it waits on a mailbox,
// it yields, or a time-slice expiry is carried out at one of its safe
// points. The 20 ms timer only marks a preemption as pending; the switch
// happens at the next safe point: preemptionPoint(), yieldToOthers(), or
// the atomicEnd() that brings the atomic depth back to 0 (every mailbox
// operation ends with one).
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
// Every public operation of threads/ states its contract in one form: a
// lead sentence, then Requires (what the caller must ensure), Effects (what
// it does) and On failure (what reaches the caller when it cannot).
//
// Out of memory: the operations whose On failure points here (runScheduler,
// spawn, a mailbox's post and receive, runOnCallbackWorker) throw
// std::bad_alloc where no memory or address space is left for what they
// make (a thread and its stack, a mailbox's storage). It reaches the caller
// with nothing made and, inside a run, with the operation's atomic section
// still open: the timer never preempts that thread again until its body
// ends, as after a missing atomicEnd, although the thread still switches
// where it waits or yields.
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

// Runs the lightweight threads, from `first` on, until none can run.
//
// Requires: outside a run: runs do not nest (a call from inside one stops
// the process with one line). The calling OS thread is the run's.
// Effects: runs `first` as the first lightweight thread, on a guard-paged
// stack of `stackBytes`, and returns once no thread is left that can run.
// Arms the interval timer for the duration, with SIGALRM unblocked on the
// calling OS thread, and afterwards restores the previous SIGALRM
// disposition and the caller's SIGALRM mask (blocked again if it was),
// with no expiry of the timer left pending to be delivered after the run
// (a pending SIGALRM is taken off at the disarm).
// Threads of the run that are still waiting or suspended when it stops (a
// receiver waiting on its mailbox) are never resumed, by this run or a
// later one.
// On failure: std::bad_alloc (above, "Out of memory"), where no memory or
// address space is left for the first thread or its stack, before anything
// of the run is set up. A failure of a thread never reaches the caller: it
// ends that thread alone (spawn).
void runScheduler(Body first, std::size_t stackBytes = largeStack);

// Starts a new lightweight thread that runs `body`.
//
// Requires: a lightweight thread of a run, on the OS thread that runs it
// (outside a run the process stops with one line).
// Effects: makes a thread that runs `body` on a guard-paged stack of
// `stackBytes` and puts it at the tail of the ready queue; the caller goes
// on (a safe point). A failure that escapes `body` ends that thread alone
// and fails the run: one line, "unhandled exception: " and the failure's
// description (describeFailure), goes to standard error at once, the other
// threads go on, and exitNormally then exits with status 1
// (reportAndFailAtExit).
// On failure: std::bad_alloc (above, "Out of memory"), where no memory or
// address space is left for the thread or its stack, with no thread made.
void spawn(Body body, std::size_t stackBytes = smallStack);

// Opens an atomic section: while the depth is above 0 the running thread is
// never preempted.
//
// Requires: while a run is on, its OS thread; outside a run, any.
// Effects: raises the running thread's atomic depth by one. Sections nest.
// On failure: none.
inline void atomicBegin() { detail::Scheduler::enterSection(); }

// Closes an atomic section.
//
// Requires: while a run is on, its OS thread; outside a run, any.
// Effects: lowers the atomic depth by one; where it comes back to 0, a safe
// point: a pending preemption is carried out.
// On failure: at depth 0 it throws Fail ("atomicEnd without atomicBegin"),
// the depth left at 0.
inline void atomicEnd() { detail::Scheduler::leaveSection(); }

// Closes an atomic section without acting on a pending preemption.
//
// Requires: as atomicEnd. For the end of a section inside a foreign call,
// where the thread must not switch away.
// Effects: lowers the atomic depth by one; a pending preemption stays
// pending for the thread's next safe point.
// On failure: as atomicEnd.
inline void atomicEndDeferred() { detail::Scheduler::leaveSectionDeferred(); }

// A safe point: every loop pass of a thread body calls it (mailbox
// operations count).
//
// Requires: while a run is on, its OS thread; outside a run, any.
// Effects: carries out a pending preemption if the atomic depth is 0 and
// another thread is ready: the caller goes to the tail of the ready queue
// and the head runs. Otherwise goes on at once.
// On failure: none.
inline void preemptionPoint() { detail::Scheduler::preemptionPoint(); }

// Gives the processor to the other ready threads for one turn each.
//
// Requires: while a run is on, its OS thread; outside a run, any.
// Effects: puts the running thread at the tail of the ready queue and runs
// the head; returns true once the caller runs again. Returns false at once,
// without switching, when no other thread is ready (outside a run, always).
// One atomic section, so a safe point as well.
// On failure: none.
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
