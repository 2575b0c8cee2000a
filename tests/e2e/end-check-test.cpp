// The end check itself, against stand-ins for the program (stand-in.cpp):
// each way of ending wrongly is reported, by closeAndCheck, by
// waitForEndAndCheck and by the check that a session makes by default, and
// a stand-in that ends as expected gives "".

#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <optional>
#include <ostream>
#include <string>

#ifndef QUADREL_E2E_STAND_IN
#error "QUADREL_E2E_STAND_IN must name the stand-in program"
#endif

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

struct Ending {
  const char* name;
  const char* way;  // the stand-in's argument
  std::size_t linesAtStart;
  // What the check reports before the output (a hang's line is made from
  // the cause); "" for an end as expected.
  const char* difference;
  bool hangs = false;
  // Wrong only against the test's own lines: the default check, which
  // knows no more than the lines printed before the close, finds nothing.
  bool onlyAgainstTheTestsLines = false;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

SessionOptions standIn(const Ending& e) { return {.program = QUADREL_E2E_STAND_IN, .arguments = {e.way}}; }

// What the tests expect of every stand-in: its two lines, status 0 and
// nothing on standard error.
const ExpectedEnd expected{.status = 0, .stderrText = "", .lines = ExpectedLines{moved, clicked}};

std::string differenceOf(const Ending& e, const std::string& cause) {
  if (e.hangs) return "still running " + std::to_string(exitTimeout.count()) + " ms after " + cause + " (killed)\n";
  return e.difference;
}

class EndCheckTest : public ::testing::TestWithParam<Ending> {
 protected:
  // The report of an end that should be `difference`: "" for none, else
  // the difference followed by the output.
  static void expectReport(const std::string& report, const std::string& difference) {
    if (difference.empty()) EXPECT_EQ(report, "");
    else EXPECT_TRUE(report.starts_with(difference + "standard output:\n")) << report;
  }
};

TEST_P(EndCheckTest, CloseAndCheckReportsIt) {
  const Ending& e = GetParam();
  QuadrelSession session(standIn(e));
  ASSERT_TRUE(session.waitForLines(e.linesAtStart)) << session.report();
  const auto start = Clock::now();
  const std::string report = session.closeAndCheck(expected);
  // A hang within the deadline, and the killed stand-in's output at once.
  EXPECT_LT(Clock::now() - start, exitTimeout + milliseconds(3000));
  expectReport(report, differenceOf(e, "WM_DELETE_WINDOW"));
}

// A program that ends by itself: another client destroys its window.
TEST_P(EndCheckTest, WaitForEndAndCheckReportsIt) {
  const Ending& e = GetParam();
  QuadrelSession session(standIn(e));
  ASSERT_TRUE(session.waitForLines(e.linesAtStart)) << session.report();
  XDestroyWindow(session.x().raw(), session.window());
  session.x().sync();
  const auto start = Clock::now();
  const std::string report = session.waitForEndAndCheck("its window was destroyed", expected);
  EXPECT_LT(Clock::now() - start, exitTimeout + milliseconds(3000));
  expectReport(report, differenceOf(e, "its window was destroyed"));
}

// A test that checks no end: the session's end closes the program and
// fails the test with the difference.
TEST_P(EndCheckTest, TheDefaultEndCheckReportsIt) {
  const Ending& e = GetParam();
  std::optional<QuadrelSession> session;
  session.emplace(standIn(e));
  ASSERT_TRUE(session->waitForLines(e.linesAtStart)) << session->report();
  const std::string difference = e.onlyAgainstTheTestsLines ? "" : differenceOf(e, "WM_DELETE_WINDOW");
  if (difference.empty()) session.reset();  // no failure
  else EXPECT_NONFATAL_FAILURE(session.reset(), difference + "standard output:\n");
}

INSTANTIATE_TEST_SUITE_P(
    EndCheck, EndCheckTest,
    ::testing::Values(
        Ending{"AsExpected", "as-expected", 2, ""},
        Ending{"ExitsWithStatus2", "exit-2", 2, "exit status 2 instead of exit status 0\n"},
        Ending{"WritesALineOnStandardError", "stderr-line", 2, "standard error is \"a warning\n\" instead of \"\"\n"},
        Ending{"PrintsALineTooMany", "line-too-many", 2,
               "standard output: 3 lines instead of 2; line 3 is \"mouse released\" instead of (none)\n"},
        Ending{"PrintsOnlyAPrefixOfTheLines", "prefix", 1,
               "standard output: 1 lines instead of 2; line 2 is (none) instead of \"mouse clicked\"\n", false, true},
        Ending{"IgnoresTheEnd", "ignores-the-end", 2, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that ended by itself (here its window was destroyed) in a test
// that checked no end: the default check reports it, also with status 0.
TEST(EndCheck, TheDefaultEndCheckReportsAnEndThatTheTestDidNotCheck) {
  std::optional<QuadrelSession> session;
  session.emplace(standIn({"", "as-expected", 2, ""}));
  ASSERT_TRUE(session->waitForLines(2)) << session->report();
  XDestroyWindow(session->x().raw(), session->window());
  session->x().sync();
  ASSERT_TRUE(session->program().waitForExit(exitTimeout).has_value()) << session->report();
  EXPECT_NONFATAL_FAILURE(session.reset(),
                          "the program ended before the test did, with exit status 0, and nothing had closed it\n");
}

// The same check on the other X desktops, whose close is the same request:
// an end as expected gives "", status 2 is reported.
class EndCheckOnDesktopTest : public ::testing::TestWithParam<Desktop> {};

TEST_P(EndCheckOnDesktopTest, CloseAndCheckReportsStatus2) {
  for (const Ending& e :
       {Ending{"", "as-expected", 2, ""}, Ending{"", "exit-2", 2, "exit status 2 instead of exit status 0\n"}}) {
    SCOPED_TRACE(e.way);
    SessionOptions options = standIn(e);
    options.desktop = GetParam();
    QuadrelSession session(options);
    ASSERT_TRUE(session.waitForLines(e.linesAtStart)) << session.report();
    const std::string report = session.closeAndCheck(expected);
    if (std::string(e.difference).empty()) EXPECT_EQ(report, "");
    else EXPECT_TRUE(report.starts_with(std::string(e.difference) + "standard output:\n")) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(EndCheck, EndCheckOnDesktopTest, ::testing::Values(Desktop::Openbox, Desktop::XWayland),
                         [](const auto& info) { return info.param == Desktop::Openbox ? "Openbox" : "XWayland"; });

// What the test took is left out of the default check: a stream that it
// reads itself, or the whole end.
TEST(EndCheck, TheDefaultEndCheckLeavesOutWhatTheTestTook) {
  {
    QuadrelSession session(standIn({"", "stderr-line", 2, ""}));
    ASSERT_TRUE(session.waitForLines(2)) << session.report();
    session.leaveToTheTest(StandardStream::error);
  }
  {
    QuadrelSession session(standIn({"", "line-too-many", 2, ""}));
    ASSERT_TRUE(session.waitForLines(2)) << session.report();
    session.leaveToTheTest(StandardStream::output);
  }
  {
    QuadrelSession session(standIn({"", "exit-2", 2, ""}));
    ASSERT_TRUE(session.waitForLines(2)) << session.report();
    session.leaveTheEndToTheTest();
  }
}

}  // namespace
}  // namespace quadrel::e2e
