// Sanitizer builds only: a lightweight thread's stack goes back to the
// system with no poisoned bytes left in its shadow. AddressSanitizer keeps
// the shadow of unmapped memory as it was, so poison left behind by frames
// that never returned would land on whatever is mapped there next, such as
// the stack of a later thread, and give false reports there.

#include "tests/threads/test-seam.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>

#include <cstring>

namespace quadrel::threads {
namespace {

using detail::TestSeam;

// A frame with an address-taken buffer, which the sanitizer fences with
// poisoned bytes for as long as the frame lives.
[[gnu::noinline]] std::size_t useBuffer(const char* text) {
  char buffer[64];
  std::strncpy(buffer, text, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  return std::strlen(buffer);
}

// The run's one thread uses its stack and ends; once the run is over, its
// stack has gone back, and with it every frame that the thread's end and
// its switches left there.
TEST(SanitizedStacks, AFinishedContextLeavesNoPoisonOnItsStack) {
  TestSeam::StackExtent stack{nullptr, 0};
  std::size_t used = 0;
  runScheduler(
      [&] {
        stack = TestSeam::stackOfCurrentThread();
        used = useBuffer("a line on the thread's stack");
      },
      smallStack);

  ASSERT_NE(stack.bottom, nullptr);
  EXPECT_EQ(used, std::strlen("a line on the thread's stack"));
  EXPECT_EQ(__asan_region_is_poisoned(const_cast<void*>(stack.bottom), stack.size), nullptr)
      << "poisoned bytes left on the released stack at " << stack.bottom;
}

}  // namespace
}  // namespace quadrel::threads
