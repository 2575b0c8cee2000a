// A crash of the running program, in whatever library: a fatal signal
// while the window is open (sent here, as the fault itself would raise it)
// gives its one line on standard error, and the program ends as the signal
// ends it. In the sanitizer build, AddressSanitizer's handler takes the
// signals that it handles after the line, and ends the program with its
// report.

#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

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

class CrashTest : public ::testing::TestWithParam<Crash> {};

TEST_P(CrashTest, GivesOneLineAndTheSignalsEnd) {
  const Crash& c = GetParam();
  QuadrelSession session;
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

INSTANTIATE_TEST_SUITE_P(
    Crash, CrashTest,
    ::testing::Values(Crash{"SegmentationFault", SIGSEGV, true,
                            "unhandled exception: SIGSEGV: the program crashed (segmentation fault)\n"},
                      Crash{"Abort", SIGABRT, false, "unhandled exception: SIGABRT: the program crashed (aborted)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::reliability
