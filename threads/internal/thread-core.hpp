#pragma once
// The scheduler's core, private to threads/: the thread record, the ready
// queue and the scheduler's state. Only the runtime's own headers and
// sources include it; the rest of the program sees threads/scheduler.hpp.

#include "threads/context-switch.hpp"

#include <atomic>
#include <cstdint>
#include <functional>

namespace quadrel::threads::detail {

struct Thread {
  ExecutionContext context;
  std::function<void()> body;
  unsigned depth = 1;  // a new thread starts inside its creator's atomic section
  bool ended = false;
  Thread* nextReady = nullptr;  // link in the ready queue
};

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

}  // namespace quadrel::threads::detail
