#include "threads/context-switch.hpp"

#include <boost/context/protected_fixedsize_stack.hpp>

#include <memory>
#include <utility>

#if defined(QUADREL_SANITIZE_FIBERS)
#include <sanitizer/common_interface_defs.h>
#endif

namespace quadrel::threads {
namespace {

namespace ctx = boost::context;

// The context that was suspended by the latest switch. Whoever resumes
// stores the suspended side's continuation there; null when that side
// finished, since there is nothing to come back to.
ExecutionContext* suspendedSide = nullptr;

#if defined(QUADREL_SANITIZE_FIBERS)
void announceSwitch(void** fakeStack, const ExecutionContext& to) {
  __sanitizer_start_switch_fiber(fakeStack, to.stackBottom, to.stackSize);
}
void completeSwitch(void* fakeStack) {
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
  if (suspendedSide != nullptr) {
    suspendedSide->stackBottom = bottom;
    suspendedSide->stackSize = size;
  }
}
#else
void announceSwitch(void**, const ExecutionContext&) {}
void completeSwitch(void*) {}
#endif

void adoptContinuation(ctx::fiber&& continuation) {
  if (suspendedSide != nullptr) suspendedSide->fiber = std::move(continuation);
}

// A guard-paged stack that tells the context where it lives.
class RecordingStack {
 public:
  RecordingStack(std::size_t bytes, ExecutionContext& owner) : stack_(bytes), owner_(&owner) {}
  ctx::stack_context allocate() {
    ctx::stack_context sc = stack_.allocate();
    owner_->stackBottom = static_cast<char*>(sc.sp) - sc.size;
    owner_->stackSize = sc.size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept { stack_.deallocate(sc); }

 private:
  ctx::protected_fixedsize_stack stack_;
  ExecutionContext* owner_;
};

}  // namespace

void makeContext(ExecutionContext& context, std::size_t stackBytes,
                 std::function<ExecutionContext&()> entry) {
  context.fiber = ctx::fiber(
      std::allocator_arg, RecordingStack(stackBytes, context),
      [entry = std::move(entry)](ctx::fiber&& caller) mutable -> ctx::fiber {
        completeSwitch(nullptr);
        adoptContinuation(std::move(caller));
        ExecutionContext& next = entry();
        entry = nullptr;
        suspendedSide = nullptr;  // nothing to come back to
        announceSwitch(nullptr, next);
        return std::move(next.fiber);
      });
}

void switchContext(ExecutionContext& from, ExecutionContext& to) {
  void* fakeStack = nullptr;
  suspendedSide = &from;
  announceSwitch(&fakeStack, to);
  ctx::fiber continuation = std::move(to.fiber).resume();
  completeSwitch(fakeStack);
  adoptContinuation(std::move(continuation));
}

}  // namespace quadrel::threads
