// Standard output on an ordinary blocking pipe whose reader stops reading
// (a pager that is not scrolled, a terminal held with XOFF): the window
// goes on answering while the lines wait, and every one of them comes out
// once the reader reads again.

#include "expected-lines.hpp"
#include "paused-reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// 8,000 motions are 96,000 bytes of lines, more than the 64 KiB pipe
// holds. While the pipe is full the pointer thread gives the processor to
// the frame loop, which takes the close request and removes the window at
// once. The pointer thread, alone then with lines still to write, waits in
// poll, woken every time slice by the timer, and uses next to no processor
// time for it; the process ends only once the reader has taken every line.
TEST(StalledReader, TheWindowStillAnswersAndEveryLineArrivesOnceTheReaderReadsAgain) {
  constexpr int motions = 8000;
  constexpr milliseconds fillTimeout{60000};
  constexpr milliseconds closeTimeout{2000};
  constexpr milliseconds heldAfterClose{500};  // many time slices of waiting alone
  constexpr milliseconds stallTimeout{10000};

  PausedOutputSession session(/*nonBlocking=*/false);
  PausedReader& reader = session.reader();
  QuadrelSession& run = session.run();
  ExpectedLines expected;
  expected.add(moved, motions);
  ASSERT_TRUE(session.floodUntilFull(motions, fillTimeout))
      << "the pipe of " << reader.capacity() << " bytes never filled (" << reader.pending() << " in it)\n"
      << run.report();

  const auto closing = Clock::now();
  run.x().sendDeleteWindow(run.window());
  bool gone = false;
  while (!gone && Clock::now() - closing < closeTimeout) {
    gone = !run.x().geometry(run.window()).has_value();
    if (!gone) std::this_thread::sleep_for(milliseconds(10));
  }
  const auto closed = Clock::now();
  EXPECT_TRUE(gone) << "the window was still there " << closeTimeout.count()
                    << " ms after the close request, with the reader stopped";
  const auto cpuBefore = run.program().cpuTime();
  std::this_thread::sleep_for(heldAfterClose);
  EXPECT_TRUE(run.program().running()) << "the program ended with lines still waiting for the reader";
  const auto cpuWhileHeld = std::chrono::duration_cast<milliseconds>(run.program().cpuTime() - cpuBefore);
  EXPECT_LT(cpuWhileHeld, heldAfterClose / 4)
      << "the program kept the processor busy while it waited for the reader: " << cpuWhileHeld.count() << " ms of "
      << heldAfterClose.count() << " ms";

  reader.drain();
  EXPECT_TRUE(reader.waitForLines(expected.count(), stallTimeout)) << differenceFrom(reader.text(), expected);
  const auto status = run.program().waitForExit(exitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after its lines were read\n" << run.report();
  EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << status->describe();
  ASSERT_TRUE(run.program().waitForOutputEnd(exitTimeout));
  EXPECT_EQ(run.program().stderrText(), "");
  const std::string output = reader.finish();
  EXPECT_EQ(differenceFrom(output, expected), "");

  std::cout << "stalled reader: " << motions << " motions; pipe of " << reader.capacity() << " bytes full; window gone "
            << std::chrono::duration_cast<milliseconds>(closed - closing).count() << " ms after the close request; "
            << cpuWhileHeld.count() << " ms of processor time in the " << heldAfterClose.count()
            << " ms held after it; " << countLines(output) << " lines (" << expected.count() << " expected), "
            << status->describe() << "\n";
}

}  // namespace
}  // namespace quadrel::reliability
