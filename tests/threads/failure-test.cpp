#include "threads/failure.hpp"
#include "harness/forked-call.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace quadrel::threads {
namespace {

using quadrel::harness::runInChild;

TEST(FailureDescription, NamesTheKindThenTheMessage) {
  EXPECT_EQ(describeFailure(std::make_exception_ptr(Fail("undefined export"))), "Fail: undefined export");
  EXPECT_EQ(describeFailure(std::make_exception_ptr(std::runtime_error("bad\nthing"))),
            "std::runtime_error: bad thing");
  EXPECT_EQ(describeFailure(std::make_exception_ptr(42)), "int");
}

TEST(ProcessEnd, NormalEndWritesBufferedOutputAndExitsZero) {
  auto child = runInChild([] {
    std::fputs("still buffered", stdout);
    runScheduler([] { spawn([] { std::fputs(" and more", stdout); }); });
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited);
  EXPECT_EQ(child.ended.code, 0);
  EXPECT_EQ(child.out, "still buffered and more");
  EXPECT_EQ(child.err, "");
}

TEST(ProcessEnd, FailureInAThreadIsSilentAndTheExitStaysZero) {
  auto child = runInChild([] {
    runScheduler([] { throw Fail("inside a thread"); });
    exitNormally();
  });
  EXPECT_EQ(child.ended.code, 0);
  EXPECT_EQ(child.err, "");
}

TEST(ProcessEnd, FailureOnTheInitialThreadIsReportedWithStatusOne) {
  auto child = runInChild([] {
    std::fputs("buffered", stdout);
    failAtTopLevel(describeFailure(std::make_exception_ptr(Fail("no window"))));
  });
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, "unhandled exception: Fail: no window\n");
  EXPECT_EQ(child.out, "buffered") << "the at-exit actions run";
}

// Reported from inside a thread: the line comes at once, the threads run on,
// and the normal end exits with status 1, its at-exit actions done.
TEST(ProcessEnd, FailureReportedForTheExitGivesItsLineAtOnceAndStatusOneAtTheEnd) {
  auto child = runInChild([] {
    runScheduler([] {
      spawn([] {
        failAtExit("Fail: cannot write to standard output: Input/output error");
        writeToStandardError("then the threads go on\n");
      });
      spawn([] { std::fputs("buffered at the end", stdout); });
    });
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited);
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err,
            "unhandled exception: Fail: cannot write to standard output: Input/output error\n"
            "then the threads go on\n");
  EXPECT_EQ(child.out, "buffered at the end");
}

TEST(ProcessEnd, ReturnToAnEndedThreadExitsOneAndSkipsTheAtExitActions) {
  auto child = runInChild([] {
    std::fputs("never written", stdout);
    threadDidNotExitProperly();
  });
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, "Thread didn't exit properly.\n");
  EXPECT_EQ(child.out, "");
}

TEST(ProcessEnd, TimerIsDisarmedBeforeTheExitSequence) {
  auto child = runInChild([] {
    runScheduler([] {});
    // A stray time-slice signal would kill the child with SIGALRM here.
    ::usleep(100000);
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited);
  EXPECT_EQ(child.ended.code, 0);
}

TEST(StandardStreams, ClosedDescriptorsAreHeldAndWritesToThemFail) {
  auto child = runInChild([] {
    ::close(STDOUT_FILENO);
    const bool knownBefore = closedAtStart(STDOUT_FILENO);
    prepareStandardStreams();
    int next = ::open("/dev/null", O_RDONLY);
    bool fdHeld = ::fcntl(STDOUT_FILENO, F_GETFD) != -1 && next > STDERR_FILENO;
    bool writeFails = ::write(STDOUT_FILENO, "x", 1) < 0;
    // Only the descriptor that was closed counts as closed at start.
    bool known = !knownBefore && closedAtStart(STDOUT_FILENO) && !closedAtStart(STDIN_FILENO) &&
                 !closedAtStart(STDERR_FILENO) && !closedAtStart(next);
    ::_exit(fdHeld && writeFails && known ? 0 : 3);
  });
  EXPECT_EQ(child.ended.code, 0);
}

TEST(StandardStreams, WriteToAPipeWithoutReaderFailsInsteadOfKillingTheProcess) {
  auto child = runInChild([] {
    prepareStandardStreams();
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(4);
    ::close(fds[0]);
    bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
    ::_exit(failed ? 0 : 3);
  });
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_EQ(child.ended.code, 0);
}

}  // namespace
}  // namespace quadrel::threads
