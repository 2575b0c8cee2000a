#pragma once
// The tests reach into the runtime through this friend of the scheduler,
// which only they define: the runtime's own tests, and the tests of other
// areas that need to place a preemption, to see why a thread ended or to
// find a thread's stack.

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace quadrel::threads::detail {

struct TestSeam {
  // Marks a preemption as pending, exactly as a timer expiry does, so that
  // a test can place a preemption at a chosen point.
  static void requestPreemption() { Scheduler::the.pendingPreemption_.store(true, std::memory_order_relaxed); }

  // True while a preemption is marked and not yet carried out.
  static bool preemptionPending() { return Scheduler::the.pendingPreemption_.load(std::memory_order_relaxed); }

  // The descriptions of the failures that ended a thread in the run that is
  // on, or in the last one once it has stopped, in the order they came: a
  // failure of an earlier run is never among them.
  static std::vector<std::string> failuresOfTheRun() { return Scheduler::the.failures_; }

  // The last of them, or "".
  static std::string lastThreadFailure() {
    return Scheduler::the.failures_.empty() ? std::string() : Scheduler::the.failures_.back();
  }

  // The running lightweight thread: an identity to compare, or the target
  // of a switch step below.
  static Thread* currentThread() { return Scheduler::currentThread(); }
  // The initial thread of the run that is on (the caller of runScheduler,
  // suspended while the others run), as the target of a switch step.
  static Thread* initialThread() { return Scheduler::the.initialThread_; }

  // Where the running lightweight thread's stack lies: its lowest address
  // and its size.
  struct StackExtent {
    const void* bottom;
    std::size_t size;
  };
  static StackExtent stackOfCurrentThread() {
    const ExecutionContext& context = Scheduler::currentThread()->context;
    return {context.stackBottom, context.stackSize};
  }

  // The switch steps themselves, for driving a thread into a wrong
  // transition. Called inside an atomic section, as the runtime does.
  static void queueRunning() { Scheduler::queueRunning(); }
  static void readyAndRunNext() { Scheduler::readyAndRunNext(); }
  static void suspendAndSwitchTo(Thread* target) { Scheduler::suspendAndSwitchTo(target); }
  static void readyAndSwitchTo(Thread* receiver) { Scheduler::readyAndSwitchTo(receiver); }
};

}  // namespace quadrel::threads::detail
