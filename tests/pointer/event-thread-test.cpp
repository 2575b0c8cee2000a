// pointerEventThread fed through the handlers: the line it writes and the
// marker array it posts for each event, and how it takes and fails.

#include "pointer/event-thread.hpp"

#include "pointer/handlers.hpp"
#include "pointer/marker-geometry.hpp"
#include "tests/support/intake-support.hpp"
#include "tests/threads/test-seam.hpp"
#include "threads/callback-worker.hpp"
#include "threads/failure.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::pointer {
namespace {

using threads::detail::TestSeam;

// One window-system callback, as the bridge hands it on.
struct Callback {
  bool motion;
  int first;
  int second;
};
Callback motion(int x, int y) { return {true, x, y}; }
Callback button(int button, int action) { return {false, button, action}; }
const Callback leftPress = button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
const Callback leftRelease = button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);

void deliver(PointerEventMailbox& mailbox, const Callback& callback) {
  if (callback.motion) {
    moveHandler(mailbox, callback.first, callback.second);
  } else {
    clickHandler(mailbox, callback.first, callback.second);
  }
}

struct Outcome {
  std::string output;
  std::vector<marker::MarkerArray> markers;
};

// pointerEventThread as start-up runs it, fed by a thread that delivers the
// callbacks one after the other.
Outcome runIntake(const std::vector<Callback>& callbacks) {
  const GridLinePositions lines = makeGridLinePositions();
  CapturedOutput out;
  PointerEventMailbox mailbox;
  marker::MarkerQueue markerQueue;
  runThreads([&] {
    threads::spawn([&] { pointerEventThread(mailbox, markerQueue, lines, out.stream()); });
    threads::spawn([&] {
      for (const Callback& callback : callbacks) deliver(mailbox, callback);
    });
  });
  return {out.text(), drain(markerQueue)};
}

struct IntakeCase {
  const char* name;
  std::vector<Callback> callbacks;
  std::string output;
  std::vector<ExpectedMarker> markers;
};

class PointerIntake : public testing::TestWithParam<IntakeCase> {};

TEST_P(PointerIntake, OneLineAndOneMarkerPerEvent) {
  const IntakeCase& c = GetParam();
  const Outcome outcome = runIntake(c.callbacks);
  EXPECT_EQ(outcome.output, c.output);
  ASSERT_EQ(outcome.markers.size(), c.markers.size());
  for (std::size_t i = 0; i < c.markers.size(); ++i)
    EXPECT_EQ(outcome.markers[i].floats(), floatsOf(c.markers[i])) << "marker " << i;
}

constexpr ExpectedMarker none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Events, PointerIntake,
    testing::Values(
        IntakeCase{"PressBeforeAnyMotionIsBlueAtTheOrigin", {leftPress}, "mouse clicked\n", {Square{0, 0, blue}}},
        IntakeCase{"ReleaseAfterPressIsRedAtTheSamePlace",
                   {leftPress, leftRelease},
                   "mouse clicked\nmouse released\n",
                   {Square{0, 0, blue}, Square{0, 0, red}}},
        IntakeCase{"OtherButtonsAreIgnored",
                   {button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS), button(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS),
                    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE), button(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE)},
                   "",
                   {}},
        IntakeCase{"OverlapGoesToTheLowerLine",
                   {motion(7, 7), motion(8, 8), motion(18, 32)},
                   "mouse moved\nmouse moved\nmouse moved\n",
                   {Square{0, 0, red}, Square{12.5, 12.5, red}, Square{12.5, 25, red}}},
        IntakeCase{"EdgesOfTheSnappingRange",
                   {motion(-7, 100), motion(507, 100), motion(100, -7), motion(100, 507)},
                   "mouse moved\nmouse moved\nmouse moved\nmouse moved\n",
                   {Square{0, 100, red}, Square{500, 100, red}, Square{100, 0, red}, Square{100, 500, red}}},
        IntakeCase{"OffTheGridClearsTheMarker",
                   {motion(-8, 100), motion(508, 100), motion(100, -8), motion(100, 508), motion(600, 250)},
                   "mouse moved\nmouse moved\nmouse moved\nmouse moved\nmouse moved\n",
                   {none, none, none, none, none}},
        IntakeCase{"PressFarOutsideAfterMotionThere",
                   {motion(600, 600), leftPress, leftRelease},
                   "mouse moved\nmouse clicked\nmouse released\n",
                   {none, none, none}},
        IntakeCase{"ButtonsUseTheLastMotion",
                   {motion(100, 200), leftPress, button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS), leftRelease,
                    motion(300, 301), leftPress},
                   "mouse moved\nmouse clicked\nmouse released\nmouse moved\nmouse clicked\n",
                   {Square{100, 200, red}, Square{100, 200, blue}, Square{100, 200, red}, Square{300, 300, red},
                    Square{300, 300, blue}}},
        IntakeCase{"BurstOfMotionKeepsItsOrder",
                   {motion(0, 0), motion(25, 13), motion(50, 26), motion(76, 38), motion(99, 50), motion(700, 50),
                    motion(125, 63)},
                   "mouse moved\nmouse moved\nmouse moved\nmouse moved\nmouse moved\nmouse moved\nmouse moved\n",
                   {Square{0, 0, red}, Square{25, 12.5, red}, Square{50, 25, red}, Square{75, 37.5, red},
                    Square{100, 50, red}, none, Square{125, 62.5, red}}}),
    [](const testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.name); });

TEST(PointerIntakeMarkers, PressAndMotionAtOnePointDifferOnlyInRedAndBlue) {
  const Outcome outcome = runIntake({motion(260, 140), leftPress});
  ASSERT_EQ(outcome.markers.size(), 2u);
  const std::vector<float>& moved = outcome.markers[0].floats();
  const std::vector<float>& clicked = outcome.markers[1].floats();
  ASSERT_EQ(moved.size(), 30u);
  ASSERT_EQ(clicked.size(), 30u);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    switch (i % 5) {
      case 2:  // r
        EXPECT_EQ(moved[i], 1.0f) << i;
        EXPECT_EQ(clicked[i], 0.0f) << i;
        break;
      case 4:  // b
        EXPECT_EQ(moved[i], 0.0f) << i;
        EXPECT_EQ(clicked[i], 1.0f) << i;
        break;
      default:
        EXPECT_EQ(moved[i], clicked[i]) << i;
    }
  }
}

TEST(PointerIntakeMarkers, OffGridEventsShareOneEmptyArray) {
  const Outcome outcome = runIntake({motion(600, 0), motion(0, 600), leftPress});
  ASSERT_EQ(outcome.markers.size(), 3u);
  EXPECT_TRUE(outcome.markers[0].floats().empty());
  EXPECT_EQ(&outcome.markers[1].floats(), &outcome.markers[0].floats());
  EXPECT_EQ(&outcome.markers[2].floats(), &outcome.markers[0].floats());
}

// Events that put the square at one intersection in one colour post one
// shared array, however far apart they come: the arrays waiting in the
// queue cost it a reference each, not a square of their own.
TEST(PointerIntakeMarkers, SquaresAtOneIntersectionInOneColourShareOneArray) {
  const Outcome outcome = runIntake(
      {motion(100, 100), motion(103, 97), leftPress, motion(250, 250), leftRelease, motion(99, 104), leftPress});
  ASSERT_EQ(outcome.markers.size(), 7u);
  const auto* redAt100 = &outcome.markers[0].floats();
  const auto* blueAt100 = &outcome.markers[2].floats();
  EXPECT_EQ(*redAt100, floatsOf(Square{100, 100, red}));
  EXPECT_EQ(*blueAt100, floatsOf(Square{100, 100, blue}));
  EXPECT_EQ(&outcome.markers[1].floats(), redAt100);
  EXPECT_EQ(&outcome.markers[5].floats(), redAt100);
  EXPECT_EQ(&outcome.markers[6].floats(), blueAt100);
  EXPECT_NE(&outcome.markers[3].floats(), redAt100);
  EXPECT_EQ(&outcome.markers[4].floats(), &outcome.markers[3].floats());
  EXPECT_EQ(outcome.markers[4].floats(), floatsOf(Square{250, 250, red}));
}

// Every intersection in both colours, each visited twice (red, blue, red
// again): each array is the square of its own intersection and colour,
// whichever one came before. A table of shared squares indexed wrongly
// (the blue one of a row standing for the red one of the next, the last
// column of a row for the first of the next) hands one of them the array
// made for the other.
TEST(PointerIntakeMarkers, EveryIntersectionInEitherColourGetsItsOwnSquare) {
  const GridLinePositions lines = makeGridLinePositions();
  std::vector<Callback> callbacks;
  std::vector<ExpectedMarker> expected;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    for (std::size_t column = 0; column < lines.size(); ++column) {
      // A pixel half a pixel or less from the line snaps to it.
      callbacks.push_back(motion(static_cast<int>(lines[column]), static_cast<int>(lines[row])));
      callbacks.push_back(leftPress);
      callbacks.push_back(leftRelease);
      for (const Colour& colour : {red, blue, red}) expected.push_back(Square{lines[column], lines[row], colour});
    }
  }
  const Outcome outcome = runIntake(callbacks);
  ASSERT_EQ(outcome.markers.size(), expected.size());
  int wrong = 0;
  for (std::size_t i = 0; i < expected.size() && wrong < 10; ++i) {
    if (outcome.markers[i].floats() == floatsOf(expected[i])) continue;
    ++wrong;
    ADD_FAILURE() << "event " << i << ": not the " << (expected[i]->colour.b > 0 ? "blue" : "red") << " square at ("
                  << expected[i]->cx << ", " << expected[i]->cy << ")";
  }
}

// pointerEventThread as start-up runs it, on the grid's line table, with
// its mailbox, its marker queue and a captured output of its own.
class PointerEventThread : public testing::Test {
 protected:
  // Spawns the thread, writing to `out`; inside a run.
  void spawnPointerThread(std::FILE* out) {
    threads::spawn([this, out] { pointerEventThread(mailbox_, markerQueue_, lines_, out); });
  }
  void spawnPointerThread() { spawnPointerThread(out_.stream()); }

  // The lines written so far and the number of arrays waiting, "text/count".
  std::string writtenAndQueued() const { return out_.text() + "/" + std::to_string(markerQueue_.size()); }

  const GridLinePositions lines_ = makeGridLinePositions();
  CapturedOutput out_;
  PointerEventMailbox mailbox_;
  marker::MarkerQueue markerQueue_;
};

TEST_F(PointerEventThread, TakesAPostAtOnceWhileItWaits) {
  std::vector<std::string> seenAfterEachPost;
  runThreads([&] {
    spawnPointerThread();
    threads::spawn([&] {
      moveHandler(mailbox_, 250, 250);
      seenAfterEachPost.push_back(writtenAndQueued());
      clickHandler(mailbox_, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
      seenAfterEachPost.push_back(writtenAndQueued());
    });
  });
  EXPECT_EQ(seenAfterEachPost, (std::vector<std::string>{"mouse moved\n/1", "mouse moved\nmouse clicked\n/2"}));
}

// Several callbacks inside one pollEvents, as a fast mouse gives them: the
// handlers run on the callback worker while the frame loop's thread is
// suspended in its call, so nobody takes a marker array meanwhile, and the
// call returns as soon as the last handler has. Lines may still wait then;
// the frame loop's safe point after each time-slice expiry gives the
// pointer thread the processor, which handles at least one event each
// time. So every line is out, in order, and every array queued, after at
// most one expiry per callback of the poll.
TEST_F(PointerEventThread, HandlesEveryCallbackOfOnePollWithinOneExpiryPerCallbackAfterThePoll) {
  constexpr int callbacks = 5;
  std::string everyLine;
  for (int i = 0; i < callbacks; ++i) everyLine += "mouse moved\n";
  const std::string complete = everyLine + "/" + std::to_string(callbacks);
  std::string seenAfterTheExpiries;
  int expiries = 0;
  runThreads([&] {
    spawnPointerThread();
    threads::spawn([&] {
      auto pollEvents = [&] {
        for (int i = 0; i < callbacks; ++i) moveHandler(mailbox_, 100 + 10 * i, 100);
      };
      ASSERT_EQ(threads::runOnCallbackWorker(pollEvents), nullptr);
      for (; expiries < callbacks && writtenAndQueued() != complete; ++expiries) {
        TestSeam::requestPreemption();
        threads::preemptionPoint();  // the frame loop's safe point after the expiry
      }
      seenAfterTheExpiries = writtenAndQueued();
    });
  });
  EXPECT_EQ(seenAfterTheExpiries, complete) << "after " << expiries << " expiries";
  const std::vector<marker::MarkerArray> markers = drain(markerQueue_);
  ASSERT_EQ(markers.size(), std::size_t{callbacks});
  EXPECT_EQ(markers.back().floats(), floatsOf(Square{137.5f, 100, red}));
}

// The pointer thread preempted while it holds an event (its time slice
// ended), then a burst of callbacks in one poll: the worker that posts them
// finds the thread behind, not waiting, and the second post that finds an
// event already waiting gives it the processor, so that the lines keep pace
// with the posts and at most two events ever wait. A mailbox that let the
// worker go on would keep the whole burst waiting, its lines unwritten,
// until the worker's job ends or its time slice does.
TEST_F(PointerEventThread, ABurstPostedWhileItIsBehindYieldsToIt) {
  constexpr int burst = 50;
  auto linesWritten = [&] {
    const std::string text = out_.text();
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  int posted = 0;
  int largestLag = 0;  // events posted and not yet printed, after a post
  runThreads([&] {
    spawnPointerThread();
    threads::spawn([&] {
      TestSeam::requestPreemption();  // lands as the pointer thread takes this event
      moveHandler(mailbox_, 100, 100);
      ++posted;
      auto pollEvents = [&] {
        for (int i = 0; i < burst; ++i) {
          moveHandler(mailbox_, 110 + i, 100);
          ++posted;
          largestLag = std::max(largestLag, posted - linesWritten());
        }
      };
      ASSERT_EQ(threads::runOnCallbackWorker(pollEvents), nullptr);
    });
  });
  EXPECT_LE(largestLag, 2);
  EXPECT_LE(mailbox_.peakSize(), 2u);
  EXPECT_EQ(linesWritten(), burst + 1);
  EXPECT_EQ(markerQueue_.size(), std::size_t{burst + 1});
}

TEST_F(PointerEventThread, HandlesEventsPostedBeforeItFirstRuns) {
  runThreads([&] {
    moveHandler(mailbox_, 50, 50);
    clickHandler(mailbox_, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    spawnPointerThread();
  });
  EXPECT_EQ(out_.text(), "mouse moved\nmouse clicked\n");
  const std::vector<marker::MarkerArray> markers = drain(markerQueue_);
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[1].floats(), floatsOf(Square{50, 50, blue}));
}

// Standard output in non-blocking mode and full: the thread waits for the
// reader, and every event still gets its line, in order, and its marker.
TEST_F(PointerEventThread, WaitsForAFullNonBlockingOutputAndLosesNoLine) {
  constexpr int events = 2000;  // 24,000 bytes of lines for a pipe of 4,096
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  std::string read;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char chunk[1024];
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
      read.append(chunk, static_cast<std::size_t>(got));
  });

  runThreads([&] {
    spawnPointerThread(out);
    threads::spawn([&] {
      for (int i = 0; i < events; ++i) moveHandler(mailbox_, 100 + i % 2, 100);
    });
  });
  std::fclose(out);
  reader.join();
  ::close(fds[0]);

  std::string expected;
  for (int i = 0; i < events; ++i) expected += "mouse moved\n";
  EXPECT_TRUE(read == expected) << read.size() << " bytes of " << expected.size();
  EXPECT_EQ(markerQueue_.size(), static_cast<std::size_t>(events));
}

// An output on which writing a line fails: read-only, a full device, a pipe
// whose reader has gone. The first failure stops the lines; every event
// still gets its marker, the thread goes on taking events, and only an error
// that the caller did not bring about on purpose is reported, once.
struct BrokenOutput {
  const char* name;
  const char* path;  // opened with `mode`; null: a pipe without reader
  const char* mode;
  std::string report;
};

void PrintTo(const BrokenOutput& c, std::ostream* os) { *os << c.name; }

class PointerEventThreadOutputError : public PointerEventThread, public testing::WithParamInterface<BrokenOutput> {};

TEST_P(PointerEventThreadOutputError, StopsTheLinesAndGoesOnWithTheMarkers) {
  const BrokenOutput& c = GetParam();
  const auto previousSigpipe = std::signal(SIGPIPE, SIG_IGN);  // as the program has it
  std::FILE* broken = nullptr;
  if (c.path != nullptr) {
    broken = std::fopen(c.path, c.mode);
  } else {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    broken = ::fdopen(fds[1], "w");
  }
  ASSERT_NE(broken, nullptr);

  bool othersWentOn = false;
  testing::internal::CaptureStderr();
  runThreads([&] {
    spawnPointerThread(broken);
    threads::spawn([&] {
      moveHandler(mailbox_, 100, 100);  // handed over; its line fails
      moveHandler(mailbox_, 200, 200);
      clickHandler(mailbox_, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
      threads::spawn([&] { othersWentOn = true; });
    });
  });
  const std::string errors = testing::internal::GetCapturedStderr();
  std::fclose(broken);
  std::signal(SIGPIPE, previousSigpipe);

  EXPECT_EQ(TestSeam::failuresOfTheRun(), std::vector<std::string>{}) << "the pointer thread ended";
  EXPECT_EQ(errors, c.report);
  EXPECT_TRUE(othersWentOn);
  EXPECT_EQ(mailbox_.size(), 0u);
  const std::vector<marker::MarkerArray> markers = drain(markerQueue_);
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0].floats(), floatsOf(Square{100, 100, red}));
  EXPECT_EQ(markers[1].floats(), floatsOf(Square{200, 200, red}));
  EXPECT_EQ(markers[2].floats(), floatsOf(Square{200, 200, blue}));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PointerEventThreadOutputError,
    testing::Values(BrokenOutput{"ReadOnly", "/dev/null", "r",
                                 "unhandled exception: Fail: cannot write to standard output: Bad file descriptor\n"},
                    BrokenOutput{
                        "DeviceFull", "/dev/full", "w",
                        "unhandled exception: Fail: cannot write to standard output: No space left on device\n"},
                    BrokenOutput{"PipeWithoutReader", nullptr, nullptr, ""}),
    [](const testing::TestParamInfo<BrokenOutput>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::pointer
