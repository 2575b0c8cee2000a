// A crash gets one line: each fatal signal, raised by a real fault where
// there is one, in a child that reports fatal signals. The child must end
// as the signal ends it, with the line once on standard error; a handler
// that was there before (AddressSanitizer's, in the sanitizer build) gets
// the signal after the line and ends the child in its own way.

#include "harness/forked-call.hpp"
#include "threads/failure.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace quadrel::threads {
namespace {

using quadrel::harness::ExitStatus;
using quadrel::harness::runInChild;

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

class FatalSignal : public testing::TestWithParam<Crash> {};

TEST_P(FatalSignal, GivesOneLineAndEndsTheProcessAsTheSignalDoes) {
  const Crash& c = GetParam();
  const bool handlerBefore = handledAlready(c.signal);
  auto child = runInChild([&c] {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    reportFatalSignals();
    c.crash();
    ::_exit(3);
  });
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
    testing::Values(Crash{"SegmentationFault", SIGSEGV, writeToAPageWithNoAccess,
                          "unhandled exception: SIGSEGV: the program crashed (segmentation fault)\n"},
                    Crash{"StackOverflowOnALightweightThread", SIGSEGV, overflowALightweightThreadsStack,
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
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::threads
