#include "threads/failure.hpp"
#include "harness/forked-call.hpp"
#include "threads/mailbox.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace quadrel::threads {
namespace {

using quadrel::harness::runInChild;

TEST(FailureDescription, NamesTheKindThenTheMessage) {
  EXPECT_EQ(describeFailure(std::make_exception_ptr(Fail("undefined export"))), "Fail: undefined export");
  // A newline in the message becomes a space, so that a description stays on one line.
  EXPECT_EQ(describeFailure(std::make_exception_ptr(std::runtime_error("bad\nthing"))),
            "std::runtime_error: bad thing");
  // An int has no message to give, so the type name stands alone, without a colon.
  EXPECT_EQ(describeFailure(std::make_exception_ptr(42)), "int");
}

// A message from a driver or the X server may carry any byte. Line breaks
// and tabs become spaces; every other control character (a carriage return
// would let the rest overwrite the line's start in a terminal, an escape
// sequence would steer it) becomes its escape. The rest stays as it is.
TEST(FailureDescription, KeepsTheMessageToOneLineOfPlainText) {
  EXPECT_EQ(describeFailure(std::make_exception_ptr(Fail("0:1(1): error\r\n0:2(5): warning\tunused"))),
            "Fail: 0:1(1): error  0:2(5): warning unused");
  EXPECT_EQ(describeFailure(std::make_exception_ptr(Fail("red \x1b[31mtext\x07\x7f\x01 d\xc3\xa9j\xc3\xa0 vu"))),
            "Fail: red \\x1b[31mtext\\x07\\x7f\\x01 d\xc3\xa9j\xc3\xa0 vu");
}

// The line itself is cleaned too, whoever wrote its description (the X
// error handler hands the server's text straight to failAtTopLevel).
TEST(ProcessEnd, AFailureLineKeepsToOneLineWhateverItsDescriptionHolds) {
  auto child = runInChild([] { failAtTopLevel("Fail: X error BadWindow\r\x1b[2Kforged\nnext"); });
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, "unhandled exception: Fail: X error BadWindow \\x1b[2Kforged next\n");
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

// gtest calls this to print a parameter; without it, the struct would show as raw bytes.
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
        // The failing thread has normally ended by now and the yields go on at once; if a time
        // slice put it behind this one, they let it run first.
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

// bad_alloc describes itself by its own type name here, hence the doubled text. The names become
// part of the test names, so gtest needs them unique and free of spaces and punctuation.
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
    // No exitNormally follows: this call itself ends the child, with the description given to it
    // after the usual prefix.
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

// Standard error that takes nothing (a pipe that nobody reads, a terminal
// held with Ctrl-S). The child fills the pipe that the test reads its
// standard error from, and the test reads it only once the child's
// standard output has ended; a child that hangs ends itself.
void fillStandardError() {
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, '.');
  while (::write(STDERR_FILENO, chunk.data(), chunk.size()) > 0) {
  }
  while (::write(STDERR_FILENO, ".", 1) > 0) {
  }
  ::fcntl(STDERR_FILENO, F_SETFL, flags);
}

void endStandardOutput() {
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

void writeOut(std::string_view text) {
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
}

void exitAfter(std::chrono::seconds limit, int status) {
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread([limit, status] {
    std::this_thread::sleep_for(limit);
    ::_exit(status);
  }).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct StalledEnd {
  const char* name;
  bool failsAtTopLevel;  // after the reported failure, while its line waits
  const char* lines;     // on standard error, after the filling
};

void PrintTo(const StalledEnd& c, std::ostream* os) { *os << c.name; }

class StalledStandardError : public testing::TestWithParam<StalledEnd> {};

// A failure reported for the exit while standard error takes nothing: the
// reporting thread and the others go on while its line waits; the line goes
// out, whole and before any later one, once standard error takes it again:
// at the normal end, which waits for it, or ahead of a failure that ends the
// process at once.
TEST_P(StalledStandardError, AReportedFailureHoldsNobodyUpAndItsLineComesOutFirst) {
  constexpr int hung = 3;
  const StalledEnd& c = GetParam();
  auto child = runInChild([&c] {
    exitAfter(std::chrono::seconds(10), hung);
    fillStandardError();
    runScheduler([&c] {
      spawn([] {
        reportAndFailAtExit("Fail: cannot write to standard output: No space left on device");
        writeOut("the reporting thread goes on\n");
      });
      spawn([&c] {
        writeOut("another thread runs\n");
        endStandardOutput();  // the test reads standard error from here on
        if (c.failsAtTopLevel) failAtTopLevel("Fail: the display connection was lost");
      });
    });
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_NE(child.ended.code, hung) << "the child hung";
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.out, "the reporting thread goes on\nanother thread runs\n");
  const std::size_t filled = child.err.find_first_not_of('.');
  ASSERT_NE(filled, std::string::npos) << "no line on standard error";
  EXPECT_GE(filled, 4096u) << "standard error was never full";
  EXPECT_EQ(child.err.substr(filled), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessEnd, StalledStandardError,
    testing::Values(StalledEnd{"NormalEnd", false,
                               "unhandled exception: Fail: cannot write to standard output: No space left on device\n"},
                    StalledEnd{"FailureAtTopLevelAfterIt", true,
                               "unhandled exception: Fail: cannot write to standard output: No space left on device\n"
                               "unhandled exception: Fail: the display connection was lost\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessEnd, ReturnToAnEndedThreadExitsOneAndSkipsTheAtExitActions) {
  auto child = runInChild([] {
    // Stays in the stdio buffer, which this exit discards; a flush would put it into child.out.
    std::fputs("never written", stdout);
    threadDidNotExitProperly();
  });
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, "Thread didn't exit properly.\n");
  EXPECT_EQ(child.out, "");
}

TEST(ProcessEnd, TimerIsDisarmedBeforeTheExitSequence) {
  auto child = runInChild([] {
    // Starting and stopping is what counts here: the run arms the interval timer and has to disarm
    // it as it stops.
    runScheduler([] {});
    // A stray time-slice signal would kill the child with SIGALRM here.
    ::usleep(100000);
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited);
  EXPECT_EQ(child.ended.code, 0);
}

// An expiry that the timer raised just before the disarm and that is still
// pending then (here: the last thread keeps SIGALRM blocked until one is)
// must not outlive the run: once the default disposition is back, it would
// end the process with SIGALRM as soon as it could be delivered. After the
// run the caller has SIGALRM blocked or not as before it, and nothing of
// the time slice pending.
class PendingExpiry : public ::testing::TestWithParam<bool> {};

TEST_P(PendingExpiry, AtTheDisarmDoesNotOutliveTheRun) {
  const bool callerBlocksIt = GetParam();
  auto child = runInChild(
      [callerBlocksIt] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        if (callerBlocksIt) ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        bool madePending = false;
        runScheduler([&] {
          ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          sigset_t pending;
          do {
            sigpending(&pending);
            madePending = sigismember(&pending, SIGALRM) == 1;
          } while (!madePending && std::chrono::steady_clock::now() < deadline);
        });
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        const bool maskBack = (sigismember(&mask, SIGALRM) == 1) == callerBlocksIt;
        sigset_t pending;
        sigpending(&pending);
        const bool stillPending = sigismember(&pending, SIGALRM) == 1;
        // Where it is still pending it is delivered here, at the latest.
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        ::usleep(100000);
        if (!madePending) ::_exit(4);
        if (!maskBack) ::_exit(5);
        if (stillPending) ::_exit(6);
        exitNormally();
      },
      harness::ChildOptions{.deadline = std::chrono::seconds(20)});
  EXPECT_NE(child.ended.code, 4) << "no expiry was made pending";
  EXPECT_NE(child.ended.code, 5) << "the caller's SIGALRM mask did not come back";
  EXPECT_NE(child.ended.code, 6) << "an expiry was still pending after the run";
  EXPECT_EQ(child.ended, harness::ExitStatus::exitedWith(0)) << child.ended;
}

INSTANTIATE_TEST_SUITE_P(ProcessEnd, PendingExpiry, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CallerBlocksIt" : "CallerLeavesItUnblocked"; });

TEST(StandardStreams, ClosedDescriptorsAreHeldAndWritesToThemFail) {
  auto child = runInChild([] {
    ::close(STDOUT_FILENO);
    // Asked before the preparation, which makes the record: the answer must still be no.
    const bool knownBefore = closedAtStart(STDOUT_FILENO);
    prepareStandardStreams();
    // open takes the lowest free number, so a result above 2 shows that descriptor 1 is occupied.
    // Otherwise this file would become standard output.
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
    // Has to come before the write: by default SIGPIPE would end the child before write could
    // return EPIPE.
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
  // Made in the parent, where ASSERT_NE can report a failure; the child inherits the open
  // descriptor.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto child = runInChild([file] {
    prepareStandardStreams();
    const rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    const int fd = ::fileno(file);
    // The first write is cut at the limit; the next one meets it.
    const bool cut = ::write(fd, "line\n", 5) == 4;
    // The file now holds 4 bytes, so not even one more fits. By default this write would raise
    // SIGXFSZ, which is fatal.
    const bool failed = ::write(fd, "\n", 1) < 0 && errno == EFBIG;
    ::_exit(cut && failed ? 0 : 3);
  });
  std::fclose(file);
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_EQ(child.ended.code, 0);
}

}  // namespace
}  // namespace quadrel::threads
