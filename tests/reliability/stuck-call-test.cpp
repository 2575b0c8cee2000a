// A window-library call that never returns, through a preloaded library
// (stuck-window-library.c): the program ends with one line and status 1
// within a few seconds of the call's deadline, whether the call spins or
// waits in a read, at start-up or in the frame loop.

#include "harness/scratch-directory.hpp"
#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifndef QUADREL_STUCK_WINDOW_LIBRARY
#error "QUADREL_STUCK_WINDOW_LIBRARY must name the library whose call never returns"
#endif

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

std::string preloadStuckLibrary() {
  std::string preload = QUADREL_STUCK_WINDOW_LIBRARY;
  // The sanitizer run preloads a library of its own.
  if (const char* already = std::getenv("LD_PRELOAD"); already != nullptr && *already != '\0')
    preload = std::string(already) + ":" + preload;
  return preload;
}

class StuckFrameCallTest : public ::testing::TestWithParam<const char*> {};

// The window is up and answering; then pollEvents never returns. The frame
// loop's deadline is 5 s: the end comes within a few seconds of it.
TEST_P(StuckFrameCallTest, EndsWithTheLostConnectionLineAndStatusOne) {
  const ScratchDirectory scratch("quadrel-stuck");
  const std::string trigger = scratch.path() + "/stuck";
  SessionOptions options;
  options.env = {{"LD_PRELOAD", preloadStuckLibrary()},
                 {"QUADREL_STUCK_CALL", "glfwPollEvents"},
                 {"QUADREL_STUCK_AFTER", trigger},
                 {"QUADREL_STUCK_HOW", GetParam()}};
  QuadrelSession session(options);
  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();

  std::ofstream(trigger).put('\n');
  const auto stuckAt = std::chrono::steady_clock::now();
  EXPECT_EQ(session.waitForEndAndCheck("pollEvents never returning",
                                       {.status = 1,
                                        .stderrText = "unhandled exception: Fail: the display connection was lost\n",
                                        .lines = ExpectedLines{moved}},
                                       milliseconds(20000)),
            "");
  EXPECT_GE(std::chrono::steady_clock::now() - stuckAt, std::chrono::seconds(4)) << "ended before the deadline";
}

INSTANTIATE_TEST_SUITE_P(WindowLibrary, StuckFrameCallTest, ::testing::Values("spin", "read"),
                         [](const auto& info) { return std::string(info.param) == "spin" ? "Spinning" : "InARead"; });

// Start-up never finishes (the window is never made): its deadline of 20 s
// ends it with a line of its own.
TEST(StuckStartUpTest, EndsWithStatusOneAndSaysStartUpDidNotFinish) {
  const XvfbServer server;
  const auto program = launchQuadrel({{"DISPLAY", server.display()},
                                      {"WAYLAND_DISPLAY", std::nullopt},
                                      {"LD_PRELOAD", preloadStuckLibrary()},
                                      {"QUADREL_STUCK_CALL", "glfwCreateWindow"},
                                      {"QUADREL_STUCK_HOW", "spin"}});
  EXPECT_EQ(waitForEndAndCheck(*program, "a start-up that never finishes",
                               {.status = 1,
                                .stderrText = "unhandled exception: Fail: start-up did not finish within 20 seconds\n",
                                .lines = {}},
                               milliseconds(40000)),
            "");
}

}  // namespace
}  // namespace quadrel::reliability
