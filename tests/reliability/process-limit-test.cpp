// A process limit (RLIMIT_NPROC, `ulimit -u`) below what the software
// renderer starts: Mesa's llvmpipe starts two threads per processor when
// the window's context is made, and where they do not all start it waits
// for them forever, with no window and no line. The program finds that out
// first and has llvmpipe render on its own thread instead: the window
// opens, the square follows the pointer, every event has its line, exit
// status 0 and nothing on standard error.
//
// The limit binds a user that is not root, and counts every thread of that
// user: the program runs as a user id of its own (no other process has it),
// which needs the test to run as root.

#include "expected-lines.hpp"
#include "marker-expectation.hpp"
#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

class ProcessLimitTest : public ::testing::TestWithParam<int> {};

TEST_P(ProcessLimitTest, TheWindowOpensAndAnswersWithTheRendererOnTheProgramsThread) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting the program as a user of its own needs root";
  const int limit = GetParam();
  const std::string user = std::to_string(200000 + ::getpid());
  SessionOptions options;
  options.wrapper = {
      "setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "prlimit", "--nproc=" + std::to_string(limit),
      "--"};
  // The leak checker of the sanitizer build stops the program with a
  // thread of its own at the exit, which would not start either.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr)
    options.env.push_back({"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"});
  QuadrelSession run(options);

  ExpectedLines expected;
  struct Spot {
    int x;
    int y;
  };
  for (const Spot spot : {Spot{125, 375}, Spot{250, 250}, Spot{375, 125}}) {
    const int x = spot.x;
    const int y = spot.y;
    run.pointerTo(x, y);
    expected.add(moved);
    const Image image = run.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Red, x, y).empty(); });
    EXPECT_EQ(markerMismatch(image, Hue::Red, x, y), "") << "square expected at " << x << ", " << y;
  }
  EXPECT_TRUE(run.waitForLines(expected.count())) << run.report();

  const auto status = run.closeAndWait();
  ASSERT_TRUE(status.has_value()) << "still running after WM_DELETE_WINDOW\n" << run.report();
  EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << *status;
  EXPECT_EQ(run.program().stderrText(), "");
  EXPECT_EQ(differenceFrom(run.program().stdoutText(), expected), "");
  std::cout << "process limit " << limit << " (user " << user << "): " << countLines(run.program().stdoutText())
            << " lines, " << *status << "\n";
}

INSTANTIATE_TEST_SUITE_P(Limit, ProcessLimitTest, ::testing::Values(1, 5, 10),
                         [](const auto& info) { return "Nproc" + std::to_string(info.param); });

}  // namespace
}  // namespace quadrel::reliability
