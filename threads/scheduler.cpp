#include "threads/scheduler.hpp"

#include "threads/failure.hpp"
#include "threads/internal/context-switch.hpp"
#include "threads/internal/switch-steps.hpp"
#include "threads/internal/thread-core.hpp"

#include <pthread.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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

// Takes a SIGALRM that is pending, blocked, off the process and this
// thread, without running its handler. Sent during the run by whomever,
// it would have met the scheduler's handler, which only records it.
void discardPendingAlarm(const sigset_t& alarmOnly) {
  for (;;) {
    sigset_t pending;
    if (::sigpending(&pending) != 0 || sigismember(&pending, SIGALRM) != 1) return;
    const timespec now{};
    if (::sigtimedwait(&alarmOnly, nullptr, &now) < 0 && errno != EINTR) return;
  }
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
    case ThreadState::abandoned:
      return "abandoned";
  }
  return "in no known state";
}

std::string nameOf(const Thread& thread) {
  return thread.number == 0 ? std::string("the initial thread") : "thread " + std::to_string(thread.number);
}

[[noreturn]] void stopWith(const std::string& what) {
  writeToStandardError(what + "\n");
  // The stop has its one line: the abort, there for a debugger or a core
  // dump, takes the default action, not the crash line's handler.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

constinit Scheduler Scheduler::the{};

// The diagnostics (thread-core.hpp says how each ends).

void Scheduler::wrongTransition(const Thread& thread, ThreadState to, ThreadState expected, ThreadState orExpected) {
  std::string line = "wrong thread transition: " + nameOf(thread) + " to " + describe(to) + ": it is " +
                     describe(thread.state) + ", expected " + describe(expected);
  if (orExpected != expected) line += std::string(" or ") + describe(orExpected);
  stopWith(line);
}

void Scheduler::refuse(const Operation& operation, const char* place) {
  stopWith(std::string(operation.name) + " called " + place + ": " + operation.rule);
}

void Scheduler::unbalancedAtomicEnd() { throw Fail("atomicEnd without atomicBegin"); }

void Scheduler::returnedToEndedThread() { threadDidNotExitProperly(); }

// Put together on the stack and written in one piece: the trace allocates
// nothing, so that a traced run's heap is an untraced one's.
void Scheduler::traceTransition(const Thread& thread, ThreadState to) noexcept {
  char line[128];
  std::size_t length = 0;
  const auto add = [&](std::string_view text) { length += text.copy(line + length, sizeof line - length); };
  add("threads: ");
  if (thread.number == 0) {
    add("the initial thread");
  } else {
    add("thread ");
    length = static_cast<std::size_t>(std::to_chars(line + length, std::end(line), thread.number).ptr - line);
  }
  add(": ");
  add(describe(thread.state));
  add(" -> ");
  add(describe(to));
  add("\n");
  writeToStandardError(std::string_view(line, length));
}

void Scheduler::onAlarm(int) { the.pendingPreemption_.store(true, std::memory_order_relaxed); }

// The failure report's state (threads/failure.cpp writes the report).

void Scheduler::failAtExit() { the.failsAtExit_ = true; }

bool Scheduler::failsAtExit() { return the.failsAtExit_; }

WaitingLines& Scheduler::waitingLines() { return the.waitingLines_; }

bool Scheduler::lineWriterExists() { return the.lineWriterExists_; }

void Scheduler::setLineWriterExists(bool exists) { the.lineWriterExists_ = exists; }

// A failure that ends a thread ends that thread alone and makes the run a
// failed one: its line ("unhandled exception: " and the description) goes
// to standard error at once, the other threads go on as before, and the
// process's normal end exits with status 1 (reportAndFailAtExit). The
// description is kept with the run's others as well. Never throws: where
// no memory is left to describe the failure, the line says that much
// (std::bad_alloc).
void Scheduler::reportEndingFailure(const std::exception_ptr& failure) noexcept {
  std::string description;
  try {
    description = describeFailure(failure);
  } catch (...) {
    reportAndFailAtExit("std::bad_alloc");
    return;
  }
  reportAndFailAtExit(description);
  try {
    the.failures_.push_back(std::move(description));
  } catch (...) {
  }
}

// The body of every lightweight thread, from its first instruction to the
// context it hands the processor to when it ends.
ExecutionContext& Scheduler::threadMain(Thread* self) {
  afterSwitch();
  atomicEnd();  // leave the atomic section the thread was started in
  std::exception_ptr failure = failureOf(self->body);
  if (failure) reportEndingFailure(failure);
  failure = nullptr;
  self->body = nullptr;

  // The end of the thread: nothing ever comes back here.
  the.depth_.holdOne();
  changeState(self, ThreadState::running, ThreadState::ended);
  Thread* next = takeNext();
  ExecutionContext& resumed = contextToResume(next);
  the.reap_ = self;
  the.current_ = next;
  return resumed;
}

// Where no memory or address space is left for the thread or its stack,
// std::bad_alloc reaches the caller with nothing made.
Thread* Scheduler::createSuspended(std::function<void()> body, std::size_t stackBytes) {
  auto thread = std::make_unique<Thread>();
  thread->body = std::move(body);
  Thread* made = thread.get();
  makeContext(made->context, stackBytes, [made]() -> ExecutionContext& { return threadMain(made); });
  made->number = ++the.threadsMade_;
  the.live_.add(made);
  return thread.release();
}

void Scheduler::reapEnded() {
  the.live_.remove(the.reap_);
  delete the.reap_;
  the.reap_ = nullptr;
}

void Scheduler::carryOutPreemption() {
  Scheduler& s = the;
  requireRunsOSThread(operations::preemptionPoint);
  while (s.running_ && s.depth_.outside() && s.current_ != s.initialThread_ &&
         s.pendingPreemption_.exchange(false, std::memory_order_relaxed)) {
    if (s.ready_.empty()) return;
    s.depth_.enter();
    readyAndRunNext();
    s.depth_.leave();
  }
}

void Scheduler::run(std::function<void()> first, std::size_t stackBytes) {
  Scheduler& s = the;
  if (s.running_) refuse(operations::runScheduler, "while a run is on");
  s.threadsMade_ = 0;
  // Made before anything else of the run is set: a first thread that cannot
  // be made (std::bad_alloc) leaves the runtime as it was.
  Thread* firstThread = createSuspended(std::move(first), stackBytes);
  s.failures_.clear();
  Thread initial;
  initial.depth = 0;
  initial.state = ThreadState::running;
  s.current_ = &initial;
  s.initialThread_ = &initial;
  s.runsOSThread_ = ::pthread_self();
  s.depth_.clear();
  s.running_ = true;
  s.pendingPreemption_.store(false);

  // The disposition to restore when the run ends: run returns only then.
  struct sigaction previousAlarm {};
  struct sigaction action {};
  action.sa_handler = onAlarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &previousAlarm);
  // A caller may come with SIGALRM blocked (a parent can leave it so in the
  // mask a program inherits, and the handler does not unblock it): the
  // time slices would never expire. Unblocked for the run; afterwards
  // blocked or not as the caller had it.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigset_t callersMask;
  ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &callersMask);
  setTimer(timeSliceMicroseconds);

  s.depth_.holdOne();
  makeReady(firstThread);
  changeState(&initial, ThreadState::running, ThreadState::suspended);
  switchTo(takeNext());

  // No thread is left that can run; still inside the atomic section. The
  // threads still waiting or suspended belong to this run alone: none of
  // them is resumed again, the idle callback worker included.
  //
  // The timer is disarmed with SIGALRM blocked, and an expiry from just
  // before the disarm that is still pending then (a signal is delivered
  // when the kernel gets round to it, under valgrind much later) is taken
  // off before the caller's disposition comes back: delivered after that,
  // the default action would end the process. Then the caller's mask.
  ::pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
  setTimer(0);
  discardPendingAlarm(alarmOnly);
  ::sigaction(SIGALRM, &previousAlarm, nullptr);
  if (sigismember(&callersMask, SIGALRM) == 0) ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  s.pendingPreemption_.store(false);
  s.live_.forEach(
      [](Thread* t) { changeState(t, ThreadState::waiting, ThreadState::suspended, ThreadState::abandoned); });
  s.abandoned_.takeAll(s.live_);
  s.ready_.clear();
  s.idleWorker_ = nullptr;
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
  Scheduler::requireThreadOfRun(detail::operations::spawn);
  atomicBegin();
  Scheduler::makeReady(Scheduler::createSuspended(std::move(body), stackBytes));
  atomicEnd();
}

}  // namespace quadrel::threads
