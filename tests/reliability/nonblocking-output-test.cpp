// Standard output on a pipe in non-blocking mode (the file description is
// shared, so another process can set that at any time), with a reader that
// stops reading for a while: the pipe fills up, writes are refused with
// EAGAIN until the reader comes back, and no line may be lost for it.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/reliability/paused-reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// 8,192 motions are 98,304 bytes of lines, the 64 KiB pipe one and a half
// times over, all queued while the reader does not read. The pointer
// alternates between two points in different cells, so every event is a
// real motion. While the pointer thread waits for room the frame loop goes
// on and the events collect in the pointer thread's mailbox. Once the
// reader reads again the pointer thread works that backlog off in its time
// slices, as fast as the pipe takes the lines. The wait for it ends early
// only when the output stops.
TEST(NonBlockingOutput, AReaderThatPausesGetsEveryLineAndTheSquareFollowsOn) {
  constexpr int motions = 8192;
  constexpr milliseconds fillTimeout{60000};
  constexpr milliseconds stallTimeout{10000};

  PausedOutputSession paused(/*nonBlocking=*/true);
  PausedReader& reader = paused.reader();
  QuadrelSession& session = paused.session();
  ExpectedLines expected;
  expected.add(moved, motions);
  const auto began = Clock::now();
  // The program fills the pipe and has lines left to write.
  ASSERT_TRUE(paused.floodUntilFull(motions, fillTimeout))
      << "the pipe of " << reader.capacity() << " bytes never filled (" << reader.pending() << " in it)\n"
      << session.report();
  const auto filled = Clock::now();

  reader.drain();
  const bool drained = reader.waitForLines(expected.count(), stallTimeout);
  const auto done = Clock::now();
  EXPECT_TRUE(drained) << differenceFrom(reader.text(), expected);

  // The pointer thread goes on handling events: a line and the square.
  session.pointerTo(100, 400);
  expected.add(moved);
  const Image image =
      session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 100, 400).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 100, 400), "");
  EXPECT_TRUE(reader.waitForLines(expected.count(), eventTimeout));

  // Standard output is the reader's pipe, checked below.
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = leftToTheTest}), "");
  const std::string output = reader.finish();
  EXPECT_EQ(differenceFrom(output, expected), "");

  using std::chrono::duration_cast;
  std::cout << "non-blocking output: " << motions << " motions; pipe of " << reader.capacity() << " bytes full "
            << duration_cast<milliseconds>(filled - began).count() << " ms after the first; drained in "
            << duration_cast<milliseconds>(done - filled).count() << " ms; " << countLines(output) << " lines ("
            << expected.count() << " expected), " << *session.program().exitStatus() << "\n";
}

}  // namespace
}  // namespace quadrel::reliability
