// The transition trace, built on whatever the build's options: every change
// of a thread's state is one line on standard error, in the order the
// changes happen, and writing them allocates nothing.

#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#if !QUADREL_TRACE_THREADS
#error "the transition trace must be on in this test"
#endif

namespace {

// Allocations counted while `counting` is set, for the test that the trace
// allocates nothing. Plain malloc and free underneath, paired, so that a
// sanitizer build sees them matched.
bool counting = false;
std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC 14, inlining the new and delete of a sanitizer build's test code,
// takes these frees for frees of blocks from another allocator; every
// block here comes from the malloc above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The other forms, through the ones above: a sanitizer build replaces
// every form that a program leaves out, and a block from its nothrow or
// array new given back here would be a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    counting = true;
    for (int i = 0; i < 3; ++i) yieldToOthers();
    counting = false;
    counted = allocations;
  });
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("threads: thread 2: ready -> running\n"), std::string::npos) << trace;
  EXPECT_EQ(counted, 0u);
}

}  // namespace
}  // namespace quadrel::threads
