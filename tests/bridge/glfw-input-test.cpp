#include "bridge/glfw-input.hpp"
#include "harness/forked-call.hpp"
#include "tests/threads/test-seam.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quadrel::bridge {
namespace {

using Log = std::vector<std::string>;
using threads::detail::TestSeam;

// Converting a double outside the range of int32 is undefined in C++, so such values have to be
// caught before the cast: they go to the nearest limit, and NaN becomes 0. Truncation is not
// rounding down: -1.5 gives -1, not -2.
TEST(TruncateCoordinate, DropsTheFractionTowardZeroAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {12.9, 12},          {499.99, 499},        {-0.5, 0},   {-0.75, 0},   {-1.5, -1},      {0.0, 0},
      {2147483647.9, max}, {-2147483648.9, min}, {1e10, max}, {-1e10, min}, {INFINITY, max}, {-INFINITY, min},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateCoordinate(c.in), c.out) << c.in;
}

// Installs handlers for one test and puts the failing defaults back after.
class Dispatch : public ::testing::Test {
 protected:
  // The table outlives the test, and the handlers installed here capture the test's locals by
  // reference; left in place, they would refer to destroyed objects.
  void TearDown() override { exportHandlers() = saved_; }
  // Copied when the fixture is constructed, before the test body can replace a slot.
  ExportHandlers saved_ = exportHandlers();
};

TEST_F(Dispatch, EntryPointsReachTheirSlotsWithArgumentsInOrder) {
  std::vector<std::string> calls;
  exportHandlers()[0] = [&](std::int32_t a, std::int32_t b) {
    calls.push_back("move " + std::to_string(a) + "," + std::to_string(b));
  };
  exportHandlers()[1] = [&](std::int32_t a, std::int32_t b) {
    calls.push_back("click " + std::to_string(a) + "," + std::to_string(b));
  };
  threads::runScheduler([] {
    mouseMoveCallback(nullptr, 12.9, 499.99);
    // The last argument, the modifier keys, does not reach the handler: the log has only the two
    // before it.
    mouseClickCallback(nullptr, 1, 1, 0x0f);
    mouseMoveCallback(nullptr, -0.5, -1.5);
    mouseClickCallback(nullptr, 0, 0, 0);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"move 12,499", "click 1,1", "move 0,-1", "click 0,0"}));
}

TEST_F(Dispatch, HandlerRunsOnItsOwnThreadAndOthersMayRunButNotTheInterruptedOne) {
  Log log;
  threads::Mailbox<int> box;
  exportHandlers()[0] = [&](std::int32_t x, std::int32_t) {
    log.push_back("handler starts");
    box.post(x);  // the receiver waits: switches to it at once
    TestSeam::requestPreemption();
    threads::preemptionPoint();  // lets the other ready thread run too
    log.push_back("handler ends");
  };
  threads::runScheduler([&] {
    // Spawned first so that it is already waiting on the mailbox when the handler posts.
    threads::spawn([&] { log.push_back("received " + std::to_string(box.receive())); });
    threads::spawn([&] {
      log.push_back("interrupted thread calls");
      // Stays blocked until the handler ends. The handler gives way twice, to the receiver and to
      // the bystander, yet this thread's next entry is the last in the log.
      ormetMouseMoveCallback(5, 6);
      log.push_back("interrupted thread goes on");
    });
    threads::spawn([&] { log.push_back("bystander"); });
  });
  EXPECT_EQ(log, (Log{"interrupted thread calls", "handler starts", "received 5", "bystander", "handler ends",
                      "interrupted thread goes on"}));
}

// A preemption pending when the handler returns never runs another thread
// inside the callback: the callback returns to the window library, and the
// preemption is carried out at the interrupted thread's next safe point,
// whether another thread is ready then or only later.
TEST_F(Dispatch, PreemptionPendingWhenTheHandlerReturnsIsCarriedOutAtTheNextSafePointAfterTheCallback) {
  exportHandlers()[1] = [&](std::int32_t, std::int32_t) { TestSeam::requestPreemption(); };
  for (const bool otherReady : {true, false}) {
    Log log;
    threads::runScheduler([&] {
      threads::spawn([&] {
        ormetMouseClickCallback(0, 1);
        log.push_back("callback returned");
        if (!otherReady) threads::spawn([&] { log.push_back("other"); });  // a safe point
        threads::preemptionPoint();
        log.push_back("after the safe point");
      });
      if (otherReady) threads::spawn([&] { log.push_back("other"); });
    });
    EXPECT_EQ(log, (Log{"callback returned", "other", "after the safe point"}))
        << (otherReady ? "another thread ready" : "no other thread ready");
  }
}

TEST_F(Dispatch, OneWorkerServesEveryCallback) {
  std::vector<const void*> stacks;
  // The handler's frame on the real stack (a local's address may be on the
  // sanitizer's fake stack, a fresh place each call).
  exportHandlers()[0] = [&](std::int32_t, std::int32_t) { stacks.push_back(__builtin_frame_address(0)); };
  threads::runScheduler([] {
    for (int i = 0; i < 5; ++i) ormetMouseMoveCallback(i, i);
  });
  ASSERT_EQ(stacks.size(), 5u);
  for (const void* s : stacks) EXPECT_EQ(s, stacks.front());
}

TEST(DispatchFailure, DefaultOrFailingHandlerEndsTheProcessWithTheDiagnosticLine) {
  const std::string diagnostic = "a call from the window library into the application logic failed\n";
  const struct {
    const char* name;
    ExportHandler handler;  // empty: keep the default
    std::string description;
  } cases[] = {
      {"default handler", nullptr, "Fail: undefined export"},
      {"throwing handler", [](std::int32_t, std::int32_t) { throw std::runtime_error("handler broke"); },
       "std::runtime_error: handler broke"},
      // Nothing runs between the failure and its report: not even a
      // thread that the handler made ready.
      {"throwing handler with a thread ready",
       [](std::int32_t, std::int32_t) {
         threads::spawn([] { std::fputs("a thread ran after the failure\n", stdout); });
         throw std::runtime_error("handler broke");
       },
       "std::runtime_error: handler broke"},
  };
  for (const auto& c : cases) {
    auto child = quadrel::harness::runInChild([&] {
      if (c.handler) exportHandlers()[0] = c.handler;
      threads::runScheduler([] {
        ormetMouseMoveCallback(1, 2);
        std::fputs("callback returned\n", stdout);
      });
      std::fputs("scheduler returned\n", stdout);
      ::_exit(0);
    });
    EXPECT_EQ(child.ended.code, 1) << c.name;
    EXPECT_EQ(child.err, diagnostic + "unhandled exception: " + c.description + "\n") << c.name;
    EXPECT_EQ(child.out, "") << c.name;
  }
}

}  // namespace
}  // namespace quadrel::bridge
