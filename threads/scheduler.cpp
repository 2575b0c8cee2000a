#include "threads/scheduler.hpp"

#include "threads/context-switch.hpp"
#include "threads/failure.hpp"
#include "threads/thread-core.hpp"

#include <boost/context/detail/exception.hpp>

#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quadrel::threads {

struct Thread {
  ExecutionContext context;
  Body body;
  unsigned depth = 1;  // a new thread starts inside its creator's atomic section
  bool ended = false;
};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

struct SchedulerState {
  bool running = false;
  std::uint64_t run = 0;
  Thread* current = nullptr;
  Thread* shutdown = nullptr;  // the initial thread, set aside while threads run
  Thread* reap = nullptr;      // a thread that has just ended; freed by whoever runs next
  unsigned depth = 0;
  std::deque<Thread*> ready;
  struct sigaction previousAlarm {};
  std::string lastFailure;
};

SchedulerState state;
std::atomic<bool> pendingPreemption{false};

// Threads still suspended when the scheduler stops are never resumed and
// never unwound: the process ends around them. They stay reachable here.
std::vector<Thread*>& abandoned() {
  static auto* threads = new std::vector<Thread*>;
  return *threads;
}
std::vector<Thread*>& live() {
  static auto* threads = new std::vector<Thread*>;
  return *threads;
}

void onAlarm(int) { pendingPreemption.store(true, std::memory_order_relaxed); }

void setTimer(long microseconds) {
  itimerval value{};
  value.it_interval.tv_usec = microseconds;
  value.it_value.tv_usec = microseconds;
  ::setitimer(ITIMER_REAL, &value, nullptr);
}

// What runs on the far side of every switch: free a thread that ended to
// get here, and take up this thread's own atomic depth again.
void afterSwitch() {
  if (state.reap != nullptr) {
    std::erase(live(), state.reap);
    delete state.reap;
    state.reap = nullptr;
  }
  if (state.current->ended) threadDidNotExitProperly();
  state.depth = state.current->depth;
}

// Switches from the running thread, already put where it belongs, to `next`.
void resume(Thread* next) {
  Thread* self = state.current;
  self->depth = state.depth;
  state.current = next;
  switchContext(self->context, next->context);
  afterSwitch();
}

Thread* takeNext() {
  if (state.ready.empty()) return state.shutdown;
  Thread* next = state.ready.front();
  state.ready.pop_front();
  return next;
}

void carryOutPreemption() {
  while (state.running && state.depth == 0 && state.current != state.shutdown &&
         pendingPreemption.exchange(false, std::memory_order_relaxed)) {
    if (state.ready.empty()) return;
    state.depth = 1;
    state.ready.push_back(state.current);
    resume(takeNext());
    state.depth = 0;
  }
}

// The body of every lightweight thread, from its first instruction to the
// context it hands the processor to when it ends.
ExecutionContext& threadMain(Thread* self) {
  afterSwitch();
  atomicEnd();  // leave the atomic section the thread was started in
  std::exception_ptr failure;
  try {
    self->body();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Outside the handler now: the thread may end and switch away safely.
  // A failure ends the thread silently; its description is kept.
  if (failure) state.lastFailure = describeFailure(failure);
  failure = nullptr;
  self->body = nullptr;
  // The end of a thread: never comes back here.
  state.depth = 1;
  self->ended = true;
  Thread* next = takeNext();
  state.reap = self;
  state.current = next;
  return next->context;
}

Thread* makeThread(Body body, std::size_t stackBytes) {
  auto* thread = new Thread;
  thread->body = std::move(body);
  makeContext(thread->context, stackBytes, [thread]() -> ExecutionContext& { return threadMain(thread); });
  live().push_back(thread);
  return thread;
}

}  // namespace

void runScheduler(Body first, std::size_t stackBytes) {
  Thread initial;
  initial.depth = 0;
  state.current = &initial;
  state.shutdown = &initial;
  state.depth = 0;
  state.run += 1;
  state.running = true;
  pendingPreemption.store(false);

  struct sigaction action {};
  action.sa_handler = onAlarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &state.previousAlarm);
  setTimer(timeSliceMicroseconds);

  spawn(std::move(first), stackBytes);
  state.depth = 1;
  resume(takeNext());

  // No thread is left that can run.
  setTimer(0);
  ::sigaction(SIGALRM, &state.previousAlarm, nullptr);
  pendingPreemption.store(false);
  auto& left = abandoned();
  left.insert(left.end(), live().begin(), live().end());
  live().clear();
  state.ready.clear();
  state.running = false;
  state.current = nullptr;
  state.shutdown = nullptr;
  state.depth = 0;
}

void spawn(Body body, std::size_t stackBytes) {
  atomicBegin();
  state.ready.push_back(makeThread(std::move(body), stackBytes));
  atomicEnd();
}

void atomicBegin() { ++state.depth; }

void atomicEnd() {
  if (state.depth == 0) throw Fail("atomicEnd without atomicBegin");
  if (--state.depth == 0) carryOutPreemption();
}

void preemptionPoint() { carryOutPreemption(); }

void requestPreemption() { pendingPreemption.store(true, std::memory_order_relaxed); }

bool preemptionPending() { return pendingPreemption.load(std::memory_order_relaxed); }

Thread* currentThread() { return state.current; }

Thread* createSuspended(Body body, std::size_t stackBytes) { return makeThread(std::move(body), stackBytes); }

void waitAndRunNext() { resume(takeNext()); }

void readyAndSwitchTo(Thread* target) {
  state.ready.push_back(state.current);
  resume(target);
}

void yieldToNext() {
  if (state.ready.empty()) return;
  state.ready.push_back(state.current);
  resume(takeNext());
}

void resumeSuspended(Thread* target) { resume(target); }

void atomicEndDeferred() {
  if (state.depth == 0) throw Fail("atomicEnd without atomicBegin");
  --state.depth;
}

std::uint64_t schedulerRun() { return state.run; }

std::string lastThreadFailure() { return state.lastFailure; }

}  // namespace quadrel::threads
