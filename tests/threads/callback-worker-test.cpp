#include "threads/callback-worker.hpp"
#include "tests/threads/test-seam.hpp"
#include "threads/failure.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quadrel::threads {
namespace {

using Log = std::vector<std::string>;
using detail::TestSeam;

// Runs `job` on the worker and expects it to finish normally.
template <class Job>
void runOnWorker(Job job) {
  const std::exception_ptr failure = runOnCallbackWorker(job);
  EXPECT_FALSE(failure) << describeFailure(failure);
}

// While the job runs, the caller is neither running nor ready: others run in
// a preemption of the job, a yield finds nobody once they are done, and the
// caller goes on only after the job has finished.
TEST(CallbackWorker, CallerStaysSuspendedWhileOthersRunDuringTheJob) {
  Log log;
  Mailbox<int> box;
  std::vector<bool> yields;
  runScheduler([&] {
    spawn([&] { log.push_back("received " + std::to_string(box.receive())); });
    spawn([&] {
      log.push_back("caller calls");
      runOnWorker([&] {
        log.push_back("job starts");
        TestSeam::requestPreemption();
        preemptionPoint();  // lets the bystander run
        log.push_back("job after the preemption");
        box.post(5);  // the receiver waits: switches to it at once
        yields.push_back(yieldToOthers());
        log.push_back("job ends");
      });
      log.push_back("caller goes on");
    });
    spawn([&] { log.push_back("bystander"); });
  });
  EXPECT_EQ(log, (Log{"caller calls", "job starts", "bystander", "job after the preemption", "received 5", "job ends",
                      "caller goes on"}));
  EXPECT_EQ(yields, (std::vector<bool>{false}));
}

// One worker serves every job of a run, whichever thread calls; a new run
// gets a worker of its own and never resumes the one it left behind.
TEST(CallbackWorker, OneWorkerPerRunReusedBetweenJobs) {
  struct Run {
    std::vector<const void*> workers, callers;
  };
  std::vector<Run> runs(2);
  for (Run& run : runs) {
    const auto job = [&run] { run.workers.push_back(TestSeam::currentThread()); };
    runScheduler([&] {
      for (int i = 0; i < 3; ++i) runOnWorker(job);
      spawn([&] {
        run.callers.push_back(TestSeam::currentThread());
        runOnWorker(job);
      });
      run.callers.push_back(TestSeam::currentThread());
    });
  }
  for (const Run& run : runs) {
    ASSERT_EQ(run.workers.size(), 4u);
    for (const void* w : run.workers) EXPECT_EQ(w, run.workers.front());
    for (const void* c : run.callers) EXPECT_NE(c, run.workers.front());
  }
  // The first run's worker is never freed, so a new one cannot share its address.
  EXPECT_NE(runs[0].workers.front(), runs[1].workers.front());
}

// A failing job leaves the worker as a value: the caller gets it and goes
// on, and the worker serves the next job.
TEST(CallbackWorker, FailureIsHandedBackToTheCaller) {
  Log log;
  std::string failure;
  runScheduler([&] {
    auto failing = [&] {
      log.push_back("failing job");
      throw std::runtime_error("job broke");
    };
    failure = describeFailure(runOnCallbackWorker(failing));
    log.push_back("caller goes on");
    runOnWorker([&] { log.push_back("next job"); });
  });
  EXPECT_EQ(failure, "std::runtime_error: job broke");
  EXPECT_EQ(log, (Log{"failing job", "caller goes on", "next job"}));
  EXPECT_EQ(TestSeam::failuresOfTheRun(), std::vector<std::string>{}) << "the failure ended a thread";
}

// A failed job gives the ready threads no turn: its caller resumes at once,
// so nothing runs between the failure and the caller's report of it (which
// may end the process), not even a thread the job had made ready.
TEST(CallbackWorker, AFailedJobHandsBackAtOnceWithNoTurnForTheReadyThreads) {
  Log log;
  Mailbox<int> box;
  runScheduler([&] {
    spawn([&] { log.push_back("received " + std::to_string(box.receive())); });
    spawn([&] {
      auto failing = [&] {
        box.post(7);  // switches to the receiver, which ends
        spawn([&] { log.push_back("spawned by the job"); });
        log.push_back("job fails");
        throw std::runtime_error("handler broke");
      };
      const std::exception_ptr failure = runOnCallbackWorker(failing);
      log.push_back("caller reports " + describeFailure(failure));
    });
  });
  EXPECT_EQ(log,
            (Log{"received 7", "job fails", "caller reports std::runtime_error: handler broke", "spawned by the job"}));
}

// An item that the job handed over is handled by the time the caller has
// passed its first safe point after the next time-slice expiry, also when
// an expiry ended the receiver's turn early: at the end of its receive, or
// while it handles the item. The caller resumes as soon as the job has
// finished, so such an item may still wait then; the expiry that follows
// hands the processor on at the caller's safe point.
enum class ExpiryLands { atTheEndOfTheReceive, whileTheItemIsHandled };

class CallbackWorkerExpiry : public ::testing::TestWithParam<ExpiryLands> {};

TEST_P(CallbackWorkerExpiry, EveryItemHandedOverIsHandledAtTheCallersSafePointAfterTheNextExpiry) {
  const ExpiryLands expiry = GetParam();
  constexpr int jobs = 200;
  Mailbox<int> box;
  int handled = 0;
  std::vector<int> handledOrder;
  std::vector<int> unhandledAfterTheSafePoint;
  runScheduler([&] {
    spawn([&] {
      for (;;) {
        const int item = box.receive();
        if (expiry == ExpiryLands::whileTheItemIsHandled) {
          TestSeam::requestPreemption();
          preemptionPoint();
        }
        handledOrder.push_back(item);
        handled = item + 1;
      }
    });
    spawn([&] {
      for (int i = 0; i < jobs; ++i) {
        runOnWorker([&] {
          if (expiry == ExpiryLands::atTheEndOfTheReceive) TestSeam::requestPreemption();
          box.post(i);
        });
        TestSeam::requestPreemption();  // the next expiry
        preemptionPoint();
        if (handled != i + 1) unhandledAfterTheSafePoint.push_back(i);
      }
    });
  });
  EXPECT_EQ(unhandledAfterTheSafePoint, std::vector<int>{}) << "items still unhandled after the caller's safe point";
  ASSERT_EQ(handledOrder.size(), static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) EXPECT_EQ(handledOrder[i], i);
}

INSTANTIATE_TEST_SUITE_P(CallbackWorker, CallbackWorkerExpiry,
                         ::testing::Values(ExpiryLands::atTheEndOfTheReceive, ExpiryLands::whileTheItemIsHandled),
                         [](const auto& info) {
                           return std::string(info.param == ExpiryLands::atTheEndOfTheReceive
                                                  ? "AtTheEndOfTheReceive"
                                                  : "WhileTheItemIsHandled");
                         });

// The caller resumes as soon as the job has finished: the threads that are
// ready then get no turn first, they run when the caller gives the
// processor up.
TEST(CallbackWorker, TheCallerResumesAsSoonAsTheJobHasFinished) {
  Log log;
  runScheduler([&] {
    spawn([&] {
      for (int k = 0; k < 4; ++k) {
        log.push_back("busy " + std::to_string(k));
        yieldToOthers();
      }
    });
    spawn([&] {
      runOnWorker([&] { log.push_back("job"); });
      log.push_back("caller goes on");
    });
  });
  EXPECT_EQ(log, (Log{"busy 0", "job", "caller goes on", "busy 1", "busy 2", "busy 3"}));
}

// A preemption pending at the job's end stays pending when the caller
// resumes, whether other threads are ready or not, and is carried out at
// the caller's next safe point (still inside the caller's foreign call).
TEST(CallbackWorker, PreemptionPendingAtTheReturnWaitsForTheCallersNextSafePointWithOthersReady) {
  Log log;
  bool pendingOnReturn = false;
  runScheduler([&] {
    spawn([&] {
      runOnWorker([] { TestSeam::requestPreemption(); });
      pendingOnReturn = TestSeam::preemptionPending();
      log.push_back("job returned");
      preemptionPoint();
      log.push_back("after the safe point");
    });
    spawn([&] { log.push_back("other"); });
  });
  EXPECT_TRUE(pendingOnReturn);
  EXPECT_EQ(log, (Log{"job returned", "other", "after the safe point"}));
}

TEST(CallbackWorker, PreemptionPendingWithNobodyReadyWaitsForTheCallersNextSafePoint) {
  Log log;
  bool pendingOnReturn = false;
  runScheduler([&] {
    runOnWorker([] { TestSeam::requestPreemption(); });
    pendingOnReturn = TestSeam::preemptionPending();
    log.push_back("job returned");
    spawn([&] { log.push_back("other"); });  // a safe point
    log.push_back("after the safe point");
  });
  EXPECT_TRUE(pendingOnReturn);
  EXPECT_EQ(log, (Log{"job returned", "other", "after the safe point"}));
}

}  // namespace
}  // namespace quadrel::threads
