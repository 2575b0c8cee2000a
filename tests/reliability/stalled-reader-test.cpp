// Standard output on an ordinary blocking pipe whose reader stops reading
// (a pager that is not scrolled, a terminal held with XOFF): the window
// goes on answering while the lines wait, and every one of them comes out
// once the reader reads again; with the window open, at the pace of the
// time slices.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/reliability/paused-reader.hpp"
#include "tests/reliability/queued-input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// The reader stops while `motions` motions arrive: 6,500 are 78,000 bytes
// of lines, more than the 64 KiB pipe holds, so the program has lines left
// to write once the pipe is full.
class StalledReader : public ::testing::Test {
 protected:
  static constexpr int motions = 6500;

  void stall() {
    constexpr milliseconds fillTimeout{60000};
    expected_.add(moved, motions);
    ASSERT_TRUE(paused_.floodUntilFull(motions, fillTimeout))
        << "the pipe of " << reader_.capacity() << " bytes never filled (" << reader_.pending() << " in it)\n"
        << session_.report();
  }

  PausedOutputSession paused_{/*nonBlocking=*/false};
  PausedReader& reader_ = paused_.reader();
  QuadrelSession& session_ = paused_.session();
  ExpectedLines expected_;
};

// While the pipe is full the pointer thread gives the processor to the
// frame loop, which takes the close request and removes the window at
// once. The pointer thread, alone then with lines still to write, waits in
// poll, woken every time slice by the timer, and uses next to no processor
// time for it; the process ends only once the reader has taken every line.
TEST_F(StalledReader, TheWindowStillAnswersAndEveryLineArrivesOnceTheReaderReadsAgain) {
  constexpr milliseconds closeTimeout{2000};
  constexpr milliseconds heldAfterClose{500};  // many time slices of waiting alone
  constexpr milliseconds stallTimeout{10000};

  ASSERT_NO_FATAL_FAILURE(stall());

  const auto closing = Clock::now();
  session_.x().sendDeleteWindow(session_.window());
  bool gone = false;
  while (!gone && Clock::now() - closing < closeTimeout) {
    gone = !session_.x().geometry(session_.window()).has_value();
    if (!gone) std::this_thread::sleep_for(milliseconds(10));
  }
  const auto closed = Clock::now();
  EXPECT_TRUE(gone) << "the window was still there " << closeTimeout.count()
                    << " ms after the close request, with the reader stopped";
  const auto cpuBefore = session_.program().cpuTime();
  std::this_thread::sleep_for(heldAfterClose);
  EXPECT_TRUE(session_.program().running()) << "the program ended with lines still waiting for the reader";
  const auto cpuWhileHeld = std::chrono::duration_cast<milliseconds>(session_.program().cpuTime() - cpuBefore);
  EXPECT_LT(cpuWhileHeld, heldAfterClose / 4)
      << "the program kept the processor busy while it waited for the reader: " << cpuWhileHeld.count() << " ms of "
      << heldAfterClose.count() << " ms";

  reader_.drain();
  EXPECT_TRUE(reader_.waitForLines(expected_.count(), stallTimeout)) << differenceFrom(reader_.text(), expected_);
  // Standard output is the reader's pipe, checked below.
  EXPECT_EQ(session_.waitForEndAndCheck("its lines were read", {.status = 0, .stderrText = "", .lines = leftToTheTest}),
            "");
  const std::string output = reader_.finish();
  EXPECT_EQ(differenceFrom(output, expected_), "");

  std::cout << "stalled reader: " << motions << " motions; pipe of " << reader_.capacity()
            << " bytes full; window gone " << std::chrono::duration_cast<milliseconds>(closed - closing).count()
            << " ms after the close request; " << cpuWhileHeld.count() << " ms of processor time in the "
            << heldAfterClose.count() << " ms held after it; " << countLines(output) << " lines (" << expected_.count()
            << " expected), " << *session_.program().exitStatus() << "\n";
}

// With the window open, the backlog comes out at the time slices' pace.
// While the pipe is full the events wait in the pointer thread's mailbox
// (the 6,500 motions are a fifth more than the pipe holds); once the reader
// reads again, with the pointer at rest, the frame loop gives the pointer
// thread the processor at its safe point after each time-slice expiry, so
// the backlog arrives within one time slice per waiting event
// (backlogBound, with slack). A motion to a third place, a press and a
// release there follow the flood, so that order shows at the end too and
// the square has one place to be once the backlog is through.
TEST_F(StalledReader, WithTheWindowOpenTheBacklogArrivesAtTheTimeSlicesPaceInOrderAndTheSquareIsAtTheLastPosition) {
  constexpr milliseconds settle{200};
  constexpr milliseconds stallTimeout{10000};
  constexpr int lastX = 375;
  constexpr int lastY = 125;

  ASSERT_NO_FATAL_FAILURE(stall());
  const XDisplay::Point origin = session_.windowOrigin();
  QueuedInput input(session_.x(), origin.x, origin.y);
  input.motion(lastX, lastY);
  input.button(Button::Left, true);
  input.button(Button::Left, false);
  input.send();
  expected_.add(moved);
  expected_.add(clicked);
  expected_.add(released);
  // Every event reaches the program; the pointer is at rest from here on.
  std::this_thread::sleep_for(settle);

  const std::size_t waiting = reader_.pending();
  const std::size_t backlog = waitingBeyondThePipe(expected_.count(), waiting);
  const milliseconds drainLimit = backlogBound(backlog);
  const auto resumed = Clock::now();
  reader_.drain();
  const bool inTime = reader_.waitForLinesUntil(expected_.count(), resumed + drainLimit);
  const std::size_t inTimeLines = reader_.lineCount();
  EXPECT_TRUE(inTime) << inTimeLines << " of " << expected_.count() << " lines " << drainLimit.count()
                      << " ms after the reader read again, " << backlog << " of them waiting beyond the pipe";
  // The rest, however slowly it comes, for the check of the whole.
  const bool whole = inTime || reader_.waitForLines(expected_.count(), stallTimeout);
  const auto drained = Clock::now();
  EXPECT_TRUE(whole) << differenceFrom(reader_.text(), expected_);

  const Image image =
      session_.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Red, lastX, lastY).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, lastX, lastY), "");
  keepScreenshotOnFailure(image, "stalled-reader-backlog");

  // Standard output is the reader's pipe, checked below.
  EXPECT_EQ(session_.closeAndCheck({.status = 0, .stderrText = "", .lines = leftToTheTest}), "");
  const std::string output = reader_.finish();
  EXPECT_EQ(differenceFrom(output, expected_), "");

  const auto drainedIn = std::chrono::duration_cast<milliseconds>(drained - resumed).count();
  std::cout << "stalled reader, window open: " << motions << " motions; " << waiting << " bytes in the pipe, "
            << backlog << " events beyond it; " << inTimeLines << " of " << expected_.count() << " lines within "
            << drainLimit.count() << " ms, all " << drainedIn << " ms after the reader read again ("
            << backlog * 1000.0 / std::max<double>(1, static_cast<double>(drainedIn)) << " lines a second); "
            << countLines(output) << " lines, " << *session_.program().exitStatus() << "\n";
}

}  // namespace
}  // namespace quadrel::reliability
