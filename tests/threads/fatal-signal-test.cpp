// A crash gets one line: each fatal signal, raised by a real fault where
// there is one, in a child that reports fatal signals, also where its
// parent left the signals blocked. The child must end as the signal ends
// it, with the line once on standard error; a handler that was there
// before (AddressSanitizer's, in the sanitizer build) gets the signal
// after the line and ends the child in its own way. Standard error that
// takes nothing holds the line up for a while, not for ever. Each child
// has a deadline, so that a handler that never returns fails its case at
// once.

#include "harness/forked-call.hpp"
#include "harness/full-pipe.hpp"
#include "threads/failure.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

namespace quadrel::threads {
namespace {

using quadrel::harness::ChildOptions;
using quadrel::harness::ExitStatus;
using quadrel::harness::milliseconds;
using quadrel::harness::runInChild;

// Far more than a crash takes, the sanitizer's report included, and far
// less than the test runner's own limit.
constexpr milliseconds crashDeadline{10000};

// The five signals, as a parent may leave them blocked in the mask that
// its child inherits.
void blockTheFatalSignals() {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaddset(&fatal, signal);
  ::sigprocmask(SIG_BLOCK, &fatal, nullptr);
}

void writeToAPageWithNoAccess() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) ::_exit(4);
  *static_cast<volatile char*>(page) = 1;
}

// Each level keeps a buffer on the stack and uses it after the call, so
// that the recursion is neither a loop nor a tail call. It never reaches
// its end, which the compiler cannot see.
volatile int deepest = -1;

int recurse(int depth) {
  if (depth == deepest) return 0;
  volatile char buffer[512];
  buffer[0] = static_cast<char>(depth);
  return recurse(depth + 1) + buffer[0];
}

void overflowALightweightThreadsStack() {
  runScheduler([] { spawn([] { std::printf("%d\n", recurse(0)); }, smallStack); });
}

// Past the end of a file that is mapped: the mapping is there, the file's
// page is not.
void readPastTheEndOfAMappedFile() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) ::_exit(4);
  void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, ::fileno(file), 0);
  if (mapped == MAP_FAILED) ::_exit(4);
  std::printf("%d\n", *static_cast<volatile char*>(mapped));
}

void runAnIllegalInstruction() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("ud2");
#else
  std::raise(SIGILL);
#endif
}

// Integer division by zero faults on the processor; the undefined
// behaviour sanitizer would report it first.
__attribute__((no_sanitize("undefined"))) void divideByZero() {
  volatile int dividend = 7;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

void sendSegmentationFault() { ::kill(::getpid(), SIGSEGV); }

struct Crash {
  const char* name;
  int signal;
  void (*crash)();
  const char* line;
};

void PrintTo(const Crash& c, std::ostream* os) { *os << c.name; }

// Whether the signal has a handler in this process before reportFatalSignals:
// the sanitizer's, in the sanitizer build (the child inherits it).
bool handledAlready(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) != 0 ? now.sa_sigaction != nullptr
                                          : now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

// A crash, and whether the parent left the fatal signals blocked.
class FatalSignal : public testing::TestWithParam<std::tuple<Crash, bool>> {};

TEST_P(FatalSignal, GivesOneLineAndEndsTheProcessAsTheSignalDoes) {
  const Crash& c = std::get<0>(GetParam());
  const bool blocked = std::get<1>(GetParam());
  const bool handlerBefore = handledAlready(c.signal);
  auto child = runInChild(
      [&c, blocked] {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (blocked) blockTheFatalSignals();
        reportFatalSignals();
        c.crash();
        ::_exit(3);
      },
      ChildOptions{.deadline = crashDeadline});
  ASSERT_FALSE(child.killedAtDeadline) << "still running after " << crashDeadline.count() << " ms: " << child.err;
  const std::string line = c.line;
  const std::string prefix = "unhandled exception: ";
  std::size_t lines = 0;
  for (std::size_t at = child.err.find(prefix); at != std::string::npos; at = child.err.find(prefix, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << child.err;
  if (!handlerBefore) {
    EXPECT_EQ(child.ended, (ExitStatus{false, -1, c.signal})) << child.ended;
    EXPECT_EQ(child.err, line);
  } else {
    EXPECT_NE(child.ended, ExitStatus::exitedWith(0)) << child.ended;
    EXPECT_NE(child.ended, ExitStatus::exitedWith(3)) << child.ended;
    EXPECT_EQ(child.err.substr(0, line.size()), line) << child.err;
    EXPECT_NE(child.err.find("AddressSanitizer", line.size()), std::string::npos) << child.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ProcessEnd, FatalSignal,
    testing::Combine(testing::Values(Crash{"SegmentationFault", SIGSEGV, writeToAPageWithNoAccess,
                                           "unhandled exception: SIGSEGV: the program crashed (segmentation fault)\n"},
                                     Crash{"StackOverflowOnALightweightThread", SIGSEGV,
                                           overflowALightweightThreadsStack,
                                           "unhandled exception: SIGSEGV: the program crashed (segmentation fault)\n"},
                                     Crash{"SegmentationFaultSent", SIGSEGV, sendSegmentationFault,
                                           "unhandled exception: SIGSEGV: the program crashed (segmentation fault)\n"},
                                     Crash{"BusError", SIGBUS, readPastTheEndOfAMappedFile,
                                           "unhandled exception: SIGBUS: the program crashed (bus error)\n"},
                                     Crash{"IllegalInstruction", SIGILL, runAnIllegalInstruction,
                                           "unhandled exception: SIGILL: the program crashed (illegal instruction)\n"},
                                     Crash{"ArithmeticError", SIGFPE, divideByZero,
                                           "unhandled exception: SIGFPE: the program crashed (arithmetic error)\n"},
                                     Crash{"Abort", SIGABRT, std::abort,
                                           "unhandled exception: SIGABRT: the program crashed (aborted)\n"}),
                     testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "BlockedByTheParent" : "");
    });

// Standard error a pipe that is full: the crash line waits for room, for
// about a second, and then the signal takes its course. The crash is an
// illegal instruction, whose signal the sanitizer build's handler leaves
// alone (its own report would wait for the pipe for ever).
class CrashWithStandardErrorFull : public testing::Test {
 protected:
  void SetUp() override {
    if (handledAlready(SIGILL)) GTEST_SKIP() << "SIGILL has a handler of its own in this build";
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    // The child gets it blocking, as a pipe is by default.
    filled_ = harness::fillPipe(pipe_[1]);
  }
  void TearDown() override {
    for (const int fd : pipe_)
      if (fd >= 0) ::close(fd);
  }

  // Crashes a child whose standard error is the full pipe.
  harness::ChildResult crash() {
    auto child = runInChild(
        [] {
          const rlimit noCore{0, 0};
          ::setrlimit(RLIMIT_CORE, &noCore);
          reportFatalSignals();
          runAnIllegalInstruction();
          ::_exit(3);
        },
        ChildOptions{.deadline = crashDeadline, .standardError = pipe_[1]});
    ::close(pipe_[1]);
    pipe_[1] = -1;
    return child;
  }

  // Everything in the pipe, once its writers are gone.
  std::string readAll() {
    std::string text;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(pipe_[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  int pipe_[2] = {-1, -1};
  std::size_t filled_ = 0;
};

constexpr const char* illegalInstructionLine =
    "unhandled exception: SIGILL: the program crashed (illegal instruction)\n";

TEST_F(CrashWithStandardErrorFull, NobodyReadingItTheSignalTakesItsCourse) {
  const auto child = crash();
  ASSERT_FALSE(child.killedAtDeadline) << "still running after " << crashDeadline.count() << " ms";
  EXPECT_EQ(child.ended, (ExitStatus{false, -1, SIGILL})) << child.ended;
  EXPECT_EQ(readAll(), std::string(filled_, '.')) << "standard error took more than it could";
  std::cout << "crash with standard error full (" << filled_ << " bytes) and unread: " << child.ended << " after "
            << child.lasted.count() << " ms\n";
}

TEST_F(CrashWithStandardErrorFull, ReadWithinTheWaitTheLineComesWhole) {
  constexpr milliseconds readerAway{300};
  std::string text;
  std::thread reader([this, &text, readerAway] {
    std::this_thread::sleep_for(readerAway);
    text = readAll();
  });
  const auto child = crash();
  reader.join();
  ASSERT_FALSE(child.killedAtDeadline) << "still running after " << crashDeadline.count() << " ms";
  EXPECT_EQ(child.ended, (ExitStatus{false, -1, SIGILL})) << child.ended;
  ASSERT_GE(text.size(), filled_);
  EXPECT_EQ(text.substr(0, filled_), std::string(filled_, '.'));
  EXPECT_EQ(text.substr(filled_), illegalInstructionLine);
  std::cout << "crash with standard error full, read after " << readerAway.count() << " ms: " << child.ended
            << " after " << child.lasted.count() << " ms, the line "
            << (text.substr(filled_) == illegalInstructionLine ? "whole" : "missing") << "\n";
}

}  // namespace
}  // namespace quadrel::threads
