// Continuous pointer motion and clicks for a while: resident memory stays
// flat once the program has warmed up, and every event gets its line.
// QUADREL_SOAK_SECONDS and QUADREL_SOAK_WARMUP_SECONDS set the length; the
// defaults make a short run for CI, scripts/soak runs five minutes.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/quadrel-session.hpp"
#include "tests/reliability/queued-input.hpp"
#include "tests/reliability/resident-memory.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;
using std::chrono::seconds;

seconds secondsFromEnvironment(const char* name, seconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return seconds(std::strtol(text, nullptr, 10));
}

// Points of a Lissajous path over the whole window, one per event. The
// window library reports a motion only when the position changes, so a
// point that rounds to the one before is skipped.
class Path {
 public:
  std::pair<int, int> next() {
    std::pair<int, int> point = last_;
    while (point == last_) {
      const double t = step_++ * 0.013;
      point = {static_cast<int>(250 + 240 * std::sin(3 * t)), static_cast<int>(250 + 240 * std::sin(2 * t + 0.5))};
    }
    return last_ = point;
  }

 private:
  long step_ = 0;
  std::pair<int, int> last_{-1, -1};
};

TEST(Soak, ContinuousMotionAndClicksKeepMemoryFlatAndPrintEveryLine) {
  const seconds length = secondsFromEnvironment("QUADREL_SOAK_SECONDS", seconds(25));
  const seconds warmUp = secondsFromEnvironment("QUADREL_SOAK_WARMUP_SECONDS", seconds(8));
  ASSERT_LT(warmUp, length);
  constexpr long allowedGrowthKib = 1024;
  constexpr int motionsPerRound = 40;
  constexpr milliseconds pause{5};

  const NoQuarantine forTheProgram;
  QuadrelSession session;
  const auto geometry = session.x().geometry(session.window());
  ASSERT_TRUE(geometry.has_value());
  QueuedInput input(session.x(), geometry->x, geometry->y);
  const pid_t pid = session.program().pid();

  ExpectedLines expected;
  Path path;
  auto [x, y] = path.next();
  session.pointerTo(x, y);
  expected.add(moved);

  std::optional<long> baseline;
  long highest = 0;
  long samples = 0;
  const auto began = Clock::now();
  auto nextCheck = began;
  for (int round = 0; Clock::now() - began < length; ++round) {
    // Motion, then every fourth round a click with a short drag in it.
    for (int i = 0; i < motionsPerRound; ++i) {
      std::tie(x, y) = path.next();
      input.motion(x, y);
    }
    expected.add(moved, motionsPerRound);
    if (round % 4 == 0) {
      input.button(Button::Left, true);
      expected.add(clicked);
      for (int i = 0; i < 3; ++i) {
        std::tie(x, y) = path.next();
        input.motion(x, y);
      }
      expected.add(moved, 3);
      input.button(Button::Left, false);
      expected.add(released);
    }
    input.send();

    // Once a second: every event so far has its line, and a memory sample.
    if (Clock::now() >= nextCheck) {
      nextCheck += seconds(1);
      ASSERT_TRUE(session.waitForLines(expected.count(), eventTimeout))
          << countLines(session.program().stdoutText()) << " lines of " << expected.count();
      const std::optional<long> rss = residentKib(pid);
      ASSERT_TRUE(rss.has_value()) << "the program has gone\n" << session.report();
      if (Clock::now() - began >= warmUp) {
        if (!baseline) baseline = *rss;
        highest = std::max(highest, *rss);
        ++samples;
      }
    }
    std::this_thread::sleep_for(pause);
  }
  ASSERT_TRUE(session.waitForLines(expected.count(), eventTimeout));
  const std::optional<long> last = residentKib(pid);
  ASSERT_TRUE(last.has_value());
  highest = std::max(highest, *last);

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = expected}, eventTimeout), "");

  ASSERT_TRUE(baseline.has_value());
  const long growth = highest - *baseline;
  EXPECT_LT(growth, allowedGrowthKib) << "resident memory grew from " << *baseline << " KiB to " << highest
                                      << " KiB after the warm-up";
  std::cout << "soak: " << length.count() << " s, " << expected.count() << " events and lines; resident " << *baseline
            << " KiB after " << warmUp.count() << " s, highest " << highest << " KiB over " << samples
            << " samples, growth " << growth << " KiB\n";
}

}  // namespace
}  // namespace quadrel::reliability
