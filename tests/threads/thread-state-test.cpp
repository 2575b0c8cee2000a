// The thread-state checks, built on whatever the build type: every
// transition of an ordinary run passes them, and a wrong one stops the
// process with a line that says what was wrong.

#include "threads/callback-worker.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"
#include "threads/test-seam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#if !QUADREL_CHECK_THREAD_STATES
#error "the thread-state checks must be on in this test"
#endif

namespace quadrel::threads {
namespace {

using detail::TestSeam;
using detail::Thread;
using detail::ThreadState;

// Spawning, yielding, preemption, waiting on a mailbox and the hand-off of
// an item, a job on the callback worker that is preempted, the end of
// threads, a second run: none of it trips a check.
TEST(ThreadStates, EveryTransitionOfAnOrdinaryRunPassesTheChecks) {
  std::vector<std::string> log;
  for (int run = 0; run < 2; ++run) {
    Mailbox<int> box;
    runScheduler([&] {
      spawn([&] { log.push_back("got " + std::to_string(box.receive())); });
      spawn([&] {
        yieldToOthers();
        auto job = [&] {
          requestPreemption();
          preemptionPoint();
          box.post(1);
        };
        const std::exception_ptr failure = runOnCallbackWorker(job);
        log.push_back(failure ? "job failed" : "job done");
      });
      spawn([&] {
        requestPreemption();
        preemptionPoint();
        log.push_back("bystander");
      });
    });
  }
  // A real time slice may end anywhere: the order is not the point here.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"bystander", "bystander", "got 1", "got 1", "job done", "job done"}));
}

struct WrongTransition {
  const char* name;
  std::function<void()> provoke;  // run by the first thread of a scheduler run
  const char* message;
};

void queueTheRunningThreadTwice() {
  spawn([] {});
  atomicBegin();
  TestSeam::queueRunning();
  TestSeam::readyAndRunNext();
}

void resumeAWaitingThreadAsIfSuspended() {
  static Mailbox<int> box;
  static Thread* receiver = nullptr;
  spawn([] {
    receiver = TestSeam::runningThread();
    box.receive();
  });
  spawn([] {
    atomicBegin();
    TestSeam::suspendAndSwitchTo(receiver);
  });
}

void resumeAnEndedThread() {
  static Thread ended;
  ended.state = ThreadState::ended;
  atomicBegin();
  TestSeam::suspendAndSwitchTo(&ended);
}

void handAnItemToTheRunningThread() {
  atomicBegin();
  TestSeam::readyAndSwitchTo(TestSeam::runningThread());
}

TEST(ThreadStatesDeathTest, AWrongTransitionStopsWithWhatWasWrong) {
  const std::vector<WrongTransition> cases{
      {"queued twice", queueTheRunningThreadTwice, "wrong thread transition: a thread queued twice \\(it is ready\\)"},
      {"resume of a waiting thread", resumeAWaitingThreadAsIfSuspended,
       "wrong thread transition: a resume of a thread that is not suspended \\(it is waiting on a mailbox\\)"},
      {"ended thread resumed", resumeAnEndedThread,
       "wrong thread transition: an ended thread resumed \\(it is ended\\)"},
      {"hand-off to a thread not waiting", handAnItemToTheRunningThread,
       "wrong thread transition: a resume of a thread that is not waiting on a mailbox \\(it is running\\)"},
  };
  for (const WrongTransition& c : cases) EXPECT_DEATH(runScheduler(c.provoke), c.message) << c.name;
}

}  // namespace
}  // namespace quadrel::threads
