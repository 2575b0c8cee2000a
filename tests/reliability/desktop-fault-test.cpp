// Faults that come from other parts of the desktop: another X client
// destroying the program's window, and an OpenGL driver that lacks a
// function the program needs. Each ends the program with status 1 and one
// line on standard error.

#include "expected-lines.hpp"
#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// After the test framework, whose names Xlib's macros (None, Bool) spoil.
#include <X11/Xlib.h>

#ifndef QUADREL_WITHHOLD_GL_ENTRY_POINT
#error "QUADREL_WITHHOLD_GL_ENTRY_POINT must name the library that hides an OpenGL function"
#endif

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// The window goes while the program draws into it: the next frame's
// requests on it are refused, and the program says so in one line of its
// own. What it printed before stays.
TEST(OtherClients, DestroyingTheWindowEndsTheProgramWithOneLineAndStatusOne) {
  QuadrelSession run;
  run.pointerTo(250, 250);
  ASSERT_TRUE(run.waitForLines(1)) << run.report();

  XDestroyWindow(run.x().raw(), run.window());
  run.x().sync();

  const auto status = run.program().waitForExit(exitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after its window was destroyed\n" << run.report();
  ASSERT_TRUE(run.program().waitForOutputEnd(exitTimeout));
  EXPECT_EQ(*status, ExitStatus::exitedWith(1)) << status->describe();
  const std::string err = run.program().stderrText();
  EXPECT_EQ(countLines(err), 1u) << err;
  EXPECT_TRUE(err.starts_with("unhandled exception: Fail: X error ")) << err;
  EXPECT_TRUE(err.find("BadDrawable") != std::string::npos || err.find("BadWindow") != std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(run.program().stdoutText(), "mouse moved\n");
}

// The driver finds no function of that name: start-up stops before the
// first drawing call and names it.
class MissingEntryPointTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingEntryPointTest, EndsStartUpWithStatusOneAndNamesIt) {
  const std::string name = GetParam();
  const XvfbServer server;
  std::string preload = QUADREL_WITHHOLD_GL_ENTRY_POINT;
  // The sanitizer run preloads a library of its own.
  if (const char* already = std::getenv("LD_PRELOAD"); already != nullptr && *already != '\0')
    preload = std::string(already) + ":" + preload;
  const auto program = launchQuadrel({{"DISPLAY", server.display()},
                                      {"WAYLAND_DISPLAY", std::nullopt},
                                      {"LD_PRELOAD", preload},
                                      {"QUADREL_WITHHELD_GL_ENTRY_POINT", name}});

  const auto status = program->waitForExit(startTimeout);
  ASSERT_TRUE(status.has_value()) << "still running";
  ASSERT_TRUE(program->waitForOutputEnd(exitTimeout));
  EXPECT_EQ(*status, ExitStatus::exitedWith(1)) << status->describe();
  EXPECT_EQ(program->stderrText(),
            "unhandled exception: Fail: cannot load the OpenGL entry points: " + name + " is missing\n");
  EXPECT_EQ(program->stdoutText(), "");
}

// The version query, the first upload, a per-frame call, and one that the
// program never calls (loadGlad vouches for every function of the bridge).
INSTANTIATE_TEST_SUITE_P(Driver, MissingEntryPointTest,
                         ::testing::Values("glGetString", "glBufferData", "glUseProgram", "glUniform4f"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quadrel::reliability
