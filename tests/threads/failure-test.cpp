#include "threads/failure.hpp"
#include "harness/forked-call.hpp"
#include "threads/mailbox.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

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

// A failure that ends a thread, while another waits on a mailbox and a
// third posts to it later: its line comes at once, the other two go on as
// before, and the normal end exits with status 1, its at-exit actions done.
struct EndingFailure {
  const char* name;
  void (*fail)();
  const char* line;
};

void PrintTo(const EndingFailure& c, std::ostream* os) { *os << c.name; }

class FailureEndingAThread : public testing::TestWithParam<EndingFailure> {};

TEST_P(FailureEndingAThread, GivesItsLineAtOnceLetsTheOthersGoOnAndExitsOne) {
  const EndingFailure& c = GetParam();
  auto child = runInChild([&c] {
    static Mailbox<int> box;
    runScheduler([&c] {
      spawn([] {
        const int got = box.receive();
        writeToStandardError("waiter got " + std::to_string(got) + "\n");
        std::fputs("buffered at the end", stdout);
      });
      spawn([&c] {
        c.fail();
        writeToStandardError("the failing thread went on\n");
      });
      spawn([] {
        for (int i = 0; i < 3; ++i) yieldToOthers();
        writeToStandardError("poster posts\n");
        box.post(42);
      });
    });
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, std::string("unhandled exception: ") + c.line + "\nposter posts\nwaiter got 42\n");
  EXPECT_EQ(child.out, "buffered at the end");
}

INSTANTIATE_TEST_SUITE_P(
    ProcessEnd, FailureEndingAThread,
    testing::Values(EndingFailure{"Fail", [] { throw Fail("the marker array is too long"); },
                                  "Fail: the marker array is too long"},
                    EndingFailure{"RuntimeError", [] { throw std::runtime_error("something broke"); },
                                  "std::runtime_error: something broke"},
                    EndingFailure{"OutOfMemory", [] { throw std::bad_alloc(); }, "std::bad_alloc: std::bad_alloc"},
                    EndingFailure{"UnbalancedAtomicEnd", [] { atomicEnd(); }, "Fail: atomicEnd without atomicBegin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure that ends a thread has its line, and the run fails once.
TEST(ProcessEnd, EachFailingThreadHasItsOwnLine) {
  auto child = runInChild([] {
    runScheduler([] {
      spawn([] { throw Fail("first"); });
      spawn([] { throw Fail("second"); });
    });
    exitNormally();
  });
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, "unhandled exception: Fail: first\nunhandled exception: Fail: second\n");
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
        reportAndFailAtExit("Fail: cannot write to standard output: Input/output error");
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

TEST(StandardStreams, WritePastTheFileSizeLimitFailsInsteadOfKillingTheProcess) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto child = runInChild([file] {
    prepareStandardStreams();
    const rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    const int fd = ::fileno(file);
    // The first write is cut at the limit; the next one meets it.
    const bool cut = ::write(fd, "line\n", 5) == 4;
    const bool failed = ::write(fd, "\n", 1) < 0 && errno == EFBIG;
    ::_exit(cut && failed ? 0 : 3);
  });
  std::fclose(file);
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_EQ(child.ended.code, 0);
}

}  // namespace
}  // namespace quadrel::threads
