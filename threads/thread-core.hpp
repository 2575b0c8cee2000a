#pragma once
// The scheduler's core: the thread record, the ready queue, and the steps
// that switch threads. The switch steps are for the synchronisation
// primitives built on the scheduler (mailboxes, the callback dispatcher);
// each is called inside an atomic section and returns, still inside it,
// when the caller runs again.
//
// Everything on the switch path is inline: each call level that a switch
// crosses costs a mispredicted return on the far side.

#include "threads/context-switch.hpp"
#include "threads/scheduler.hpp"

#include <atomic>
#include <cstdint>
#include <functional>

namespace quadrel::threads {

struct Thread {
  ExecutionContext context;
  Body body;
  unsigned depth = 1;  // a new thread starts inside its creator's atomic section
  bool ended = false;
  Thread* nextReady = nullptr;  // link in the ready queue
};

namespace detail {

// First in, first out, linked through the threads themselves.
class ReadyQueue {
 public:
  bool empty() const { return head_ == nullptr; }
  void pushBack(Thread* t) {
    t->nextReady = nullptr;
    (head_ == nullptr ? head_ : tail_->nextReady) = t;
    tail_ = t;
  }
  Thread* popFront() {
    Thread* t = head_;
    head_ = t->nextReady;
    return t;
  }
  void clear() { head_ = tail_ = nullptr; }

 private:
  Thread* head_ = nullptr;
  Thread* tail_ = nullptr;
};

struct SchedulerState {
  bool running = false;
  std::uint64_t run = 0;
  Thread* current = nullptr;
  Thread* shutdown = nullptr;  // the initial thread, set aside while threads run
  Thread* reap = nullptr;      // a thread that has just ended; freed by whoever runs next
  unsigned depth = 0;          // atomic depth of the running thread
  ReadyQueue ready;
};

inline SchedulerState state;
static_assert(std::atomic<bool>::is_always_lock_free);
inline std::atomic<bool> pendingPreemption{false};

// Out of line: the rare paths.
void reapEnded();
void carryOutPreemption();
[[noreturn]] void unbalancedAtomicEnd();
[[noreturn]] void returnedToEndedThread();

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

}  // namespace detail

// The running thread.
inline Thread* currentThread() { return detail::state.current; }

// Creates a thread that is not put on the ready queue: it first runs when
// someone switches to it with resumeSuspended.
Thread* createSuspended(Body body, std::size_t stackBytes = smallStack);

// Suspends the running thread as waiting (it is not queued) and resumes the
// head of the ready queue; with none ready, the scheduler stops.
inline void waitAndRunNext() { detail::resume(detail::takeNext()); }

// Puts the running thread at the tail of the ready queue and switches at
// once to `target`, a thread that is suspended outside the queue.
inline void readyAndSwitchTo(Thread* target) {
  detail::state.ready.pushBack(detail::state.current);
  detail::resume(target);
}

// Puts the running thread at the tail of the ready queue and resumes the
// head. With no other thread ready, returns at once.
inline void yieldToNext() {
  if (detail::state.ready.empty()) return;
  Thread* next = detail::state.ready.popFront();
  detail::state.ready.pushBack(detail::state.current);
  detail::resume(next);
}

// Leaves the running thread suspended outside the queue and resumes
// `target`, which is suspended outside the queue too.
inline void resumeSuspended(Thread* target) { detail::resume(target); }

// Leaves an atomic section without acting on a pending preemption: the
// preemption stays pending for the thread's next safe point.
inline void atomicEndDeferred() {
  if (detail::state.depth == 0) detail::unbalancedAtomicEnd();
  --detail::state.depth;
}

// Identifies one run of the scheduler; threads left suspended when it stops
// belong to that run and are never resumed.
inline std::uint64_t schedulerRun() { return detail::state.run; }

// The inline parts of the public interface.
inline void atomicBegin() { ++detail::state.depth; }

inline void atomicEnd() {
  if (detail::state.depth == 0) detail::unbalancedAtomicEnd();
  if (--detail::state.depth == 0 && detail::pendingPreemption.load(std::memory_order_relaxed))
    detail::carryOutPreemption();
}

inline void preemptionPoint() {
  if (detail::pendingPreemption.load(std::memory_order_relaxed)) detail::carryOutPreemption();
}

inline bool yieldToOthers() {
  atomicBegin();
  if (detail::state.ready.empty()) {
    atomicEnd();
    return false;
  }
  yieldToNext();
  atomicEnd();
  return true;
}

}  // namespace quadrel::threads
