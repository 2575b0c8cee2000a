#include "threads/scheduler.hpp"

#include "threads/context-switch.hpp"
#include "threads/failure.hpp"
#include "threads/internal/switch-steps.hpp"
#include "threads/internal/thread-core.hpp"

#include <boost/context/detail/exception.hpp>

#include <sys/time.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

namespace quadrel::threads {
namespace detail {
namespace {

void setTimer(long microseconds) {
  itimerval value{};
  value.it_interval.tv_usec = microseconds;
  value.it_value.tv_usec = microseconds;
  ::setitimer(ITIMER_REAL, &value, nullptr);
}

const char* describe(ThreadState state) {
  switch (state) {
    case ThreadState::ready:
      return "ready";
    case ThreadState::running:
      return "running";
    case ThreadState::waiting:
      return "waiting on a mailbox";
    case ThreadState::suspended:
      return "suspended";
    case ThreadState::ended:
      return "ended";
  }
  return "in no known state";
}

}  // namespace

constinit Scheduler Scheduler::the{};

void wrongTransition(Transition transition, ThreadState expected, ThreadState found) {
  std::string line = "wrong thread transition: ";
  if (transition == Transition::queue)
    line += found == ThreadState::ready ? "a thread queued twice" : "a thread queued that is not running";
  else if (found == ThreadState::ended) line += "an ended thread resumed";
  else line += std::string("a resume of a thread that is not ") + describe(expected);
  line += std::string(" (it is ") + describe(found) + ")\n";
  writeToStandardError(line);
  std::abort();
}

void Scheduler::onAlarm(int) { the.pendingPreemption_.store(true, std::memory_order_relaxed); }

// The body of every lightweight thread, from its first instruction to the
// context it hands the processor to when it ends.
ExecutionContext& Scheduler::threadMain(Thread* self) {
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
  if (failure) the.lastFailure_ = describeFailure(failure);
  failure = nullptr;
  self->body = nullptr;

  // The end of the thread: nothing ever comes back here.
  the.depth_.holdOne();
  self->state = ThreadState::ended;
  Thread* next = takeNext();
  the.reap_ = self;
  the.current_ = next;
  return next->context;
}

Thread* Scheduler::createSuspended(std::function<void()> body, std::size_t stackBytes) {
  auto* thread = new Thread;
  thread->body = std::move(body);
  makeContext(thread->context, stackBytes, [thread]() -> ExecutionContext& { return threadMain(thread); });
  the.live_.add(thread);
  return thread;
}

void Scheduler::reapEnded() {
  the.live_.remove(the.reap_);
  delete the.reap_;
  the.reap_ = nullptr;
}

void Scheduler::carryOutPreemption() {
  Scheduler& s = the;
  while (s.running_ && s.depth_.outside() && s.current_ != s.initialThread_ &&
         s.pendingPreemption_.exchange(false, std::memory_order_relaxed)) {
    if (s.ready_.empty()) return;
    s.depth_.enter();
    readyAndRunNext();
    s.depth_.leave();
  }
}

void Scheduler::unbalancedAtomicEnd() { throw Fail("atomicEnd without atomicBegin"); }

void Scheduler::returnedToEndedThread() { threadDidNotExitProperly(); }

void Scheduler::run(std::function<void()> first, std::size_t stackBytes) {
  Scheduler& s = the;
  Thread initial;
  initial.depth = 0;
  initial.state = ThreadState::running;
  s.current_ = &initial;
  s.initialThread_ = &initial;
  s.depth_.clear();
  s.generation_ += 1;
  s.running_ = true;
  s.pendingPreemption_.store(false);

  struct sigaction action {};
  action.sa_handler = onAlarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &s.previousAlarm_);
  setTimer(timeSliceMicroseconds);

  threads::spawn(std::move(first), stackBytes);
  s.depth_.holdOne();
  initial.state = ThreadState::suspended;
  switchTo(takeNext());

  // No thread is left that can run; still inside the atomic section.
  setTimer(0);
  ::sigaction(SIGALRM, &s.previousAlarm_, nullptr);
  s.pendingPreemption_.store(false);
  s.abandoned_.takeAll(s.live_);
  s.ready_.clear();
  s.running_ = false;
  s.current_ = nullptr;
  s.initialThread_ = nullptr;
  s.depth_.clear();
  forgetContext(initial.context);
}

}  // namespace detail

void runScheduler(Body first, std::size_t stackBytes) { detail::Scheduler::run(std::move(first), stackBytes); }

void spawn(Body body, std::size_t stackBytes) {
  using detail::Scheduler;
  atomicBegin();
  detail::Thread* thread = Scheduler::createSuspended(std::move(body), stackBytes);
  thread->state = detail::ThreadState::ready;
  Scheduler::the.ready_.pushBack(thread);
  atomicEnd();
}

void requestPreemption() { detail::Scheduler::the.pendingPreemption_.store(true, std::memory_order_relaxed); }

bool preemptionPending() { return detail::Scheduler::the.pendingPreemption_.load(std::memory_order_relaxed); }

std::string lastThreadFailure() { return detail::Scheduler::the.lastFailure_.value_or(""); }

}  // namespace quadrel::threads
