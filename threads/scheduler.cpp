#include "threads/scheduler.hpp"

#include "threads/context-switch.hpp"
#include "threads/failure.hpp"
#include "threads/internal/switch-steps.hpp"
#include "threads/internal/thread-core.hpp"

#include <boost/context/detail/exception.hpp>

#include <sys/time.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace quadrel::threads {
namespace {

using detail::state;
using detail::Thread;

struct sigaction previousAlarm {};
std::string lastFailure;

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

void onAlarm(int) { detail::pendingPreemption.store(true, std::memory_order_relaxed); }

void setTimer(long microseconds) {
  itimerval value{};
  value.it_interval.tv_usec = microseconds;
  value.it_value.tv_usec = microseconds;
  ::setitimer(ITIMER_REAL, &value, nullptr);
}

// The body of every lightweight thread, from its first instruction to the
// context it hands the processor to when it ends.
ExecutionContext& threadMain(Thread* self) {
  detail::afterSwitch();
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
  if (failure) lastFailure = describeFailure(failure);
  failure = nullptr;
  self->body = nullptr;

  // The end of the thread: nothing ever comes back here.
  state.depth = 1;
  self->ended = true;
  Thread* next = detail::takeNext();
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

namespace detail {

void reapEnded() {
  std::erase(live(), state.reap);
  delete state.reap;
  state.reap = nullptr;
}

void carryOutPreemption() {
  while (state.running && state.depth == 0 && state.current != state.shutdown &&
         pendingPreemption.exchange(false, std::memory_order_relaxed)) {
    if (state.ready.empty()) return;
    state.depth = 1;
    state.ready.pushBack(state.current);
    resume(state.ready.popFront());
    state.depth = 0;
  }
}

void unbalancedAtomicEnd() { throw Fail("atomicEnd without atomicBegin"); }

void returnedToEndedThread() { threadDidNotExitProperly(); }

}  // namespace detail

void runScheduler(Body first, std::size_t stackBytes) {
  Thread initial;
  initial.depth = 0;
  state.current = &initial;
  state.shutdown = &initial;
  state.depth = 0;
  state.run += 1;
  state.running = true;
  detail::pendingPreemption.store(false);

  struct sigaction action {};
  action.sa_handler = onAlarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &previousAlarm);
  setTimer(timeSliceMicroseconds);

  spawn(std::move(first), stackBytes);
  state.depth = 1;
  detail::resume(detail::takeNext());

  // No thread is left that can run; still inside the atomic section.
  setTimer(0);
  ::sigaction(SIGALRM, &previousAlarm, nullptr);
  detail::pendingPreemption.store(false);
  auto& left = abandoned();
  left.insert(left.end(), live().begin(), live().end());
  live().clear();
  state.ready.clear();
  state.running = false;
  state.current = nullptr;
  state.shutdown = nullptr;
  state.depth = 0;
  forgetContext(initial.context);
}

void spawn(Body body, std::size_t stackBytes) {
  atomicBegin();
  state.ready.pushBack(makeThread(std::move(body), stackBytes));
  atomicEnd();
}

void requestPreemption() { detail::pendingPreemption.store(true, std::memory_order_relaxed); }

bool preemptionPending() { return detail::pendingPreemption.load(std::memory_order_relaxed); }

std::string lastThreadFailure() { return lastFailure; }

namespace detail {

Thread* createSuspended(std::function<void()> body, std::size_t stackBytes) {
  return makeThread(std::move(body), stackBytes);
}

}  // namespace detail

}  // namespace quadrel::threads
