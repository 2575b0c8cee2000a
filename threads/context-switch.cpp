#include "threads/internal/context-switch.hpp"

#include <boost/context/protected_fixedsize_stack.hpp>

#if defined(QUADREL_SANITIZE_FIBERS)
#include <sanitizer/asan_interface.h>
#endif

#include <memory>
#include <utility>

namespace quadrel::threads {
namespace {

namespace ctx = boost::context;
using namespace detail;

// The leak checker scans the running stack only; a suspended context's
// stack is made a root region so that what it references is not reported.
#if defined(QUADREL_SANITIZE_FIBERS)
void watchStack(const ctx::stack_context& sc) {
  __lsan_register_root_region(static_cast<char*>(sc.sp) - sc.size, sc.size);
}
void unwatchStack(const ctx::stack_context& sc) {
  __lsan_unregister_root_region(static_cast<char*>(sc.sp) - sc.size, sc.size);
}
// The frame at the top of a finished context switched away for good and
// never cleared its poisoned bytes; AddressSanitizer keeps the shadow of
// unmapped memory as it is, so a later mapping at the same place (the next
// thread's stack) would inherit them. Cleared before the stack goes back.
void unpoisonStack(const ctx::stack_context& sc) {
  __asan_unpoison_memory_region(static_cast<char*>(sc.sp) - sc.size, sc.size);
}
#else
void watchStack(const ctx::stack_context&) {}
void unwatchStack(const ctx::stack_context&) {}
void unpoisonStack(const ctx::stack_context&) {}
#endif

// A guard-paged stack that tells the context where it lives.
class RecordingStack {
 public:
  RecordingStack(std::size_t bytes, ExecutionContext& owner) : stack_(bytes), owner_(&owner) {}
  ctx::stack_context allocate() {
    ctx::stack_context sc = stack_.allocate();
    owner_->stackBottom = static_cast<char*>(sc.sp) - sc.size;
    owner_->stackSize = sc.size;
    owner_->watched = true;
    watchStack(sc);
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept {
    unwatchStack(sc);
    unpoisonStack(sc);
    stack_.deallocate(sc);
  }

 private:
  ctx::protected_fixedsize_stack stack_;
  ExecutionContext* owner_;
};

}  // namespace

void makeContext(ExecutionContext& context, std::size_t stackBytes, std::function<ExecutionContext&()> entry) {
  context.fiber = ctx::fiber(std::allocator_arg, RecordingStack(stackBytes, context),
                             [&context, entry = std::move(entry)](ctx::fiber&& caller) mutable -> ctx::fiber {
                               adoptContinuation(context, nullptr, std::move(caller));
                               ExecutionContext& next = entry();
                               entry = nullptr;
                               next.resumedBy = nullptr;  // nothing to come back to
                               announceSwitch(nullptr, next);
                               return std::move(next.fiber);
                             });
}

void forgetContext(ExecutionContext& context) {
#if defined(QUADREL_SANITIZE_FIBERS)
  if (context.watched) __lsan_unregister_root_region(context.stackBottom, context.stackSize);
#endif
  context.watched = false;
}

}  // namespace quadrel::threads
