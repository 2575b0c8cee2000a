// The transition trace, built on whatever the build's options: every change
// of a thread's state is one line on standard error, in the order the
// changes happen, and writing them allocates nothing.

#include "tests/threads/watched-new.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#if !QUADREL_TRACE_THREADS
#error "the transition trace must be on in this test"
#endif

namespace quadrel::threads {
namespace {

// A run with each kind of change: a start, a spawn, a yield, a wait on a
// mailbox and the hand-off that ends it, the end of a thread, and a
// receiver left waiting as the run stops.
TEST(ThreadTrace, EveryTransitionOfARunIsOneLineInOrder) {
  Mailbox<int> box;
  Mailbox<int> neverPosted;
  testing::internal::CaptureStderr();
  runScheduler([&] {
    spawn([&] { box.receive(); });
    spawn([&] { neverPosted.receive(); });
    yieldToOthers();
    box.post(1);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "threads: thread 1: suspended -> ready\n"
            "threads: the initial thread: running -> suspended\n"
            "threads: thread 1: ready -> running\n"
            "threads: thread 2: suspended -> ready\n"
            "threads: thread 3: suspended -> ready\n"
            "threads: thread 2: ready -> running\n"
            "threads: thread 1: running -> ready\n"
            "threads: thread 2: running -> waiting on a mailbox\n"
            "threads: thread 3: ready -> running\n"
            "threads: thread 3: running -> waiting on a mailbox\n"
            "threads: thread 1: ready -> running\n"
            "threads: thread 2: waiting on a mailbox -> running\n"
            "threads: thread 1: running -> ready\n"
            "threads: thread 2: running -> ended\n"
            "threads: thread 1: ready -> running\n"
            "threads: thread 1: running -> ended\n"
            "threads: the initial thread: suspended -> running\n"
            "threads: thread 3: waiting on a mailbox -> abandoned\n");
}

// Yields between two threads change states and write lines, and nothing
// else on their path allocates: any allocation is the trace's.
TEST(ThreadTrace, TracedYieldsAllocateNothing) {
  std::size_t counted = 0;
  testing::internal::CaptureStderr();
  runScheduler([&] {
    spawn([] {
      for (int i = 0; i < 3; ++i) yieldToOthers();
    });
    const std::size_t before = tests::allocationCount();
    for (int i = 0; i < 3; ++i) yieldToOthers();
    counted = tests::allocationCount() - before;
  });
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("threads: thread 2: ready -> running\n"), std::string::npos) << trace;
  EXPECT_EQ(counted, 0u);
}

}  // namespace
}  // namespace quadrel::threads
