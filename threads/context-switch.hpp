#pragma once
// The one place where execution moves from one stack to another.
//
// An ExecutionContext is a suspended point of execution: either the initial
// OS thread's own stack or a guard-paged stack of our own. switchContext
// suspends one and resumes another; nothing else in the program touches
// Boost.Context directly. In sanitizer builds every switch is announced to
// AddressSanitizer so that it follows the change of stack.

#include <boost/context/fiber.hpp>

#include <cstddef>
#include <functional>

namespace quadrel::threads {

struct ExecutionContext {
  boost::context::fiber fiber;  // empty while running, and once finished
  // Extent of the stack, for the sanitizer; learnt on the first switch away
  // for the initial OS thread.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
};

// Makes `context` a fresh context on a guard-paged stack of `stackBytes`
// that runs `entry` when first resumed. When `entry` returns, the context is
// finished for good: execution moves to the context that `entry` returned
// and the stack is released. `entry` must not let an exception escape.
void makeContext(ExecutionContext& context, std::size_t stackBytes,
                 std::function<ExecutionContext&()> entry);

// Suspends `from` (the running context) and resumes `to`. Returns when some
// other context switches back to `from`.
void switchContext(ExecutionContext& from, ExecutionContext& to);

}  // namespace quadrel::threads
