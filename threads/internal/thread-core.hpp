#pragma once
// The runtime's core, private to threads/: the thread record and its states,
// the ready queue, and the scheduler, the one object that holds the
// runtime's state. The scheduler's members are all private. Its friends are
// the runtime's own operations: the functions of threads/scheduler.hpp, the
// mailboxes and the callback worker; the rest of the program can reach the
// state only through those.
//
// The switch path's inline definitions are in threads/internal/switch-steps.hpp.

#include "threads/context-switch.hpp"

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The thread-state checks: on in debug builds (and, by the build, in
// sanitizer builds), where a wrong transition stops the process with a
// message saying what was wrong; compiled out otherwise.
#if !defined(QUADREL_CHECK_THREAD_STATES)
#if defined(NDEBUG)
#define QUADREL_CHECK_THREAD_STATES 0
#else
#define QUADREL_CHECK_THREAD_STATES 1
#endif
#endif

namespace quadrel::threads {

enum class FlowControl;
template <class T, FlowControl>
class Mailbox;

void runScheduler(std::function<void()> first, std::size_t stackBytes);
void spawn(std::function<void()> body, std::size_t stackBytes);
inline void atomicBegin();
inline void atomicEnd();
inline void atomicEndDeferred();
inline void preemptionPoint();
inline bool yieldToOthers();
void requestPreemption();
bool preemptionPending();
std::string lastThreadFailure();

namespace detail {

enum class ThreadState : unsigned char {
  ready,      // on the ready queue
  running,    // the one thread that runs
  waiting,    // waiting on a mailbox for an item
  suspended,  // outside the queue until a hand-off switches to it: a thread
              // just made, the caller of a callback job or the idle callback
              // worker, the initial thread while the others run
  ended,      // its body is over; it never runs again
};

struct Thread {
  ExecutionContext context;
  std::function<void()> body;
  unsigned depth = 1;  // saved atomic depth; a new thread starts inside its creator's section
  ThreadState state = ThreadState::suspended;
  Thread* nextReady = nullptr;     // link in the ready queue
  Thread* previousKept = nullptr;  // links in the list of threads that exist
  Thread* nextKept = nullptr;
};

// What a step was doing when it met a thread in the wrong state.
enum class Transition : unsigned char { queue, resume };

// Writes what was wrong to standard error and aborts.
[[noreturn]] void wrongTransition(Transition transition, ThreadState expected, ThreadState found);

// Checks that `thread` is in `expected` before `transition` moves it on.
inline void expectState([[maybe_unused]] const Thread* thread, [[maybe_unused]] ThreadState expected,
                        [[maybe_unused]] Transition transition) {
#if QUADREL_CHECK_THREAD_STATES
  if (thread->state != expected) [[unlikely]]
    wrongTransition(transition, expected, thread->state);
#endif
}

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

// A set of threads, linked through the threads themselves.
class ThreadList {
 public:
  void add(Thread* t) {
    t->previousKept = nullptr;
    t->nextKept = head_;
    if (head_ != nullptr) head_->previousKept = t;
    head_ = t;
  }
  void remove(Thread* t) {
    (t->previousKept == nullptr ? head_ : t->previousKept->nextKept) = t->nextKept;
    if (t->nextKept != nullptr) t->nextKept->previousKept = t->previousKept;
  }
  void takeAll(ThreadList& other) {
    while (other.head_ != nullptr) {
      Thread* t = other.head_;
      other.remove(t);
      add(t);
    }
  }

 private:
  Thread* head_ = nullptr;
};

// The running thread's atomic depth: while it is above 0 the thread is never
// preempted. Each thread's own depth waits in its record while it is
// switched out.
class AtomicDepth {
 public:
  bool outside() const { return value_ == 0; }
  void enter() { ++value_; }
  // Leaves one section; true when it was the last one.
  bool leave() { return --value_ == 0; }
  // Exactly one section, whatever was held before: the scheduler's own
  // switches at the start of a run and at the end of a thread.
  void holdOne() { value_ = 1; }
  void clear() { value_ = 0; }
  unsigned save() const { return value_; }
  void restore(unsigned depth) { value_ = depth; }

 private:
  unsigned value_ = 0;
};

// One job handed to the callback worker; defined with the worker.
struct Handoff;

class Scheduler {
 public:
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

 private:
  friend void threads::runScheduler(std::function<void()>, std::size_t);
  friend void threads::spawn(std::function<void()>, std::size_t);
  friend void threads::atomicBegin();
  friend void threads::atomicEnd();
  friend void threads::atomicEndDeferred();
  friend void threads::preemptionPoint();
  friend bool threads::yieldToOthers();
  friend void threads::requestPreemption();
  friend bool threads::preemptionPending();
  friend std::string threads::lastThreadFailure();
  template <class T, FlowControl>
  friend class threads::Mailbox;
  friend class CallbackWorker;
  friend struct TestSeam;  // defined by the runtime's own tests alone

  constexpr Scheduler() = default;

  // The one instance, defined in scheduler.cpp. Constant-initialised: it is
  // in place before any code runs. Only its failure text is destroyed at
  // exit; the rest never is, so the threads still suspended then stay
  // reachable.
  static Scheduler the;

  // The switch steps, for the synchronisation primitives built on the
  // scheduler (switch-steps.hpp). Each is called inside an atomic section
  // and returns, still inside it, when the caller runs again.
  static Thread* currentThread();
  static std::uint64_t generation();
  // A new thread, not queued: it first runs when a hand-off switches to it.
  static Thread* createSuspended(std::function<void()> body, std::size_t stackBytes);
  static void waitAndRunNext();
  static void readyAndSwitchTo(Thread* receiver);
  static void readyAndRunNext();
  static void suspendAndSwitchTo(Thread* target);

  // The pieces the steps are made of.
  static void queueRunning();
  static Thread* takeNext();
  static void switchTo(Thread* next);
  static void afterSwitch();

  // The rare paths, out of line.
  static void reapEnded();
  static void carryOutPreemption();
  [[noreturn]] static void unbalancedAtomicEnd();
  [[noreturn]] static void returnedToEndedThread();
  static ExecutionContext& threadMain(Thread* self);
  static void onAlarm(int);
  static void run(std::function<void()> first, std::size_t stackBytes);

  // The switch path.
  AtomicDepth depth_;
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> pendingPreemption_{false};  // set by the time-slice signal
  Thread* current_ = nullptr;
  ReadyQueue ready_;
  Thread* reap_ = nullptr;  // a thread that has just ended; freed by whoever runs next

  // The run.
  bool running_ = false;
  std::uint64_t generation_ = 0;       // counts the runs; a thread belongs to one
  Thread* initialThread_ = nullptr;    // set aside while the threads run
  struct sigaction previousAlarm_ {};  // restored when the run ends

  // Every thread that exists. Threads still suspended when the scheduler
  // stops are never resumed and never unwound: the process ends around
  // them; they stay reachable from `abandoned_`.
  ThreadList live_;
  ThreadList abandoned_;

  // The callback worker: the job a resumed worker is to run, and the worker
  // idle between jobs with the run it belongs to.
  Handoff* handedOver_ = nullptr;
  Thread* idleWorker_ = nullptr;
  std::uint64_t idleWorkerGeneration_ = 0;

  // The description of the latest failure that ended a thread. In an
  // optional, whose empty state is a constant expression for every
  // compiler (clang 14 cannot constant-evaluate libstdc++'s empty string).
  std::optional<std::string> lastFailure_;
};

}  // namespace detail
}  // namespace quadrel::threads
