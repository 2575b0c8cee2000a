// How the program ends: closed by the window system, or unable to start
// for want of a display; its command line changes neither.

#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

TEST(Lifecycle, CloseRequestEndsWithStatusZeroAndNothingOnStandardError) {
  QuadrelSession session;
  const auto status = session.closeAndWait();
  ASSERT_TRUE(status.has_value()) << "still running after WM_DELETE_WINDOW\n" << session.report();
  EXPECT_EQ(*status, ExitStatus::exitedWith(0));
  EXPECT_EQ(session.program().stderrText(), "");
  EXPECT_EQ(session.program().stdoutText(), "") << "no pointer event reached the window";
}

struct Arguments {
  const char* name;
  std::vector<std::string> words;
};

void PrintTo(const Arguments& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<Arguments> {};

// The program reads no arguments of its own: whatever a launcher or a
// script passes, it opens its window, prints its lines and ends as without
// them.
TEST_P(CommandLineTest, ArgumentsChangeNothing) {
  QuadrelSession session({.arguments = GetParam().words});
  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  const auto status = session.closeAndWait();
  ASSERT_TRUE(status.has_value()) << "still running after WM_DELETE_WINDOW\n" << session.report();
  EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << status->describe();
  EXPECT_EQ(session.program().stderrText(), "");
  EXPECT_EQ(session.program().stdoutText(), moved + "\n");
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, CommandLineTest,
                         ::testing::Values(Arguments{"Help", {"--help"}}, Arguments{"Version", {"--version"}},
                                           Arguments{"StrayWord", {"notes.txt"}}, Arguments{"EmptyString", {""}},
                                           Arguments{"Several", {"--help", "", "-x", "--", "notes.txt"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, WithoutDisplayFailsWithOneLineOnStandardError) {
  auto program = launchQuadrel({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  const auto status = program->waitForExit(exitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running without a display";
  ASSERT_TRUE(program->waitForOutputEnd(exitTimeout));

  EXPECT_EQ(*status, ExitStatus::exitedWith(1));
  const std::string err = program->stderrText();
  EXPECT_TRUE(err.starts_with("unhandled exception: Fail: ")) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "exactly one line:\n" << err;
  EXPECT_EQ(program->stdoutText(), "");
}

}  // namespace
}  // namespace quadrel::e2e
