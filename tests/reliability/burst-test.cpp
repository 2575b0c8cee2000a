// A flood of pointer motion queued into the X server as fast as the
// connection carries it, and the close request right behind it.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/quadrel-session.hpp"
#include "tests/reliability/queued-input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// 20,000 motions in four blocks, each block followed by a press or a
// release, so that order is checked at four places as well as the count.
// The pointer alternates between two points in different cells: every
// event is a real motion and moves the marker.
TEST(Burst, TwentyThousandMotionsThenCloseGiveEveryLineInOrder) {
  constexpr int blocks = 4;
  constexpr int motionsPerBlock = 5000;
  constexpr milliseconds burstTimeout{180000};
  struct Point {
    int x;
    int y;
  };
  constexpr Point start{250, 250};
  constexpr Point other{130, 370};

  QuadrelSession session;
  ExpectedLines expected;
  session.pointerTo(start.x, start.y);
  expected.add(moved);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();

  const auto geometry = session.x().geometry(session.window());
  ASSERT_TRUE(geometry.has_value());
  QueuedInput input(session.x(), geometry->x, geometry->y);
  const auto began = Clock::now();
  for (int block = 0; block < blocks; ++block) {
    for (int i = 0; i < motionsPerBlock; ++i) {
      const Point p = i % 2 == 0 ? other : start;
      input.motion(p.x, p.y);
    }
    expected.add(moved, motionsPerBlock);
    const bool press = block % 2 == 0;
    input.button(Button::Left, press);
    expected.add(press ? clicked : released);
  }
  input.send();
  const auto injected = Clock::now();

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = expected}, burstTimeout), "");
  const auto ended = Clock::now();
  const std::string output = session.program().stdoutText();

  using std::chrono::duration_cast;
  std::cout << "burst: " << blocks * motionsPerBlock << " motions and " << blocks << " button events injected in "
            << duration_cast<milliseconds>(injected - began).count() << " ms; " << countLines(output) - 1
            << " lines after the first (" << expected.count() - 1 << " expected); exit "
            << duration_cast<milliseconds>(ended - injected).count() << " ms after the close request, "
            << *session.program().exitStatus() << "\n";
}

}  // namespace
}  // namespace quadrel::reliability
