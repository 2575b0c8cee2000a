// AddressSanitizer's detection of a use after return on the lightweight
// threads (sanitizer builds only): each thread's frames that may be used
// after they return live on a fake stack of the thread's own, which goes
// with the thread across every switch and is freed when the thread ends.
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

// The runtime's switch for the detection (ASAN_OPTIONS'
// detect_stack_use_after_return), read by every instrumented function.
extern "C" int __asan_option_detect_stack_use_after_return;

namespace quadrel::threads {
namespace {

// The address of a local of a frame that has returned, kept as a number so
// that the compiler does not see the dangling pointer.
volatile std::uintptr_t addressOfAReturnedLocal = 0;

[[gnu::noinline]] void keepTheAddressOfALocal() {
  volatile int local = 7;
  addressOfAReturnedLocal = reinterpret_cast<std::uintptr_t>(&local);
  (void)local;
}

[[gnu::noinline]] int readTheReturnedLocal() { return *reinterpret_cast<volatile int*>(addressOfAReturnedLocal); }

// Holds an allocation in a frame on the thread's fake stack (its address
// escapes, so the frame is there) and waits for good.
[[gnu::noinline]] void holdAnAllocationAndWait() {
  auto held = std::make_unique<int>(7);
  asm volatile("" : : "r"(&held) : "memory");
  Mailbox<int> nobodyPosts;
  nobodyPosts.receive();
}

// The running thread's fake stack, made on first use.
void* fakeStackOfThisThread() { return __asan_get_current_fake_stack(); }

// The process's address space, in kB.
long virtualSizeKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

class FakeStacks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (__asan_option_detect_stack_use_after_return == 0)
      GTEST_SKIP() << "use-after-return detection is off (ASAN_OPTIONS has detect_stack_use_after_return=0): "
                      "no fake stacks to check";
  }
};

TEST_F(FakeStacks, EachThreadKeepsItsOwnAcrossEverySwitch) {
  void* mainBefore = fakeStackOfThisThread();
  void* aBefore = nullptr;
  void* aAfter = nullptr;
  void* bBefore = nullptr;
  void* bAfter = nullptr;
  runScheduler([&] {
    spawn([&] {
      aBefore = fakeStackOfThisThread();
      yieldToOthers();
      aAfter = fakeStackOfThisThread();
    });
    spawn([&] {
      bBefore = fakeStackOfThisThread();
      yieldToOthers();
      bAfter = fakeStackOfThisThread();
    });
  });
  ASSERT_NE(mainBefore, nullptr);
  ASSERT_NE(aBefore, nullptr);
  ASSERT_NE(bBefore, nullptr);
  EXPECT_NE(aBefore, bBefore) << "two threads share one fake stack";
  EXPECT_NE(aBefore, mainBefore) << "a thread uses the fake stack of the OS thread";
  EXPECT_EQ(aAfter, aBefore) << "a thread came back from a switch with another fake stack";
  EXPECT_EQ(bAfter, bBefore) << "a thread came back from a switch with another fake stack";
  EXPECT_EQ(fakeStackOfThisThread(), mainBefore) << "the OS thread came back from the run with another fake stack";
}

// Every fake stack takes megabytes of address space; one left behind by
// each ended thread would take gigabytes here.
TEST_F(FakeStacks, AThreadsFakeStackIsFreedWhenItEnds) {
  constexpr int threads = 400;
  long grewKb = 0;
  runScheduler([&] {
    spawn([] { fakeStackOfThisThread(); });
    yieldToOthers();  // the first thread's and the allocator's first costs
    const long before = virtualSizeKb();
    for (int i = 0; i < threads; ++i) {
      spawn([] { fakeStackOfThisThread(); });
      yieldToOthers();  // it runs and ends
    }
    grewKb = virtualSizeKb() - before;
  });
  EXPECT_LT(grewKb, 64 * 1024) << threads << " threads that ended left " << grewKb << " kB of address space behind";
}

// A thread that was spawned by a thread that ended before it first ran: the
// frame that Boost.Context leaves on a new stack must not come from the
// spawner's fake stack, which is gone by then.
TEST_F(FakeStacks, AThreadOutlivesTheThreadThatSpawnedIt) {
  bool ran = false;
  runScheduler([&] {
    spawn([&] {
      spawn([&] {
        fakeStackOfThisThread();
        ran = true;
      });
      fakeStackOfThisThread();
    });
  });
  EXPECT_TRUE(ran);
}

using FakeStacksDeathTest = FakeStacks;

TEST_F(FakeStacksDeathTest, AUseAfterReturnOnALightweightThreadIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(runScheduler([] {
                 spawn([] {
                   keepTheAddressOfALocal();
                   yieldToOthers();
                   readTheReturnedLocal();
                 });
                 spawn([] { fakeStackOfThisThread(); });
               }),
               "stack-use-after-return");
}

// The leak checker runs at the exit and ends the process with a status of
// its own when it finds a leak. What only the frames of a suspended thread,
// or of the OS thread under the run, reference is no leak.
TEST_F(FakeStacksDeathTest, WhatTheFramesOfSuspendedThreadsHoldIsNoLeakAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto heldUnderTheRun = std::make_unique<int>(8);
        asm volatile("" : : "r"(&heldUnderTheRun) : "memory");
        runScheduler([] {
          spawn(holdAnAllocationAndWait);
          spawn([] { std::exit(0); });
        });
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quadrel::threads
