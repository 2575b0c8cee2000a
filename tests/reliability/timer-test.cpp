// The time-slice timer on the real program, watched with strace: armed
// once at start, disarmed before the process exits, and no SIGALRM after.

#include "tests/reliability/strace-log.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quadrel::reliability {
namespace {

// A line of `strace -f -tt`: the thread, then the time of day.
struct Stamp {
  pid_t thread = 0;
  double seconds = 0;  // since midnight
};

std::optional<Stamp> stampOf(const std::string& line) {
  std::istringstream in(line);
  Stamp stamp;
  int hours = 0;
  int minutes = 0;
  char colon1 = 0;
  char colon2 = 0;
  if (!(in >> stamp.thread >> hours >> colon1 >> minutes >> colon2 >> stamp.seconds) || colon1 != ':' || colon2 != ':')
    return std::nullopt;
  stamp.seconds += hours * 3600.0 + minutes * 60.0;
  return stamp;
}

// The first line after `from` that belongs to `thread`, skipping the
// second halves of calls that strace split across lines.
std::optional<std::size_t> nextLineOf(const std::vector<std::string>& lines, std::size_t from, pid_t thread) {
  for (std::size_t i = from + 1; i < lines.size(); ++i) {
    const auto stamp = stampOf(lines[i]);
    if (stamp && stamp->thread == thread && lines[i].find(" resumed>") == std::string::npos) return i;
  }
  return std::nullopt;
}

// An expiry that falls just before the disarm is delivered as the disarming
// call returns, so the trace may show one SIGALRM right behind the disarm.
// A timer still running after it would expire again every 20 ms. To tell
// the two apart the program has to live on for a while after the disarm:
// strace holds it at the return of each rt_sigaction, the next call after
// the disarm among them (it restores the SIGALRM disposition, after which a
// SIGALRM would also end the process). Each hold is five time slices; the
// program makes a handful of these calls, most at start-up.
constexpr long holdMicroseconds = 5 * threads::timeSliceMicroseconds;

TEST(Timer, IsDisarmedBeforeTheExitAndNoAlarmComesAfter) {
  const StraceLog trace;
  {
    QuadrelSession session(
        trace.launch("setitimer,rt_sigaction,exit_group", "SIGALRM",
                     {"-tt", "-e", "inject=rt_sigaction:delay_exit=" + std::to_string(holdMicroseconds)}));
    session.pointerTo(250, 250);
    session.pointerTo(260, 250);
    EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved, moved}}), "");
  }
  const std::vector<std::string> lines = trace.lines();

  static_assert(threads::timeSliceMicroseconds < 1000000, "the slice is written in tv_usec alone");
  const std::string slice = std::to_string(threads::timeSliceMicroseconds);
  const std::string armed = "setitimer(ITIMER_REAL, {it_interval={tv_sec=0, tv_usec=" + slice +
                            "}, it_value={tv_sec=0, tv_usec=" + slice + "}}";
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

  std::vector<std::size_t> before;
  std::vector<std::size_t> after;
  for (std::size_t alarm : alarms) (alarm < settings[1] ? before : after).push_back(alarm);
  ASSERT_FALSE(before.empty()) << "the time slice never expired while the window was open";
  EXPECT_GT(before.front(), settings[0]);

  const auto disarm = stampOf(lines[settings[1]]);
  const auto exit = stampOf(lines[exits[0]]);
  ASSERT_TRUE(disarm && exit) << lines[settings[1]] << "\n" << lines[exits[0]];
  // With the exit this far behind the disarm, a timer left running would
  // have expired several times in between.
  ASSERT_GE((exit->seconds - disarm->seconds) * 1e6, holdMicroseconds) << "the program was not held after the disarm";

  // The disarming thread goes on: at most the one late expiry, then the
  // restore of the disposition, and no SIGALRM anywhere after that.
  const auto next = nextLineOf(lines, settings[1], disarm->thread);
  ASSERT_TRUE(next.has_value());
  const bool lateExpiry = !after.empty() && after.front() == *next;
  const auto restore = lateExpiry ? nextLineOf(lines, *next, disarm->thread) : next;
  ASSERT_TRUE(restore.has_value());
  EXPECT_NE(lines[*restore].find("rt_sigaction(SIGALRM, {sa_handler=SIG_DFL"), std::string::npos)
      << "the disposition is restored right after the disarm: " << lines[*restore];
  EXPECT_EQ(after.size(), lateExpiry ? 1u : 0u)
      << "SIGALRM after the timer was disarmed: " << lines[after[lateExpiry ? 1 : 0]];

  std::cout << "timer: armed once, " << before.size() << " SIGALRM while the window was open, disarmed at trace line "
            << settings[1] + 1 << (lateExpiry ? ", one expiry from just before it delivered on its return" : "")
            << ", exit_group(0) " << static_cast<long>((exit->seconds - disarm->seconds) * 1000)
            << " ms after it, no SIGALRM in between\n";
}

}  // namespace
}  // namespace quadrel::reliability
