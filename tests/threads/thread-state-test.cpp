// The thread-state checks, built on whatever the build type: every
// transition of an ordinary run passes them, and a wrong one, or a misuse of
// the runtime, stops the process with a line that says what was wrong.

#include "threads/callback-worker.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"
#include "threads/test-seam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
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

Mailbox<int> shared;

TEST(ThreadStatesDeathTest, AMisuseOrAWrongTransitionStopsWithOneLineThatSaysWhat) {
  const std::vector<Misuse> cases{
      {"queued twice", inARun(queueTheRunningThreadTwice),
       "wrong thread transition: thread 1 to ready: it is ready, expected running"},
      {"numbers restart with each run", queueTheRunningThreadTwiceInASecondRun,
       "wrong thread transition: thread 1 to ready: it is ready, expected running"},
      {"resume of a waiting thread", inARun(resumeAWaitingThreadAsIfSuspended),
       "wrong thread transition: thread 2 to running: it is waiting on a mailbox, expected suspended"},
      {"ended thread resumed", inARun(resumeAnEndedThread),
       "wrong thread transition: thread 7 to running: it is ended, expected suspended"},
      {"hand-off to a thread not waiting", inARun(handAnItemToTheRunningThread),
       "wrong thread transition: thread 1 to running: it is running, expected waiting on a mailbox"},
      {"receiver of an ended run resumed", resumeAReceiverOfAnEndedRun,
       "wrong thread transition: thread 2 to running: it is abandoned, expected waiting on a mailbox"},
      {"thread neither waiting nor suspended as the run stops", inARun(leaveAThreadReadyButUnqueued),
       "wrong thread transition: thread 2 to abandoned: it is ready, expected waiting on a mailbox or suspended"},
      {"receive outside a run", [] { shared.receive(); },
       "Mailbox::receive\\(\\) called outside runScheduler: only a lightweight thread of a run can wait for an "
       "item; poll\\(\\) takes one without waiting"},
      {"spawn outside a run", [] { spawn([] {}); },
       "spawn\\(\\) called outside runScheduler: threads are started inside a run, by the body given to "
       "runScheduler or the threads it starts"},
      {"callback job outside a run",
       [] {
         auto job = [] {};
         runOnCallbackWorker(job);
       },
       "runOnCallbackWorker\\(\\) called outside runScheduler: only a lightweight thread of a run can hand a job "
       "to the callback worker"},
      {"run inside a run", inARun([] { runScheduler([] {}); }),
       "runScheduler\\(\\) called while a run is on: runs do not nest and one OS thread runs them; inside a "
       "run, start threads with spawn\\(\\)"},
      {"receive on another OS thread", onAnotherOSThreadDuringARun([] { shared.receive(); }),
       "Mailbox::receive\\(\\) called on an OS thread that does not run the scheduler: only a lightweight thread "
       "of a run can wait for an item; poll\\(\\) takes one without waiting"},
      {"post on another OS thread", onAnotherOSThreadDuringARun([] { shared.post(1); }),
       "Mailbox::post\\(\\) called on an OS thread that does not run the scheduler: the threads and the "
       "mailboxes of a run belong to the OS thread that called runScheduler"},
      {"yield on another OS thread", onAnotherOSThreadDuringARun([] { yieldToOthers(); }),
       "yieldToOthers\\(\\) called on an OS thread that does not run the scheduler: the threads and the "
       "mailboxes of a run belong to the OS thread that called runScheduler"},
      {"atomic section on another OS thread", onAnotherOSThreadDuringARun([] { atomicBegin(); }),
       "atomicBegin\\(\\) or atomicEnd\\(\\) called on an OS thread that does not run the scheduler: the "
       "threads and the mailboxes of a run belong to the OS thread that called runScheduler"},
  };
  for (const Misuse& c : cases)
    EXPECT_EXIT(c.statement(), testing::KilledBySignal(SIGABRT), std::string("^") + c.line + "\n$") << c.name;
}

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
