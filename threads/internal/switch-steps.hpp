#pragma once
// The runtime's steps, private to threads/: inline definitions of the
// scheduler's atomic sections, misuse checks and switch path, the callback
// worker's hand-off among them (thread-core.hpp declares them).
//
// Everything on the switch path is inline, down to the public operations
// (yieldToOthers, Mailbox::post and receive) in their users' code: each call
// level that a switch crosses costs a mispredicted return on the far side.
// Made out of line in threads/, with the public headers declaring them
// alone, those operations took twice as long in runtime_bench (the figures
// are in bench/README.md, "Reading the results"), which is why
// threads/scheduler.hpp and threads/mailbox.hpp include this header, and
// with it the scheduler's state and Boost.Context, into every user.

#include "threads/internal/context-switch.hpp"
#include "threads/internal/thread-core.hpp"

#include <pthread.h>

#include <atomic>

namespace quadrel::threads::detail {

inline void Scheduler::requireThreadOfRun(const Operation& operation) {
  if (the.current_ == nullptr) [[unlikely]]
    refuse(operation, "outside runScheduler");
  requireRunsOSThread(operation);
}

inline void Scheduler::requireRunsOSThread([[maybe_unused]] const Operation& operation) {
#if QUADREL_CHECK_THREAD_STATES
  if (the.running_ && ::pthread_equal(::pthread_self(), the.runsOSThread_) == 0) [[unlikely]]
    refuse(operation, "on an OS thread that does not run the scheduler");
#endif
}

inline void Scheduler::enterSection() {
  requireRunsOSThread(operations::atomicSection);
  the.depth_.enter();
}

inline void Scheduler::leaveSection() {
  Scheduler& s = the;
  requireRunsOSThread(operations::atomicSection);
  if (s.depth_.outside()) unbalancedAtomicEnd();
  if (s.depth_.leave() && s.pendingPreemption_.load(std::memory_order_relaxed)) carryOutPreemption();
}

inline void Scheduler::leaveSectionDeferred() {
  Scheduler& s = the;
  requireRunsOSThread(operations::atomicSection);
  if (s.depth_.outside()) unbalancedAtomicEnd();
  s.depth_.leave();
}

inline void Scheduler::preemptionPoint() {
  if (the.pendingPreemption_.load(std::memory_order_relaxed)) carryOutPreemption();
}

inline bool Scheduler::othersReady() { return !the.ready_.empty(); }

inline Thread* Scheduler::currentThread() { return the.current_; }

inline bool Scheduler::abandoned(const Thread* thread) { return thread->state == ThreadState::abandoned; }

// The one step that changes a thread's state: checks, in checked builds,
// that the thread is in `from` or `orFrom`. With the two the same, as on
// the switch path, the check is one compare. Traced in trace builds; in
// the others the trace costs nothing, not even a branch.
inline void Scheduler::changeState(Thread* thread, [[maybe_unused]] ThreadState from,
                                   [[maybe_unused]] ThreadState orFrom, ThreadState to) {
#if QUADREL_CHECK_THREAD_STATES
  if (thread->state != from && thread->state != orFrom) [[unlikely]]
    wrongTransition(*thread, to, from, orFrom);
#endif
#if QUADREL_TRACE_THREADS
  traceTransition(*thread, to);
#endif
  thread->state = to;
}

inline void Scheduler::changeState(Thread* thread, ThreadState from, ThreadState to) {
  changeState(thread, from, from, to);
}

// Marks `thread`, found in `from`, as the one that runs next.
inline void Scheduler::startRunning(Thread* thread, ThreadState from) {
  changeState(thread, from, ThreadState::running);
}

// The context to resume for `next`. A thread that has ended has none left
// to resume: in every build, control never comes back to it.
inline ExecutionContext& Scheduler::contextToResume(Thread* next) {
  if (!resumable(next->context)) [[unlikely]]
    returnedToEndedThread();
  return next->context;
}

// What runs on the far side of every switch: free a thread that ended to
// get here and take up this thread's own atomic depth again.
inline void Scheduler::afterSwitch() {
  Scheduler& s = the;
  if (s.reap_ != nullptr) reapEnded();
  s.depth_.restore(s.current_->depth);
}

// Switches from the running thread, already marked with where it went, to
// `next`, already marked running.
inline void Scheduler::switchTo(Thread* next) {
  Scheduler& s = the;
  Thread* self = s.current_;
  ExecutionContext& resumed = contextToResume(next);
  self->depth = s.depth_.save();
  s.current_ = next;
  switchContext(self->context, resumed);
  afterSwitch();
}

inline void Scheduler::makeReady(Thread* thread) {
  changeState(thread, ThreadState::suspended, ThreadState::ready);
  the.ready_.pushBack(thread);
}

// Puts the running thread at the tail of the ready queue.
inline void Scheduler::queueRunning() {
  Thread* self = the.current_;
  changeState(self, ThreadState::running, ThreadState::ready);
  the.ready_.pushBack(self);
}

// The thread to run next, marked running: the head of the ready queue, or
// the initial thread when it is empty, which stops the scheduler.
inline Thread* Scheduler::takeNext() {
  Scheduler& s = the;
  if (s.ready_.empty()) {
    startRunning(s.initialThread_, ThreadState::suspended);
    return s.initialThread_;
  }
  Thread* next = s.ready_.popFront();
  startRunning(next, ThreadState::ready);
  return next;
}

// Leaves the running thread waiting (it is not queued) and resumes the head
// of the ready queue; with none ready, the scheduler stops.
inline void Scheduler::waitAndRunNext() {
  changeState(the.current_, ThreadState::running, ThreadState::waiting);
  switchTo(takeNext());
}

// Puts the running thread at the tail of the ready queue and switches at
// once to `receiver`, a thread waiting on a mailbox.
inline void Scheduler::readyAndSwitchTo(Thread* receiver) {
  startRunning(receiver, ThreadState::waiting);
  queueRunning();
  switchTo(receiver);
}

// Puts the running thread at the tail of the ready queue and resumes the
// head. With no other thread ready, returns at once.
inline void Scheduler::readyAndRunNext() {
  Scheduler& s = the;
  if (s.ready_.empty()) return;
  Thread* next = s.ready_.popFront();
  startRunning(next, ThreadState::ready);
  queueRunning();
  switchTo(next);
}

// Leaves the running thread suspended outside the queue and resumes
// `target`, which is suspended outside the queue too.
inline void Scheduler::suspendAndSwitchTo(Thread* target) {
  startRunning(target, ThreadState::suspended);
  changeState(the.current_, ThreadState::running, ThreadState::suspended);
  switchTo(target);
}

inline Thread* Scheduler::takeIdleWorker() {
  Thread* worker = the.idleWorker_;
  the.idleWorker_ = nullptr;
  return worker;
}

inline void Scheduler::handOverTo(Thread* worker, Handoff* handoff) {
  the.handedOver_ = handoff;
  suspendAndSwitchTo(worker);
}

inline Handoff* Scheduler::idleAndSwitchTo(Thread* caller) {
  the.idleWorker_ = the.current_;
  suspendAndSwitchTo(caller);
  return the.handedOver_;  // set by the handOverTo that resumed the worker
}

}  // namespace quadrel::threads::detail
