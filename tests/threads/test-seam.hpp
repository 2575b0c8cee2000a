#pragma once
// The runtime's tests reach into the scheduler through this friend of it,
// which only they define.

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

namespace quadrel::threads::detail {

struct TestSeam {
  // The running lightweight thread, as an identity to compare.
  static const void* currentThread() { return Scheduler::currentThread(); }

  // The switch steps themselves, for driving a thread into a wrong
  // transition. Called inside an atomic section, as the runtime does.
  static Thread* runningThread() { return Scheduler::currentThread(); }
  static void queueRunning() { Scheduler::queueRunning(); }
  static void readyAndRunNext() { Scheduler::readyAndRunNext(); }
  static void suspendAndSwitchTo(Thread* target) { Scheduler::suspendAndSwitchTo(target); }
  static void readyAndSwitchTo(Thread* receiver) { Scheduler::readyAndSwitchTo(receiver); }
};

}  // namespace quadrel::threads::detail
