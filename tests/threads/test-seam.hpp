#pragma once
// The runtime's tests reach into the scheduler through this friend of it,
// which only they define.

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

namespace quadrel::threads::detail {

struct TestSeam {
  // The running lightweight thread, as an identity to compare.
  static const void* currentThread() { return Scheduler::currentThread(); }
};

}  // namespace quadrel::threads::detail
