// The thread-state checks, built on whatever the build type: every
// transition of an ordinary run passes them, and a wrong one, or a misuse of
// the runtime, stops the process with a line that says what was wrong.

#include "tests/threads/test-seam.hpp"
#include "threads/callback-worker.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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
          TestSeam::requestPreemption();
          preemptionPoint();
          box.post(1);
        };
        const std::exception_ptr failure = runOnCallbackWorker(job);
        log.push_back(failure ? "job failed" : "job done");
      });
      spawn([&] {
        TestSeam::requestPreemption();
        preemptionPoint();
        log.push_back("bystander");
      });
    });
  }
  // A real time slice may end anywhere: the order is not the point here.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"bystander", "bystander", "got 1", "got 1", "job done", "job done"}));
}

// One way of misusing the runtime or of driving a thread into a wrong
// transition, and the one line it stops the process with.
struct Misuse {
  const char* name;
  std::function<void()> statement;  // run outside any scheduler run
  const char* line;                 // the whole of standard error, a pattern
};

void PrintTo(const Misuse& c, std::ostream* os) { *os << c.name; }

// Runs `body` as the first thread of a scheduler run.
std::function<void()> inARun(void (*body)()) {
  return [body] { runScheduler(body); };
}

// Runs `body` on a second OS thread while a scheduler run is on.
std::function<void()> onAnotherOSThreadDuringARun(void (*body)()) {
  return [body] { runScheduler([body] { std::thread(body).join(); }); };
}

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
    receiver = TestSeam::currentThread();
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
  ended.number = 7;
  atomicBegin();
  TestSeam::suspendAndSwitchTo(&ended);
}

void handAnItemToTheRunningThread() {
  atomicBegin();
  TestSeam::readyAndSwitchTo(TestSeam::currentThread());
}

// A receiver left waiting when the first run stopped, handed an item by a
// thread of the second.
void resumeAReceiverOfAnEndedRun() {
  static Mailbox<int> box;
  static Thread* receiver = nullptr;
  runScheduler([] {
    spawn([] {
      receiver = TestSeam::currentThread();
      box.receive();
    });
  });
  runScheduler([] {
    atomicBegin();
    TestSeam::readyAndSwitchTo(receiver);
  });
}

// A run that makes a few threads, then the same wrong transition as
// queueTheRunningThreadTwice in a second run: the line names the thread by
// its number in the second run, as if it were the only one.
void queueTheRunningThreadTwiceInASecondRun() {
  runScheduler([] {
    spawn([] {});
    spawn([] { spawn([] {}); });
  });
  runScheduler(queueTheRunningThreadTwice);
}

// A receiver marked ready behind the scheduler's back, never queued: the
// run stops with it neither waiting nor suspended.
void leaveAThreadReadyButUnqueued() {
  static Mailbox<int> box;
  static Thread* receiver = nullptr;
  spawn([] {
    receiver = TestSeam::currentThread();
    box.receive();
  });
  spawn([] { receiver->state = ThreadState::ready; });
}

// The initial thread, suspended while the others run, handed an item as if
// it waited on a mailbox: the line names it as the initial thread.
void handAnItemToTheInitialThread() {
  atomicBegin();
  TestSeam::readyAndSwitchTo(TestSeam::initialThread());
}

Mailbox<int> shared;

class ThreadStatesDeathTest : public testing::TestWithParam<Misuse> {};

TEST_P(ThreadStatesDeathTest, AMisuseOrAWrongTransitionStopsWithOneLineThatSaysWhat) {
  const Misuse& c = GetParam();
  EXPECT_EXIT(c.statement(), testing::KilledBySignal(SIGABRT), std::string("^") + c.line + "\n$") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Misuses, ThreadStatesDeathTest,
    testing::Values(
        Misuse{"QueuedTwice", inARun(queueTheRunningThreadTwice),
               "wrong thread transition: thread 1 to ready: it is ready, expected running"},
        Misuse{"NumbersRestartWithEachRun", queueTheRunningThreadTwiceInASecondRun,
               "wrong thread transition: thread 1 to ready: it is ready, expected running"},
        Misuse{"ResumeOfAWaitingThread", inARun(resumeAWaitingThreadAsIfSuspended),
               "wrong thread transition: thread 2 to running: it is waiting on a mailbox, expected suspended"},
        Misuse{"EndedThreadResumed", inARun(resumeAnEndedThread),
               "wrong thread transition: thread 7 to running: it is ended, expected suspended"},
        Misuse{"HandOffToAThreadNotWaiting", inARun(handAnItemToTheRunningThread),
               "wrong thread transition: thread 1 to running: it is running, expected waiting on a mailbox"},
        Misuse{"ReceiverOfAnEndedRunResumed", resumeAReceiverOfAnEndedRun,
               "wrong thread transition: thread 2 to running: it is abandoned, expected waiting on a mailbox"},
        Misuse{
            "ThreadNeitherWaitingNorSuspendedAsTheRunStops", inARun(leaveAThreadReadyButUnqueued),
            "wrong thread transition: thread 2 to abandoned: it is ready, expected waiting on a mailbox or suspended"},
        Misuse{
            "InitialThreadHandedAnItem", inARun(handAnItemToTheInitialThread),
            "wrong thread transition: the initial thread to running: it is suspended, expected waiting on a mailbox"},
        Misuse{"ReceiveOutsideARun", [] { shared.receive(); },
               "Mailbox::receive\\(\\) called outside runScheduler: only a lightweight thread of a run can wait for an "
               "item; poll\\(\\) takes one without waiting"},
        Misuse{"SpawnOutsideARun", [] { spawn([] {}); },
               "spawn\\(\\) called outside runScheduler: threads are started inside a run, by the body given to "
               "runScheduler or the threads it starts"},
        Misuse{
            "CallbackJobOutsideARun",
            [] {
              auto job = [] {};
              runOnCallbackWorker(job);
            },
            "runOnCallbackWorker\\(\\) called outside runScheduler: only a lightweight thread of a run can hand a job "
            "to the callback worker"},
        Misuse{"RunInsideARun", inARun([] { runScheduler([] {}); }),
               "runScheduler\\(\\) called while a run is on: runs do not nest and one OS thread runs them; inside a "
               "run, start threads with spawn\\(\\)"},
        Misuse{
            "ReceiveOnAnotherOSThread", onAnotherOSThreadDuringARun([] { shared.receive(); }),
            "Mailbox::receive\\(\\) called on an OS thread that does not run the scheduler: only a lightweight thread "
            "of a run can wait for an item; poll\\(\\) takes one without waiting"},
        Misuse{"PostOnAnotherOSThread", onAnotherOSThreadDuringARun([] { shared.post(1); }),
               "Mailbox::post\\(\\) called on an OS thread that does not run the scheduler: the threads and the "
               "mailboxes of a run belong to the OS thread that called runScheduler"},
        Misuse{"PollOnAnotherOSThread", onAnotherOSThreadDuringARun([] { shared.poll(); }),
               "Mailbox::poll\\(\\) called on an OS thread that does not run the scheduler: the threads and the "
               "mailboxes of a run belong to the OS thread that called runScheduler"},
        Misuse{"YieldOnAnotherOSThread", onAnotherOSThreadDuringARun([] { yieldToOthers(); }),
               "yieldToOthers\\(\\) called on an OS thread that does not run the scheduler: the threads and the "
               "mailboxes of a run belong to the OS thread that called runScheduler"},
        Misuse{"AtomicSectionOnAnotherOSThread", onAnotherOSThreadDuringARun([] { atomicBegin(); }),
               "atomicBegin\\(\\) or atomicEnd\\(\\) called on an OS thread that does not run the scheduler: the "
               "threads and the mailboxes of a run belong to the OS thread that called runScheduler"}),
    [](const testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// What stays allowed outside a run: posting to a mailbox that nobody waits
// on, polling it, atomic sections, safe points and yields, which find no
// thread to switch to and go on at once.
TEST(ThreadStates, OutsideARunPostPollSectionsAndYieldsGoOnAtOnce) {
  Mailbox<int> box;
  box.post(1);
  box.post(2);  // would yield in a run, had others been ready
  atomicBegin();
  preemptionPoint();
  atomicEnd();
  EXPECT_FALSE(yieldToOthers());
  EXPECT_EQ(box.poll(), 1);
  EXPECT_EQ(box.poll(), 2);
  EXPECT_EQ(box.poll(), std::nullopt);
}

}  // namespace
}  // namespace quadrel::threads
