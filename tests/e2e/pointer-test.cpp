// Pointer input driven through XTest: the printed lines and the marker
// square on the screen.

#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

// A window position and the intersection it snaps to (none when either
// coordinate is more than 7 px outside the window).
struct Snap {
  int x;
  int y;
  std::optional<double> cx;
  double cy = 0;
};

constexpr milliseconds burstTimeout{30000};

class PointerTest : public ::testing::Test {
 protected:
  // The end of every test that has not ended the program itself, as a
  // failed test leaves it to the session's own check: the close gives
  // status 0, nothing on standard error, and every line the test expects,
  // none more.
  void TearDown() override {
    if (!HasFailure() && !session_.endTaken()) {
      EXPECT_EQ(session_.closeAndCheck({.lines = want_}), "");
    }
  }

  // Performs `action` and waits until the program has printed `expected`
  // after everything it printed before, and nothing else.
  void act(const std::function<void()>& action, const std::vector<std::string>& expected) {
    action();
    want_.insert(want_.end(), expected.begin(), expected.end());
    ASSERT_TRUE(session_.waitForLines(want_.size())) << session_.report();
    ASSERT_EQ(session_.lines(), want_);
  }

  // The mismatch left once the screen shows the marker, or when time is up.
  std::string waitForMarker(Hue hue, double cx, double cy) {
    const Image image = session_.waitForScreen([&](const Image& i) { return markerMismatch(i, hue, cx, cy).empty(); });
    return markerMismatch(image, hue, cx, cy);
  }

  std::string waitForNoMarker() {
    const Image image = session_.waitForScreen([](const Image& i) { return noMarkerMismatch(i).empty(); });
    return noMarkerMismatch(image);
  }

  // The screen shows the marker where `s` snaps, or none. A miss is fatal,
  // so that a loop of these stops at the first (under ASSERT_NO_FATAL_FAILURE)
  // in place of waiting out the screen timeout at every later step.
  void expectSnap(const Snap& s, Hue hue) {
    SCOPED_TRACE("pointer at (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")");
    if (s.cx) ASSERT_EQ(waitForMarker(hue, *s.cx, s.cy), "");
    else ASSERT_EQ(waitForNoMarker(), "");
  }

  void moveTo(const Snap& s) {
    act([&] { session_.pointerTo(s.x, s.y); }, {moved});
  }

  // `count` motions inside the window, each to a position other than the
  // one before, without waiting for the program in between.
  void burst(int count) {
    for (int i = 0; i < count; ++i) session_.pointerTo(300 + i % 2, 300);
    want_.insert(want_.end(), static_cast<std::size_t>(count), moved);
  }

  QuadrelSession session_;
  std::vector<std::string> want_;  // every line the program should have printed so far
};

TEST_F(PointerTest, MotionShowsTheRedSquareOnTheSnappedIntersection) {
  const Snap cases[] = {
      {250, 250, 250.0, 250.0},  // the centre
      {7, 7, 0.0, 0.0},          // the corner wins over the nearer 12.5
      {8, 19, 12.5, 12.5},       // just inside the first cell's windows
      {32, 18, 25.0, 12.5},      // 7 px beyond 25; 18 is in the overlap, the lower line wins
      {257, 258, 250.0, 262.5},  // the last of 250, the first of 262.5
      {120, 380, 125.0, 375.0},  // inside a cell: the odd lines nearby
      {494, 495, 487.5, 500.0},  // half the square below the bottom edge
      {499, 1, 500.0, 0.0},      // a quarter in the top-right corner
  };
  for (const Snap& s : cases) {
    ASSERT_NO_FATAL_FAILURE(moveTo(s));
    ASSERT_NO_FATAL_FAILURE(expectSnap(s, Hue::Red));
  }
}

TEST_F(PointerTest, PressTurnsTheSquareBlueAndReleaseRedAgain) {
  const Snap at{101, 99, 100.0, 100.0};
  ASSERT_NO_FATAL_FAILURE(moveTo(at));
  expectSnap(at, Hue::Red);
  ASSERT_NO_FATAL_FAILURE(act([&] { session_.press(); }, {clicked}));
  expectSnap(at, Hue::Blue);
  ASSERT_NO_FATAL_FAILURE(act([&] { session_.release(); }, {released}));
  expectSnap(at, Hue::Red);
}

TEST_F(PointerTest, OtherButtonsPrintNothingAndChangeNothing) {
  const Snap at{137, 262, 137.5, 262.5};
  ASSERT_NO_FATAL_FAILURE(moveTo(at));
  expectSnap(at, Hue::Red);
  const Image before = session_.screenshot();

  for (Button button : {Button::Right, Button::Middle}) {
    session_.press(button);
    session_.release(button);
  }
  // Give a changed picture time to show up; none should.
  const Image after = session_.waitForScreen([&](const Image& i) { return !(i == before); }, milliseconds(500));
  EXPECT_TRUE(after == before) << "the picture changed after right and middle clicks";

  // The next left press is the next line: the other buttons printed nothing.
  ASSERT_NO_FATAL_FAILURE(act([&] { session_.press(); }, {clicked}));
  expectSnap(at, Hue::Blue);
}

TEST_F(PointerTest, DragOutsideTheWindowKeepsSnappingUpTo7PixelsOut) {
  const Snap start{50, 100, 50.0, 100.0};
  ASSERT_NO_FATAL_FAILURE(moveTo(start));
  ASSERT_NO_FATAL_FAILURE(act([&] { session_.press(); }, {clicked}));
  expectSnap(start, Hue::Blue);

  // With the button held the window keeps receiving the motion.
  const Snap outside[] = {
      {-8, 100, std::nullopt},   // left of the window, out of reach
      {-7, 100, 0.0, 100.0},     // the left edge's window; half the square shows
      {508, 100, std::nullopt},  // right
      {507, 100, 500.0, 100.0},  // the right edge's window
      {100, -8, std::nullopt},   // above
      {100, -7, 100.0, 0.0},     // the top edge's window
      {600, 600, std::nullopt},  // far off
      {100, 507, 100.0, 500.0},  // below
  };
  for (const Snap& s : outside) {
    ASSERT_NO_FATAL_FAILURE(moveTo(s));
    ASSERT_NO_FATAL_FAILURE(expectSnap(s, Hue::Red));
  }

  // Released outside: red again at the last position.
  ASSERT_NO_FATAL_FAILURE(act([&] { session_.release(); }, {released}));
  expectSnap(outside[std::size(outside) - 1], Hue::Red);
}

TEST_F(PointerTest, BurstOfMotionPrintsOneLinePerEvent) {
  ASSERT_NO_FATAL_FAILURE(moveTo({250, 250, 250.0, 250.0}));
  burst(1000);
  ASSERT_TRUE(session_.waitForLines(want_.size(), burstTimeout))
      << session_.lines().size() << " lines of " << want_.size();
  EXPECT_EQ(session_.lines(), want_);
  EXPECT_EQ(waitForMarker(Hue::Red, 300.0, 300.0), "");
}

TEST_F(PointerTest, CloseRightAfterABurstStillPrintsEveryLine) {
  ASSERT_NO_FATAL_FAILURE(moveTo({250, 250, 250.0, 250.0}));
  burst(1000);
  EXPECT_EQ(session_.closeAndCheck({.status = 0, .stderrText = "", .lines = want_}, burstTimeout), "");
}

}  // namespace
}  // namespace quadrel::e2e
