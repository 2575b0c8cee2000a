// A crash of the running program, in whatever library: a fatal signal
// while the window is open (sent here, as the fault itself would raise it)
// gives its one line on standard error, and the program ends as the signal
// ends it; also when its parent left the fatal signals blocked. With
// standard error a full pipe that nobody reads, the line waits for about a
// second and the signal then takes its course. In the sanitizer build,
// AddressSanitizer's handler takes the signals that it handles after the
// line, and ends the program with its report.

#include "tests/e2e/quadrel-session.hpp"
#include "tests/reliability/paused-reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <ostream>
#include <string>
#include <tuple>

#ifndef QUADREL_BLOCK_SIGNALS
#error "QUADREL_BLOCK_SIGNALS must name the wrapper that starts the program with signals blocked"
#endif

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

struct Crash {
  const char* name;
  int signal;
  bool sanitizerHandlesIt;  // in the sanitizer build
  const char* line;
};

void PrintTo(const Crash& c, std::ostream* os) { *os << c.name; }

// The wrapper that starts the program with the five fatal signals blocked,
// as a parent may leave them.
std::vector<std::string> withTheFatalSignalsBlocked() {
  std::string numbers;
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    numbers += (numbers.empty() ? "" : ",") + std::to_string(signal);
  return {QUADREL_BLOCK_SIGNALS, numbers};
}

const auto crashes =
    ::testing::Values(Crash{"SegmentationFault", SIGSEGV, true,
                            "unhandled exception: SIGSEGV: the program crashed (segmentation fault)\n"},
                      Crash{"Abort", SIGABRT, false, "unhandled exception: SIGABRT: the program crashed (aborted)\n"});

// A crash, and whether the parent left the fatal signals blocked.
class CrashTest : public ::testing::TestWithParam<std::tuple<Crash, bool>> {};

TEST_P(CrashTest, GivesOneLineAndTheSignalsEnd) {
  const auto& [c, blocked] = GetParam();
  SessionOptions options;
  if (blocked) options.wrapper = withTheFatalSignalsBlocked();
  QuadrelSession session(options);
  session.leaveTheEndToTheTest();  // the signal's, checked here
  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  session.program().signal(c.signal);
  const auto status = session.program().waitForExit(exitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << session.report();
  ASSERT_TRUE(session.program().waitForOutputEnd(exitTimeout));
  const std::string err = session.program().stderrText();
#if defined(__SANITIZE_ADDRESS__)
  if (c.sanitizerHandlesIt) {
    EXPECT_EQ(err.substr(0, std::string(c.line).size()), c.line) << err;
    EXPECT_NE(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_FALSE(status->exited && status->code == 0) << *status;
    return;
  }
#endif
  EXPECT_EQ(*status, (ExitStatus{false, -1, c.signal})) << *status;
  EXPECT_EQ(err, c.line);
}

INSTANTIATE_TEST_SUITE_P(Crash, CrashTest, ::testing::Combine(crashes, ::testing::Bool()), [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "BlockedByTheParent" : "");
});

// Standard error a full pipe that nobody reads: the crash line cannot go
// out, and the program ends through the signal all the same, about a
// second after it.
class CrashWithStandardErrorFullTest : public ::testing::TestWithParam<Crash> {};

TEST_P(CrashWithStandardErrorFullTest, EndsThroughTheSignalWithoutTheLine) {
  const Crash& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Its report would wait for the pipe for ever.
  if (c.sanitizerHandlesIt) GTEST_SKIP() << "AddressSanitizer reports this signal in the sanitizer build";
#endif
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  PausedReader reader(err[0]);
  std::size_t filled = 0;
  std::optional<QuadrelSession> session;
  try {
    filled = fillPipe(err[1]);
    session.emplace(SessionOptions{.passedFds = {{err[1], STDERR_FILENO}}});
  } catch (...) {
    ::close(err[1]);
    throw;
  }
  ::close(err[1]);
  session->pointerTo(250, 250);
  ASSERT_TRUE(session->waitForLines(1)) << session->report();

  session->leaveTheEndToTheTest();  // the signal's, checked below
  const auto sent = Clock::now();
  session->program().signal(c.signal);
  const auto status = session->program().waitForExit(exitTimeout);
  const auto lasted = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
  ASSERT_TRUE(status.has_value()) << "still running " << exitTimeout.count() << " ms after the signal\n"
                                  << session->report();
  EXPECT_EQ(*status, (ExitStatus{false, -1, c.signal})) << *status;
  EXPECT_EQ(reader.pending(), static_cast<int>(filled)) << "standard error took more than it could";
  reader.drain();
  EXPECT_EQ(reader.finish(), std::string(filled, '.'));
  std::cout << c.name << " with standard error full and unread: " << status->describe() << " " << lasted.count()
            << " ms after the signal\n";
}

INSTANTIATE_TEST_SUITE_P(Crash, CrashWithStandardErrorFullTest, crashes,
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::reliability
