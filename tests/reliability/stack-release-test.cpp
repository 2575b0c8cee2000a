// Sanitizer builds only: a lightweight thread's stack goes back to the
// system with no poisoned bytes left in its shadow. AddressSanitizer keeps
// the shadow of unmapped memory as it was, so poison left behind by frames
// that never returned would land on whatever is mapped there next, such as
// the stack of a later thread, and give false reports there.

#include "threads/internal/context-switch.hpp"

#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>

#include <cstring>

namespace quadrel::threads {
namespace {

// A frame with an address-taken buffer, which the sanitizer fences with
// poisoned bytes for as long as the frame lives.
[[gnu::noinline]] std::size_t useBuffer(const char* text) {
  char buffer[64];
  std::strncpy(buffer, text, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  return std::strlen(buffer);
}

TEST(SanitizedStacks, AFinishedContextLeavesNoPoisonOnItsStack) {
  ExecutionContext initial;
  ExecutionContext worker;
  const void* bottom = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  makeContext(worker, 256 * 1024, [&]() -> ExecutionContext& {
    bottom = worker.stackBottom;
    size = worker.stackSize;
    used = useBuffer("a line on the worker's stack");
    return initial;
  });
  switchContext(initial, worker);
  forgetContext(initial);

  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(used, std::strlen("a line on the worker's stack"));
  EXPECT_EQ(__asan_region_is_poisoned(const_cast<void*>(bottom), size), nullptr)
      << "poisoned bytes left on the released stack at " << bottom;
}

}  // namespace
}  // namespace quadrel::threads
