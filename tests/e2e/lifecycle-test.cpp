// How the program ends: closed by the window system, or unable to start
// for want of a display.

#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
