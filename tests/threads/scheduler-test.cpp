#include "threads/scheduler.hpp"
#include "harness/forked-call.hpp"
#include "tests/threads/test-seam.hpp"
#include "threads/callback-worker.hpp"
#include "threads/failure.hpp"
#include "threads/mailbox.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::threads {
namespace {

using Log = std::vector<std::string>;
using detail::TestSeam;

TEST(Scheduler, RunsThreadsInSpawnOrderAfterTheSpawnerEnds) {
  Log log;
  runScheduler([&] {
    // spawn only queues a thread, so the body finishes before the first of them starts.
    for (const char* name : {"a", "b", "c"}) spawn([&log, name] { log.push_back(name); });
    log.push_back("first ends");
  });
  EXPECT_EQ(log, (Log{"first ends", "a", "b", "c"}));
}

TEST(Scheduler, TimerPreemptsABusyThreadSoAnotherReadyThreadRuns) {
  std::atomic<bool> otherRan{false};
  bool busyGaveUp = false;
  runScheduler([&] {
    spawn([&] {
      // Bounds the loop: if the timer never preempted, the flag could not change and the test
      // would hang instead of failing.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!otherRan && std::chrono::steady_clock::now() < deadline) preemptionPoint();
      busyGaveUp = !otherRan;
    });
    spawn([&] { otherRan = true; });
  });
  EXPECT_TRUE(otherRan);
  EXPECT_FALSE(busyGaveUp) << "the busy thread was never preempted";
}

// A caller may come with SIGALRM blocked (a parent can leave it so in the
// mask that a program inherits): the time slices expire all the same, and
// the caller has it blocked again once the run is over.
TEST(Scheduler, TimeSlicesExpireWhenTheCallerHasTheAlarmBlockedAndItsMaskComesBack) {
  auto child = harness::runInChild([] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    bool otherRan = false;
    bool busyGaveUp = false;
    bool unblockedInTheRun = false;
    runScheduler([&] {
      spawn([&] {
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        unblockedInTheRun = sigismember(&now, SIGALRM) == 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!otherRan && std::chrono::steady_clock::now() < deadline) preemptionPoint();
        busyGaveUp = !otherRan;
      });
      spawn([&] { otherRan = true; });
    });
    sigset_t after;
    sigprocmask(SIG_BLOCK, nullptr, &after);
    std::string verdict;
    if (!unblockedInTheRun) verdict += "SIGALRM blocked in the run; ";
    if (busyGaveUp) verdict += "the busy thread was never preempted; ";
    if (sigismember(&after, SIGALRM) != 1) verdict += "SIGALRM not blocked again after the run";
    writeToStandardError(verdict);
  });
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_EQ(child.err, "");
}

TEST(Scheduler, PendingPreemptionWaitsForTheAtomicEndThatReachesDepthZero) {
  Log log;
  runScheduler([&] {
    spawn([&] {
      atomicBegin();
      atomicBegin();
      // Marked at depth 2, so neither the safe point nor the first atomicEnd, which leaves depth
      // 1, may switch; the second reaches 0 and lets the other thread run before it returns.
      TestSeam::requestPreemption();
      preemptionPoint();
      log.push_back("inner section still held");
      atomicEnd();
      log.push_back("outer section still held");
      atomicEnd();
      log.push_back("after the section");
    });
    spawn([&] { log.push_back("other"); });
  });
  EXPECT_EQ(log, (Log{"inner section still held", "outer section still held", "other", "after the section"}));
}

TEST(Scheduler, PreemptionWithNoOtherThreadReadyLetsTheSameThreadGoOn) {
  Log log;
  runScheduler([&] {
    TestSeam::requestPreemption();
    preemptionPoint();
    log.push_back("went on");
    // The request counts as carried out although nothing switched; a mark left behind would act
    // again at the next safe point.
    EXPECT_FALSE(TestSeam::preemptionPending());
  });
  EXPECT_EQ(log, (Log{"went on"}));
}

// A failure ends its thread alone and is reported as it happens: one line
// on standard error. (How it fails the process's exit: failure-test.cpp.)
TEST(Scheduler, AFailingThreadEndsAloneWithItsLineWhileTheOthersGoOn) {
  Log log;
  testing::internal::CaptureStderr();
  runScheduler([&] {
    spawn([&] {
      log.push_back("failing starts");
      throw Fail("boom");
    });
    spawn([&] { log.push_back("other runs"); });
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled exception: Fail: boom\n");
  EXPECT_EQ(log, (Log{"failing starts", "other runs"}));
  EXPECT_EQ(TestSeam::failuresOfTheRun(), (Log{"Fail: boom"}));
}

TEST(Scheduler, AtomicEndAtDepthZeroEndsOnlyTheCaller) {
  Log log;
  testing::internal::CaptureStderr();
  runScheduler([&] {
    spawn([&] {
      atomicEnd();
      log.push_back("unreachable");
    });
    spawn([&] { log.push_back("other runs"); });
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled exception: Fail: atomicEnd without atomicBegin\n");
  EXPECT_EQ(log, (Log{"other runs"}));
  EXPECT_EQ(TestSeam::failuresOfTheRun(), (Log{"Fail: atomicEnd without atomicBegin"}));
}

// The failures that the tests read are those of one run, in the order they
// came: each run starts with none, so a failure of an earlier run (or of an
// earlier test in the same process) never passes for one of this run, nor
// hides that this run had none.
TEST(Scheduler, TheFailuresReadByTheTestsAreThoseOfTheLatestRunAlone) {
  const auto failingRun = [](std::vector<const char*> messages) {
    testing::internal::CaptureStderr();
    runScheduler([&] {
      for (const char* message : messages) spawn([message] { throw Fail(message); });
      spawn([] {});
    });
    testing::internal::GetCapturedStderr();
    return TestSeam::failuresOfTheRun();
  };
  EXPECT_EQ(failingRun({"first", "second"}), (Log{"Fail: first", "Fail: second"}));
  EXPECT_EQ(failingRun({}), Log{}) << "the earlier run's failures are still there";
  EXPECT_EQ(TestSeam::lastThreadFailure(), "");
  EXPECT_EQ(failingRun({"third"}), (Log{"Fail: third"}));
  EXPECT_EQ(TestSeam::lastThreadFailure(), "Fail: third");
}

// A yield runs every thread ahead in the queue first and says whether it
// switched; with nobody else ready it goes on at once, without a switch.
TEST(Scheduler, YieldToOthersGoesBehindTheReadyThreadsAndSaysWhetherItSwitched) {
  Log log;
  runScheduler([&] {
    spawn([&] {
      log.push_back("a");
      log.push_back(yieldToOthers() ? "a switched" : "a alone");
    });
    spawn([&] {
      log.push_back("b");
      log.push_back(yieldToOthers() ? "b switched" : "b alone");
      // a and c have ended by now, so the queue is empty and this yield returns false.
      log.push_back(yieldToOthers() ? "b switched" : "b alone");
    });
    spawn([&] { log.push_back("c"); });
  });
  EXPECT_EQ(log, (Log{"a", "b", "c", "a switched", "b switched", "b alone"}));
}

TEST(Scheduler, YieldToOthersIsASafePoint) {
  Log log;
  runScheduler([&] {
    spawn([&] {
      atomicBegin();
      TestSeam::requestPreemption();
      // Leaves the section without acting on the mark, which atomicEnd would do here.
      atomicEndDeferred();
      log.push_back("preemption deferred");
      EXPECT_TRUE(TestSeam::preemptionPending());
      EXPECT_FALSE(yieldToOthers());  // carries out the preemption: nobody else is ready
      EXPECT_FALSE(TestSeam::preemptionPending());
      log.push_back("went on");
    });
  });
  EXPECT_EQ(log, (Log{"preemption deferred", "went on"}));
}

// Counts the signals that reach the test's own handler once the run has put it back.
int alarmsSeen = 0;
void countAlarm(int) { ++alarmsSeen; }

TEST(Scheduler, StopsWithAReceiverWaitingDisarmsTheTimerAndRestoresTheSignal) {
  struct sigaction mine {};
  mine.sa_handler = countAlarm;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &mine, &before), 0);

  Mailbox<int> nobodyPosts;
  bool armedWhileRunning = false;
  bool receiverWoke = false;
  runScheduler([&] {
    itimerval now{};
    ::getitimer(ITIMER_REAL, &now);
    // The interval stays fixed while it_value counts down, so the interval is what can be
    // compared.
    armedWhileRunning = now.it_interval.tv_sec == 0 && now.it_interval.tv_usec == timeSliceMicroseconds;
    spawn([&] {
      // Waits for good, yet the run has to stop: a waiting thread does not keep it on.
      nobodyPosts.receive();
      receiverWoke = true;
    });
  });
  EXPECT_TRUE(armedWhileRunning);
  EXPECT_FALSE(receiverWoke);

  itimerval after{};
  ::getitimer(ITIMER_REAL, &after);
  EXPECT_EQ(after.it_value.tv_sec, 0);
  EXPECT_EQ(after.it_value.tv_usec, 0);
  EXPECT_EQ(after.it_interval.tv_sec, 0);
  EXPECT_EQ(after.it_interval.tv_usec, 0);

  struct sigaction restored {};
  ::sigaction(SIGALRM, nullptr, &restored);
  EXPECT_EQ(restored.sa_handler, &countAlarm);

  alarmsSeen = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  EXPECT_EQ(alarmsSeen, 0);
  ::sigaction(SIGALRM, &before, nullptr);
}

// The time-slice signal restarts a blocking call that it interrupts: a
// read that waits through several slices gets its data instead of EINTR.
TEST(Scheduler, ABlockingReadOutlastsTheTimeSliceSignals) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Forked before the run, so the writer has no time-slice timer of its own, and a separate
  // process, because the read blocks the OS thread that runs the scheduler.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::usleep(5 * timeSliceMicroseconds);
    ::_exit(::write(fds[1], "x", 1) == 1 ? 0 : 1);
  }
  ::close(fds[1]);
  ssize_t got = -1;
  int error = 0;
  char byte = 0;
  auto waited = std::chrono::steady_clock::duration{};
  runScheduler([&] {
    const auto start = std::chrono::steady_clock::now();
    got = ::read(fds[0], &byte, 1);
    error = errno;
    waited = std::chrono::steady_clock::now() - start;
  });
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::close(fds[0]);
  EXPECT_EQ(got, 1) << std::strerror(error);
  EXPECT_EQ(byte, 'x');
  // The writer sleeps five slices from the fork on, while the wait is measured from the start of
  // the read; asking for three leaves room for a late start.
  EXPECT_GE(waited, std::chrono::microseconds(3 * timeSliceMicroseconds)) << "the read did not span several slices";
}

TEST(Scheduler, CanRunAgainAfterItStopped) {
  for (int run = 0; run < 3; ++run) {
    // Counter and mailbox are new in each round, so 1 shows that this run itself woke its
    // receiver.
    int ran = 0;
    Mailbox<int> box;
    runScheduler([&] {
      spawn([&] { ran += box.receive(); });
      spawn([&] { box.post(1); });
    });
    EXPECT_EQ(ran, 1) << "run " << run;
  }
}

// A thread that cannot be made (no address space is left for its stack) is
// its maker's failure alone: std::bad_alloc reaches the caller, no thread
// is made, and the runtime is as it was, so that the caller goes on and a
// later run starts as any other.
TEST(Scheduler, AThreadThatCannotBeMadeIsTheMakersFailureAlone) {
  constexpr std::size_t beyondTheAddressSpace = std::size_t{1} << 62;
  Log log;
  EXPECT_THROW(runScheduler([&] { log.push_back("first thread"); }, beyondTheAddressSpace), std::bad_alloc);
  runScheduler([&] {
    bool refused = false;
    try {
      spawn([&] { log.push_back("never made"); }, beyondTheAddressSpace);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    log.push_back(refused ? "spawn refused" : "spawn made it");
    spawn([&] { log.push_back("made"); });
  });
  EXPECT_EQ(log, (Log{"spawn refused", "made"}));
}

// The calls that need a run are refused outside one in every build, the
// thread-state checks on or off (thread-state-test.cpp has the whole lines).
TEST(SchedulerDeathTest, CallsThatNeedARunStopTheProcessOutsideOneInEveryBuild) {
  // Static, so that the lambdas need no capture and convert to plain function pointers.
  static Mailbox<int> box;
  const struct {
    const char* name;
    void (*call)();
    const char* line;
  } cases[] = {
      {"spawn", [] { spawn([] {}); }, "^spawn\\(\\) called outside runScheduler: "},
      {"receive", [] { box.receive(); }, "^Mailbox::receive\\(\\) called outside runScheduler: "},
      {"callback job",
       [] {
         auto job = [] {};
         runOnCallbackWorker(job);
       },
       "^runOnCallbackWorker\\(\\) called outside runScheduler: "},
      {"nested run", [] { runScheduler([] { runScheduler([] {}); }); },
       "^runScheduler\\(\\) called while a run is on: "},
  };
  // Each call runs in a child process, which the abort ends. The patterns start at the first
  // character of standard error and stop after the colon.
  for (const auto& c : cases) EXPECT_EXIT(c.call(), testing::KilledBySignal(SIGABRT), c.line) << c.name;
}

}  // namespace
}  // namespace quadrel::threads
