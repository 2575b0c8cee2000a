#pragma once
// The runtime's core, private to threads/: the thread record and its states,
// the ready queue, and the scheduler, the one object that holds the
// runtime's state.
//
// The scheduler's state is private. Its static member functions are the
// runtime's steps, from which threads/ builds its public operations
// (threads/scheduler.hpp, the mailboxes, the callback worker, the failure
// report). Only threads/ (and the tests' seam) names this header in an
// include (tests/tree/check-levels), but it is not hidden from the rest:
// the public headers threads/scheduler.hpp and threads/mailbox.hpp include
// it, with Boost.Context and <pthread.h>, through switch-steps.hpp, so that
// the switch path is inline in their users' code. The runtime's test seam
// is its only friend: the rest of threads/ goes through the steps.
//
// The steps' inline definitions are in threads/internal/switch-steps.hpp.

#include "threads/internal/context-switch.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The thread-state checks: on in debug builds (and, by the build, in
// sanitizer builds), where a wrong transition, or a call from an OS thread
// other than the one that runs the scheduler, stops the process with a line
// saying what was wrong; compiled out otherwise.
#if !defined(QUADREL_CHECK_THREAD_STATES)
#if defined(NDEBUG)
#define QUADREL_CHECK_THREAD_STATES 0
#else
#define QUADREL_CHECK_THREAD_STATES 1
#endif
#endif

// The transition trace, for debugging the runtime: off unless the build
// asks for it (the CMake option QUADREL_TRACE_THREADS), and then every
// change of a thread's state writes one line to standard error, such as
// "threads: thread 2: ready -> running"; compiled out otherwise.
#if !defined(QUADREL_TRACE_THREADS)
#define QUADREL_TRACE_THREADS 0
#endif

namespace quadrel::threads::detail {

enum class ThreadState : unsigned char {
  ready,      // on the ready queue
  running,    // the one thread that runs
  waiting,    // waiting on a mailbox for an item
  suspended,  // outside the queue until a hand-off switches to it: a thread
              // just made, the caller of a callback job or the idle callback
              // worker, the initial thread while the others run
  ended,      // its body is over; it never runs again
  abandoned,  // left waiting or suspended when its run stopped; it never
              // runs again, and is never unwound
};

struct Thread {
  ExecutionContext context;
  std::function<void()> body;
  unsigned depth = 1;  // saved atomic depth; a new thread starts inside its creator's section
  ThreadState state = ThreadState::suspended;
  Thread* nextReady = nullptr;     // link in the ready queue
  Thread* previousKept = nullptr;  // links in the list of threads that exist
  Thread* nextKept = nullptr;
  unsigned number = 0;  // 1, 2, ... in the order its run made them; 0 for the initial thread
};

// An operation that the runtime refuses outside a run, or on an OS thread
// other than the one that runs the scheduler: its name and what to do
// instead, both for the one line it stops the process with
// (Scheduler::refuse).
struct Operation {
  const char* name;
  const char* rule;
};

namespace operations {
inline constexpr const char* oneOSThread =
    "the threads and the mailboxes of a run belong to the OS thread that called runScheduler";
inline constexpr Operation runScheduler{
    "runScheduler()", "runs do not nest and one OS thread runs them; inside a run, start threads with spawn()"};
inline constexpr Operation spawn{
    "spawn()", "threads are started inside a run, by the body given to runScheduler or the threads it starts"};
inline constexpr Operation atomicSection{"atomicBegin() or atomicEnd()", oneOSThread};
inline constexpr Operation preemptionPoint{"preemptionPoint()", oneOSThread};
inline constexpr Operation yield{"yieldToOthers()", oneOSThread};
inline constexpr Operation post{"Mailbox::post()", oneOSThread};
inline constexpr Operation receive{
    "Mailbox::receive()", "only a lightweight thread of a run can wait for an item; poll() takes one without waiting"};
inline constexpr Operation poll{"Mailbox::poll()", oneOSThread};
inline constexpr Operation callbackJob{"runOnCallbackWorker()",
                                       "only a lightweight thread of a run can hand a job to the callback worker"};
}  // namespace operations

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
  template <class Visit>
  void forEach(Visit visit) const {
    for (Thread* t = head_; t != nullptr; t = t->nextKept) visit(t);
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

// The failure lines that standard error has not taken yet, oldest first
// (threads/failure.cpp): what is left of them from the first byte not yet
// written on.
class WaitingLines {
 public:
  std::string_view rest() const { return std::string_view(text_.data(), text_.size()).substr(taken_); }
  // `bytes` more of them have been written.
  void taken(std::size_t bytes) { taken_ += bytes; }
  // Appends `line`; where no memory is left, std::bad_alloc, with nothing
  // appended.
  void add(std::string_view line) { text_.insert(text_.end(), line.begin(), line.end()); }
  void forget() {
    text_.clear();
    taken_ = 0;
  }

 private:
  // A vector, not a string: the scheduler is constant-initialised, and
  // clang does not take std::string's default constructor as constant.
  std::vector<char> text_;
  std::size_t taken_ = 0;
};

// One job handed to the callback worker; defined with the worker.
struct Handoff;

class Scheduler {
 public:
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A run, from its first thread until no thread can run.
  static void run(std::function<void()> first, std::size_t stackBytes);

  // Atomic sections and safe points, for the public operations.
  static void enterSection();
  static void leaveSection();
  static void leaveSectionDeferred();
  static void preemptionPoint();
  static bool othersReady();

  // The misuse checks. requireThreadOfRun: the caller is a lightweight
  // thread of a run (every build). requireRunsOSThread: while a run is on,
  // the caller is on the OS thread that runs it (checked builds only).
  static void requireThreadOfRun(const Operation& operation);
  static void requireRunsOSThread(const Operation& operation);

  // The switch steps, for the synchronisation primitives built on the
  // scheduler. Each is called inside an atomic section and returns, still
  // inside it, when the caller runs again.
  static Thread* currentThread();
  // Whether `thread` was left behind by a run that has stopped.
  static bool abandoned(const Thread* thread);
  // A new thread, not queued: it first runs when a hand-off switches to it.
  static Thread* createSuspended(std::function<void()> body, std::size_t stackBytes);
  // Queues a thread just made.
  static void makeReady(Thread* thread);
  static void waitAndRunNext();
  static void readyAndSwitchTo(Thread* receiver);
  static void readyAndRunNext();
  static void suspendAndSwitchTo(Thread* target);

  // The callback worker's hand-off (threads/callback-worker.cpp), switch
  // steps like those above. takeIdleWorker: the worker that waits idle
  // between jobs in the run that is on, which is then idle no more; null
  // when there is none. handOverTo: leaves the running thread, the job's
  // caller, suspended and resumes `worker`, suspended too, with `handoff`
  // as its job. idleAndSwitchTo: leaves the running thread, a worker that
  // has finished its job, suspended as the run's idle worker and resumes
  // `caller`, the job's; returns the next job handed over to it.
  static Thread* takeIdleWorker();
  static void handOverTo(Thread* worker, Handoff* handoff);
  static Handoff* idleAndSwitchTo(Thread* caller);

  // The failure report (threads/failure.cpp), the process's and not one
  // run's, touched only by the OS thread that runs the scheduler: whether
  // the process's normal end exits with status 1 (failAtExit, failsAtExit),
  // the failure lines that wait for standard error (WaitingLines), and
  // whether the lightweight thread that writes them out exists. None of
  // these switches.
  static void failAtExit();
  static bool failsAtExit();
  static WaitingLines& waitingLines();
  static bool lineWriterExists();
  static void setLineWriterExists(bool exists);

 private:
  friend struct TestSeam;  // defined by the tests alone (tests/threads/test-seam.hpp)

  constexpr Scheduler() = default;

  // The one instance, defined in scheduler.cpp. Constant-initialised: it is
  // in place before any code runs. Only the failures' descriptions and the
  // waiting failure lines are destroyed at exit; the rest never is, so the
  // threads still suspended then stay reachable.
  static Scheduler the;

  // The pieces the steps are made of. changeState is the one place where a
  // thread's state changes: it checks where the thread comes from, `from`
  // or, where a thread may come from either of two, `orFrom`, and traces
  // the change where the trace is on.
  static void changeState(Thread* thread, ThreadState from, ThreadState to);
  static void changeState(Thread* thread, ThreadState from, ThreadState orFrom, ThreadState to);
  // The trace's line for `thread` going to `to`, written without
  // allocating (QUADREL_TRACE_THREADS builds).
  static void traceTransition(const Thread& thread, ThreadState to) noexcept;
  static void startRunning(Thread* thread, ThreadState from);
  static ExecutionContext& contextToResume(Thread* next);
  static void queueRunning();
  static Thread* takeNext();
  static void switchTo(Thread* next);
  static void afterSwitch();

  // The rare paths, out of line.
  static void reapEnded();
  static void carryOutPreemption();
  static ExecutionContext& threadMain(Thread* self);
  static void reportEndingFailure(const std::exception_ptr& failure) noexcept;
  static void onAlarm(int);

  // The runtime's diagnostics, out of line and all here. Each puts what was
  // wrong in one line on standard error, written in one piece, and then
  // ends as its case requires:
  // - refuse and wrongTransition stop the process (abort, so that a
  //   debugger or a core dump shows the misuse where it happened);
  // - unbalancedAtomicEnd throws Fail, which ends the calling thread alone
  //   and fails the run like any failure that escapes a body (its line is
  //   that failure's, threads/scheduler.hpp: atomicEnd);
  // - returnedToEndedThread exits at once with status 1 and its own line,
  //   skipping the at-exit actions (threads/failure.hpp:
  //   threadDidNotExitProperly): the runtime's state is past trusting.
  //
  // `operation` was called at `place`, where it may not be: outside a run
  // (every build), or on another OS thread (checked builds).
  [[noreturn]] static void refuse(const Operation& operation, const char* place);
  // A transition that the checks caught (checked builds): the thread, the
  // state it was to change to, the state it is in and the one it was
  // expected in (or either of two).
  [[noreturn]] static void wrongTransition(const Thread& thread, ThreadState to, ThreadState expected,
                                           ThreadState orExpected);
  // atomicEnd at depth 0 (every build).
  [[noreturn]] static void unbalancedAtomicEnd();
  // Control came back to a thread that had ended (every build).
  [[noreturn]] static void returnedToEndedThread();

  // The switch path.
  AtomicDepth depth_;
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> pendingPreemption_{false};  // set by the time-slice signal
  Thread* current_ = nullptr;                   // null outside a run
  ReadyQueue ready_;
  Thread* reap_ = nullptr;  // a thread that has just ended; freed by whoever runs next

  // The run.
  bool running_ = false;
  unsigned threadsMade_ = 0;         // in this run, for the threads' numbers
  pthread_t runsOSThread_{};         // the OS thread that runs it
  Thread* initialThread_ = nullptr;  // set aside while the threads run

  // Every thread that exists. Threads still waiting or suspended when the
  // scheduler stops are abandoned: never resumed, by that run or a later
  // one, and never unwound: the process ends around them; they stay
  // reachable from `abandoned_`.
  ThreadList live_;
  ThreadList abandoned_;

  // The callback worker: the job a resumed worker is to run, and the worker
  // idle between jobs, which belongs to the run that is on.
  Handoff* handedOver_ = nullptr;
  Thread* idleWorker_ = nullptr;

  // The descriptions of the failures that ended a thread in the run that
  // is on, or in the last one once it has stopped, in the order they came
  // (each reported through reportAndFailAtExit as it happened), for the
  // tests. Each run starts with none. A description that no memory was
  // left to keep is missing here; its line went out all the same.
  std::vector<std::string> failures_;

  // The failure report, kept across runs.
  bool failsAtExit_ = false;
  WaitingLines waitingLines_;
  bool lineWriterExists_ = false;
};

}  // namespace quadrel::threads::detail
