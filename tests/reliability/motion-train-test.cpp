// Quick motions that reach the program together, as a fast mouse delivers
// them: several in one poll of the frame loop. Every one of them gets its
// line within a time slice and a couple of frames, and the square shows
// the last.

#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"
#include "tests/reliability/queued-input.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

struct Point {
  int x;
  int y;
};

// Motion `i` of train `train`: grid intersections (multiples of 25 px, where
// the square is centred on the point itself), each in another cell than
// the motion before, also across trains.
Point trainPoint(int train, int i) { return {25 * (2 + (5 * train + i) % 17), 25 * (2 + (7 * train + 3 * i) % 17)}; }

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// By nearest rank, p from 0 to 100.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Random pauses, the same for every run, so that the motions fall on every
// phase of the frame loop.
class Pauses {
 public:
  Pauses(int lowUs, int highUs) : spread_(lowUs, highUs) {}
  void next() { std::this_thread::sleep_for(std::chrono::microseconds(spread_(random_))); }

 private:
  std::minstd_rand random_{20261224};
  std::uniform_int_distribution<int> spread_;
};

// First the frame is measured: a single motion waits at most one frame for
// the next poll of the frame loop, so the 90th percentile of single motions
// to their line is the program's frame on this machine, under its load
// now. Then trains of five motions, queued through XTest and sent with one
// round trip, so that they arrive together, in one poll. The callback
// returns to the window library as soon as its handler has posted, so the
// train's later events may wait for the frame loop's next safe point after
// a time-slice expiry: up to one time slice, and the frame under way then.
// Each train's first-to-last line gap must stay within one time slice and
// two of those frames (and some room for the writes and the reader) in
// nine trains out of ten: a train split over two polls costs one frame, a
// loaded machine the odd outlier.
TEST(MotionTrain, FiveQuickMotionsGiveEveryLineWithinATimeSliceAndTwoFramesAndTheSquareShowsTheLast) {
  constexpr int singles = 60;
  constexpr int trains = 40;
  constexpr int perTrain = 5;
  constexpr double roomMs = 1.0;
  constexpr double timeSliceMs = threads::timeSliceMicroseconds / 1000.0;

  QuadrelSession session;
  std::size_t lines = 0;
  const XDisplay::Point origin = session.windowOrigin();
  auto moveTo = [&](Point p) { session.x().movePointer(origin.x + p.x, origin.y + p.y); };

  moveTo({250, 250});  // the pointer enters the window
  ASSERT_TRUE(session.waitForLines(++lines)) << session.report();

  std::vector<double> singleMs;
  Pauses singlePauses(500, 4500);
  for (int i = 0; i < singles; ++i) {
    singlePauses.next();
    const auto sent = Clock::now();
    moveTo(trainPoint(i, 0));
    const auto line = session.program().waitForStdoutLine(++lines, eventTimeout);
    ASSERT_TRUE(line.has_value()) << "no line for single motion " << i << "\n" << session.report();
    singleMs.push_back(millis(*line - sent));
  }
  const double frameMs = percentile(singleMs, 90);
  const double boundMs = timeSliceMs + 2 * frameMs + roomMs;

  std::vector<double> gapMs;
  std::vector<double> lastMs;
  Pauses trainPauses(2000, 12000);
  QueuedInput input(session.x(), origin.x, origin.y);
  for (int train = 0; train < trains; ++train) {
    SCOPED_TRACE("train " + std::to_string(train));
    trainPauses.next();
    for (int i = 0; i < perTrain; ++i) input.motion(trainPoint(train, i).x, trainPoint(train, i).y);
    const auto sent = Clock::now();
    input.send();
    const auto last = session.program().waitForStdoutLine(lines + perTrain, eventTimeout);
    ASSERT_TRUE(last.has_value()) << session.report();
    const auto first = session.program().waitForStdoutLine(lines + 1, eventTimeout);
    lines += perTrain;
    gapMs.push_back(millis(*last - *first));
    lastMs.push_back(millis(*last - sent));

    const Point shown = trainPoint(train, perTrain - 1);
    const Image image =
        session.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Red, shown.x, shown.y).empty(); });
    EXPECT_EQ(markerMismatch(image, Hue::Red, shown.x, shown.y), "");
    keepScreenshotOnFailure(image, "motion-train-" + std::to_string(train));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(session.lines(), std::vector<std::string>(lines, moved));

  const double gapP90 = percentile(gapMs, 90);
  EXPECT_LE(gapP90, boundMs) << "the 90th percentile of the first-to-last line gaps of " << trains << " trains of "
                             << perTrain << " motions is " << gapP90 << " ms, more than " << boundMs
                             << " ms (a time slice of " << timeSliceMs << " ms, two frames of " << frameMs << " ms and "
                             << roomMs << " ms)";

  std::cout << "motion train: frame " << frameMs << " ms (90th percentile of " << singles
            << " single motions to their line, median " << percentile(singleMs, 50) << " ms); " << trains
            << " trains of " << perTrain << ": first to last line median " << percentile(gapMs, 50) << " ms, p90 "
            << gapP90 << " ms, max " << percentile(gapMs, 100) << " ms (bound " << boundMs
            << " ms); sent to last line median " << percentile(lastMs, 50) << " ms, p90 " << percentile(lastMs, 90)
            << " ms\n";
}

}  // namespace
}  // namespace quadrel::reliability
