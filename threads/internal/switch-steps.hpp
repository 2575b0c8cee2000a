#pragma once
// The steps that switch threads, private to threads/: inline definitions of
// the scheduler's switch path (thread-core.hpp declares them).
//
// Everything on the switch path is inline: each call level that a switch
// crosses costs a mispredicted return on the far side.

#include "threads/context-switch.hpp"
#include "threads/internal/thread-core.hpp"

#include <cstdint>

namespace quadrel::threads::detail {

inline Thread* Scheduler::currentThread() { return the.current_; }

// Identifies one run of the scheduler; threads left suspended when it stops
// belong to that run and are never resumed.
inline std::uint64_t Scheduler::generation() { return the.generation_; }

// What runs on the far side of every switch: free a thread that ended to
// get here, mark this thread running and take up its own atomic depth again.
inline void Scheduler::afterSwitch() {
  Scheduler& s = the;
  if (s.reap_ != nullptr) reapEnded();
  Thread* self = s.current_;
  if (self->state == ThreadState::ended) returnedToEndedThread();
  self->state = ThreadState::running;
  s.depth_.restore(self->depth);
}

// Switches from the running thread, already marked with where it went, to
// `next`.
inline void Scheduler::switchTo(Thread* next) {
  Scheduler& s = the;
  Thread* self = s.current_;
  self->depth = s.depth_.save();
  s.current_ = next;
  switchContext(self->context, next->context);
  afterSwitch();
}

// Puts the running thread at the tail of the ready queue.
inline void Scheduler::queueRunning() {
  Thread* self = the.current_;
  expectState(self, ThreadState::running, Transition::queue);
  self->state = ThreadState::ready;
  the.ready_.pushBack(self);
}

// The head of the ready queue, or the initial thread when it is empty.
inline Thread* Scheduler::takeNext() {
  Scheduler& s = the;
  if (s.ready_.empty()) {
    expectState(s.initialThread_, ThreadState::suspended, Transition::resume);
    return s.initialThread_;
  }
  Thread* next = s.ready_.popFront();
  expectState(next, ThreadState::ready, Transition::resume);
  return next;
}

// Leaves the running thread waiting (it is not queued) and resumes the head
// of the ready queue; with none ready, the scheduler stops.
inline void Scheduler::waitAndRunNext() {
  the.current_->state = ThreadState::waiting;
  switchTo(takeNext());
}

// Puts the running thread at the tail of the ready queue and switches at
// once to `receiver`, a thread waiting on a mailbox.
inline void Scheduler::readyAndSwitchTo(Thread* receiver) {
  expectState(receiver, ThreadState::waiting, Transition::resume);
  queueRunning();
  switchTo(receiver);
}

// Puts the running thread at the tail of the ready queue and resumes the
// head. With no other thread ready, returns at once.
inline void Scheduler::readyAndRunNext() {
  Scheduler& s = the;
  if (s.ready_.empty()) return;
  Thread* next = s.ready_.popFront();
  expectState(next, ThreadState::ready, Transition::resume);
  queueRunning();
  switchTo(next);
}

// Leaves the running thread suspended outside the queue and resumes
// `target`, which is suspended outside the queue too.
inline void Scheduler::suspendAndSwitchTo(Thread* target) {
  expectState(target, ThreadState::suspended, Transition::resume);
  the.current_->state = ThreadState::suspended;
  switchTo(target);
}

}  // namespace quadrel::threads::detail
