// The program started with SIGALRM blocked in the signal mask it inherits
// (a parent may leave it so, and installing a handler does not unblock it):
// the time slices expire all the same. The reader of standard output stops
// while 6,500 motions arrive, a fifth more than the 64 KiB pipe holds, and
// reads again with the pointer at rest: the lines still waiting in the
// pointer thread's mailbox then come out without another event, through
// the time slices that take the processor from the frame loop, at their
// pace (backlogBound).

#include "tests/e2e/expected-lines.hpp"
#include "tests/reliability/paused-reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#ifndef QUADREL_BLOCK_SIGNALS
#error "QUADREL_BLOCK_SIGNALS must name the wrapper that starts the program with signals blocked"
#endif

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

TEST(InheritedSignalMask, WithTheAlarmBlockedTheBacklogStillArrivesWithoutAnotherEvent) {
  constexpr int motions = 6500;
  constexpr milliseconds fillTimeout{60000};
  constexpr milliseconds settle{200};
  constexpr milliseconds firstSecond{1000};

  PausedOutputSession paused(/*nonBlocking=*/false, {QUADREL_BLOCK_SIGNALS, std::to_string(SIGALRM)});
  PausedReader& reader = paused.reader();
  QuadrelSession& session = paused.session();
  ExpectedLines expected;
  expected.add(moved, motions);
  ASSERT_TRUE(paused.floodUntilFull(motions, fillTimeout))
      << "the pipe of " << reader.capacity() << " bytes never filled (" << reader.pending() << " in it)\n"
      << session.report();
  // Every motion reaches the program; the pointer is at rest from here on.
  std::this_thread::sleep_for(settle);

  const std::size_t backlog = waitingBeyondThePipe(expected.count(), reader.pending());
  const milliseconds limit = backlogBound(backlog);
  const auto resumed = Clock::now();
  reader.drain();
  reader.waitForLinesUntil(expected.count(), resumed + firstSecond);
  const std::size_t inTheFirstSecond = reader.lineCount();
  const bool all = reader.waitForLinesUntil(expected.count(), resumed + limit);
  const auto drained = Clock::now();
  const std::size_t arrived = reader.lineCount();
  EXPECT_TRUE(all) << arrived << " of " << expected.count() << " lines " << limit.count()
                   << " ms after the reader read again, with no further event (" << backlog
                   << " waiting beyond the pipe)";

  // Standard output is the reader's pipe, read here.
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = leftToTheTest}), "");
  const std::string output = reader.finish();
  EXPECT_EQ(differenceFrom(output, expected), "");

  std::cout << "SIGALRM blocked at start: " << motions << " motions, " << backlog << " beyond the pipe (bound "
            << limit.count() << " ms); " << inTheFirstSecond << " lines within " << firstSecond.count()
            << " ms of the reader reading again, " << arrived << " within "
            << std::chrono::duration_cast<milliseconds>(drained - resumed).count() << " ms; " << countLines(output)
            << " lines at the close\n";
}

}  // namespace
}  // namespace quadrel::reliability
