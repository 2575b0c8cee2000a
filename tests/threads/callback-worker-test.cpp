#include "threads/callback-worker.hpp"
#include "threads/failure.hpp"
#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"
#include "threads/test-seam.hpp"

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
  EXPECT_EQ(TestSeam::lastThreadFailure().find("job broke"), std::string::npos) << "the failure ended a thread";
}

TEST(CallbackWorker, PreemptionPendingAtTheReturnWaitsForTheCallersNextSafePoint) {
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

}  // namespace
}  // namespace quadrel::threads
