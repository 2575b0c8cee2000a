// How the program ends: closed by the window system, or unable to start
// for want of a display; its command line changes neither.

#include "tests/e2e/quadrel-session.hpp"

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
  // No pointer event reached the window: no line.
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = {}}), "");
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
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved}}), "");
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, CommandLineTest,
                         ::testing::Values(Arguments{"Help", {"--help"}}, Arguments{"Version", {"--version"}},
                                           Arguments{"StrayWord", {"notes.txt"}}, Arguments{"EmptyString", {""}},
                                           Arguments{"Several", {"--help", "", "-x", "--", "notes.txt"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, WithoutDisplayFailsWithOneLineOnStandardError) {
  auto program = launchQuadrel({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(waitForEndAndCheck(*program, "its start without a display",
                               {.status = 1, .stderrText = leftToTheTest, .lines = {}}),
            "");
  const std::string err = program->stderrText();
  EXPECT_TRUE(err.starts_with("unhandled exception: Fail: ")) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "exactly one line:\n" << err;
}

}  // namespace
}  // namespace quadrel::e2e
