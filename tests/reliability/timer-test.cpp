// The time-slice timer on the real program, watched with strace: armed
// once at start, disarmed before the process exits, and no SIGALRM after.

#include "strace-log.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::reliability {
namespace {

TEST(Timer, IsDisarmedBeforeTheExitAndNoAlarmComesAfter) {
  const StraceLog trace;
  {
    QuadrelSession run(trace.launch("setitimer,exit_group", "SIGALRM"));
    run.pointerTo(250, 250);
    run.pointerTo(260, 250);
    const auto status = run.closeAndWait();
    ASSERT_TRUE(status.has_value()) << "still running after WM_DELETE_WINDOW\n" << run.report();
    EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << status->describe();
    EXPECT_EQ(run.program().stderrText(), "");
    EXPECT_EQ(run.program().stdoutText(), "mouse moved\nmouse moved\n");
  }
  const std::vector<std::string> lines = trace.lines();

  const std::string armed =
      "setitimer(ITIMER_REAL, {it_interval={tv_sec=0, tv_usec=20000}, it_value={tv_sec=0, tv_usec=20000}}";
  const std::string disarmed =
      "setitimer(ITIMER_REAL, {it_interval={tv_sec=0, tv_usec=0}, it_value={tv_sec=0, tv_usec=0}}";
  const auto settings = linesWith(lines, "setitimer(");
  const auto alarms = linesWith(lines, "--- SIGALRM ");
  const auto exits = linesWith(lines, "exit_group(0)");
  ASSERT_EQ(settings.size(), 2u) << "the timer is set twice: armed, then disarmed";
  EXPECT_NE(lines[settings[0]].find(armed), std::string::npos) << lines[settings[0]];
  EXPECT_NE(lines[settings[1]].find(disarmed), std::string::npos) << lines[settings[1]];
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_LT(settings[1], exits[0]) << "disarmed before the exit";

  ASSERT_FALSE(alarms.empty()) << "the time slice never expired while the window was open";
  EXPECT_GT(alarms.front(), settings[0]);
  EXPECT_LT(alarms.back(), settings[1]) << "SIGALRM after the timer was disarmed: " << lines[alarms.back()];
  std::cout << "timer: armed once, " << alarms.size() << " SIGALRM while the window was open, disarmed at trace line "
            << settings[1] + 1 << ", exit_group(0) at line " << exits[0] + 1 << ", no SIGALRM after the disarm\n";
}

}  // namespace
}  // namespace quadrel::reliability
