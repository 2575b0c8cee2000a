#include "threads/internal/context-switch.hpp"

#include <boost/context/protected_fixedsize_stack.hpp>

#if defined(QUADREL_SANITIZE_FIBERS)
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#endif

#include <memory>
#include <utility>

namespace quadrel::threads {
namespace {

namespace ctx = boost::context;
using namespace detail;

#if defined(QUADREL_SANITIZE_FIBERS)
// Every context whose stack the leak checker is told of (watched), for
// the look at their fake stacks at the process's exit.
void showSuspendedFakeFrames();

std::vector<ExecutionContext*>& watchedContexts() {
  static std::vector<ExecutionContext*> contexts;
  // Registered after the sanitizer runtime's own exit handler, so it runs
  // before the leak check that that handler makes.
  static const bool atExit = (std::atexit(showSuspendedFakeFrames), true);
  (void)atExit;
  return contexts;
}

// The leak checker scans the running stack only; a suspended context's
// stack is made a root region so that what it references is not reported.
void watch(ExecutionContext& context) {
  __lsan_register_root_region(context.stackBottom, context.stackSize);
  context.watched = true;
  watchedContexts().push_back(&context);
}
void unwatch(ExecutionContext& context) {
  if (!context.watched) return;
  __lsan_unregister_root_region(context.stackBottom, context.stackSize);
  context.watched = false;
  auto& contexts = watchedContexts();
  contexts.erase(std::remove(contexts.begin(), contexts.end(), &context), contexts.end());
}

// The readable parts of the address space, from /proc/self/maps.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> readableMappings() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return mappings;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0;
    unsigned long to = 0;
    char read = '-';
    if (std::sscanf(line, "%lx-%lx %c", &from, &to, &read) == 3 && read == 'r') mappings.emplace_back(from, to);
  }
  std::fclose(maps);
  return mappings;
}

// The leak checker scans the running context's fake stack as well, but not
// a suspended one's: what only a suspended thread's frames on its fake stack
// reference would be reported at exit. Every live frame of such a fake stack
// is found through the context's own stack, which holds the frame's address
// (a frame keeps it until it returns, and the switch away saves the
// registers there): at the exit, each becomes a root region before the leak
// check. Read without the checks: the stacks hold poisoned red zones.
__attribute__((no_sanitize("address"))) void showSuspendedFakeFramesOrThrow() {
  const auto readable = readableMappings();
  std::vector<void*> shown;
  for (ExecutionContext* context : watchedContexts()) {
    if (!resumable(*context) || context->fakeStack == nullptr) continue;
    const auto bottom = reinterpret_cast<std::uintptr_t>(context->stackBottom);
    const auto top = bottom + context->stackSize;
    for (const auto& [from, to] : readable) {
      const std::uintptr_t begin = std::max(from, bottom);
      const std::uintptr_t end = std::min(to, top);
      for (std::uintptr_t at = begin; at + sizeof(void*) <= end; at += sizeof(void*)) {
        void* frameBegin = nullptr;
        void* frameEnd = nullptr;
        if (__asan_addr_is_in_fake_stack(context->fakeStack, *reinterpret_cast<void* const*>(at), &frameBegin,
                                         &frameEnd) == nullptr ||
            std::find(shown.begin(), shown.end(), frameBegin) != shown.end())
          continue;
        shown.push_back(frameBegin);
        __lsan_register_root_region(
            frameBegin, static_cast<std::size_t>(static_cast<char*>(frameEnd) - static_cast<char*>(frameBegin)));
      }
    }
  }
}

// An exit handler must not throw: with no memory left at the exit (a
// failure report that ended the process while allocations failed) the
// frames stay unshown, and the exit goes on.
void showSuspendedFakeFrames() {
  try {
    showSuspendedFakeFramesOrThrow();
  } catch (...) {
  }
}

// The frame at the top of a finished context switched away for good and
// never cleared its poisoned bytes; AddressSanitizer keeps the shadow of
// unmapped memory as it is, so a later mapping at the same place (the next
// thread's stack) would inherit them. Cleared before the stack goes back.
void unpoisonStack(const ctx::stack_context& sc) {
  __asan_unpoison_memory_region(static_cast<char*>(sc.sp) - sc.size, sc.size);
}

// Boost.Context enters a new stack once while it makes the context, to set
// it up, and comes straight back, without a word to AddressSanitizer. The
// frame that it leaves there, resumed when the context first runs, would
// be taken from the maker's fake stack, which is gone once the maker has
// ended. Announced as a switch away and back: no fake frame is handed out
// while a switch is under way. Where to is not known then, nor the extent
// of the maker's own stack, which the runtime learns only as it finishes
// the switch; a second switch, from here to here, puts that extent back.
class MakingSwitch {
 public:
  MakingSwitch() { __sanitizer_start_switch_fiber(&fakeStack_, nullptr, 0); }
  ~MakingSwitch() {
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fakeStack_, &bottom, &size);
    __sanitizer_start_switch_fiber(&fakeStack_, bottom, size);
    __sanitizer_finish_switch_fiber(fakeStack_, nullptr, nullptr);
  }
  MakingSwitch(const MakingSwitch&) = delete;
  MakingSwitch& operator=(const MakingSwitch&) = delete;

 private:
  void* fakeStack_ = nullptr;
};
#else
void watch(ExecutionContext& context) { context.watched = true; }
void unwatch(ExecutionContext& context) { context.watched = false; }
void unpoisonStack(const ctx::stack_context&) {}
struct MakingSwitch {};
#endif

// A guard-paged stack that tells the context where it lives.
class RecordingStack {
 public:
  RecordingStack(std::size_t bytes, ExecutionContext& owner) : stack_(bytes), owner_(&owner) {}
  ctx::stack_context allocate() {
    ctx::stack_context sc = stack_.allocate();
    owner_->stackBottom = static_cast<char*>(sc.sp) - sc.size;
    owner_->stackSize = sc.size;
    watch(*owner_);
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept {
    unwatch(*owner_);
    unpoisonStack(sc);
    stack_.deallocate(sc);
  }

 private:
  ctx::protected_fixedsize_stack stack_;
  ExecutionContext* owner_;
};

}  // namespace

#if defined(QUADREL_SANITIZE_FIBERS)
void detail::watchInitialStack(ExecutionContext& context, const void* bottom, std::size_t size) {
  context.stackBottom = bottom;
  context.stackSize = size;
  watch(context);
}
#endif

void makeContext(ExecutionContext& context, std::size_t stackBytes, std::function<ExecutionContext&()> entry) {
  [[maybe_unused]] const MakingSwitch making{};
  context.fiber = ctx::fiber(std::allocator_arg, RecordingStack(stackBytes, context),
                             [&context, entry = std::move(entry)](ctx::fiber&& caller) mutable -> ctx::fiber {
                               adoptContinuation(context, std::move(caller));
                               ExecutionContext& next = entry();
                               entry = nullptr;
                               next.resumedBy = nullptr;  // nothing to come back to
                               announceSwitch(nullptr, next);
                               return std::move(next.fiber);
                             });
}

void forgetContext(ExecutionContext& context) { unwatch(context); }

}  // namespace quadrel::threads
