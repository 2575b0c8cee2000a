#pragma once
// The one place where execution moves from one stack to another; private
// to threads/, like the rest of threads/internal/.
//
// An ExecutionContext is a suspended point of execution: either the initial
// OS thread's own stack or a guard-paged stack of our own. switchContext
// suspends one and resumes another; nothing else in the program touches
// Boost.Context directly. In sanitizer builds every switch is announced to
// AddressSanitizer so that it follows the change of stack.

#include <boost/context/detail/exception.hpp>
#include <boost/context/fiber.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <utility>

#if defined(QUADREL_SANITIZE_FIBERS)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace quadrel::threads {

struct ExecutionContext {
  boost::context::fiber fiber;  // empty while running, and once finished
  // Extent of the stack, for the sanitizer; learnt on the first switch away
  // for the initial OS thread.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  // Whether the leak checker scans this stack while it is suspended.
  bool watched = false;
#if defined(QUADREL_SANITIZE_FIBERS)
  // AddressSanitizer's fake stack of this context (where the frames that
  // may be used after they return live), kept here while it is suspended;
  // null while it has none.
  void* fakeStack = nullptr;
#endif
  // The context that switched to this one, which stores its continuation
  // here before it switches: the resumed side hands it back to that context
  // once the switch is over. Null when that context has finished, since
  // there is nothing to come back to.
  ExecutionContext* resumedBy = nullptr;
};

// Whether `context` can be resumed: not while it runs, and never again once
// it has finished.
inline bool resumable(const ExecutionContext& context) { return static_cast<bool>(context.fiber); }

// Stops the leak checker from scanning the stack of a context that does not
// own its stack (the initial OS thread's) once it is no longer switched.
void forgetContext(ExecutionContext& context);

// Makes `context` a fresh context on a guard-paged stack of `stackBytes`
// that runs `entry` when first resumed. When `entry` returns, the context is
// finished for good: execution moves to the context that `entry` returned
// and the stack is released. `entry` must not let an exception escape.
void makeContext(ExecutionContext& context, std::size_t stackBytes, std::function<ExecutionContext&()> entry);

namespace detail {

#if defined(QUADREL_SANITIZE_FIBERS)
// The initial OS thread's stack, learnt on its first switch away: scanned by
// the leak checker from then on.
void watchInitialStack(ExecutionContext& context, const void* bottom, std::size_t size);

// `from` is the context being suspended, whose fake stack is kept in it; null
// when it has finished, and its fake stack is freed.
inline void announceSwitch(ExecutionContext* from, const ExecutionContext& to) {
  __sanitizer_start_switch_fiber(from != nullptr ? &from->fakeStack : nullptr, to.stackBottom, to.stackSize);
}
// On `self`, once resumed: its fake stack is the running one again (none on
// its first entry). `left` is the context that has just been suspended, or
// null.
inline void completeSwitch(ExecutionContext& self, ExecutionContext* left) {
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(self.fakeStack, &bottom, &size);
  if (left != nullptr && !left->watched && bottom != nullptr) watchInitialStack(*left, bottom, size);
}
#else
inline void announceSwitch(ExecutionContext*, const ExecutionContext&) {}
inline void completeSwitch(ExecutionContext&, ExecutionContext*) {}
#endif

// Runs on `self` once it has been resumed: the context that resumed it gets
// its continuation back.
inline void adoptContinuation(ExecutionContext& self, boost::context::fiber&& continuation) {
  ExecutionContext* left = self.resumedBy;
  completeSwitch(self, left);
  if (left != nullptr) left->fiber = std::move(continuation);
}

}  // namespace detail

// Runs `body` and returns the failure that escaped it, or null when it
// returned. The unwinding with which Boost.Context takes down a stack that
// is discarded passes on: it is no failure of the body. The caller is out
// of the handler once this returns, so it may switch away.
template <class Body>
std::exception_ptr failureOf(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Suspends `from` (the running context) and resumes `to`. Returns when some
// other context switches back to `from`. Inline: every call level that a
// switch crosses costs a mispredicted return on the far side.
inline void switchContext(ExecutionContext& from, ExecutionContext& to) {
  to.resumedBy = &from;
  detail::announceSwitch(&from, to);
  boost::context::fiber continuation = std::move(to.fiber).resume();
  detail::adoptContinuation(from, std::move(continuation));
}

}  // namespace quadrel::threads
