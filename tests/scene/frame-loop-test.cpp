// The frame loop's passes, against the recording bridge.

#include "scene/frame-loop.hpp"

#include "bridge/glfw-export.hpp"
#include "marker/marker-queue.hpp"
#include "tests/support/fake-bridge.hpp"
#include "tests/threads/test-seam.hpp"
#include "threads/failure.hpp"
#include "threads/scheduler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quadrel::scene {
namespace {

using marker::MarkerArray;
using marker::MarkerQueue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using threads::detail::TestSeam;

constexpr DrawLayers layers{.gridLayer = {11, 12}, .markerLayer = {21, 22}};

MarkerArray markerArray(std::size_t floats) { return MarkerArray(std::vector<float>(floats, 0.25f)); }

// The drawing order is pinned here and in tests/program/startup-test.cpp.
// On X11 a pass that draws is the draw step, pollEvents and swapBuffers,
// with no viewport call. Where the viewport follows the framebuffer
// (Wayland), the pass first asks for a newly reported framebuffer size and
// sets the viewport from it when there is one: a framebuffer larger than
// the window (a scale of 2) would otherwise show the picture in its
// lower-left quarter.
std::vector<std::string> drawnPass(std::int32_t markerVertexCount) {
  std::vector<std::string> calls{"windowShouldClose(window)"};
  for (std::string& c : fake::drawStepCalls(11, 12, 21, 22, markerVertexCount)) calls.push_back(std::move(c));
  calls.push_back("pollEvents");
  calls.push_back("swapBuffers(window)");
  return calls;
}

std::vector<std::string> drawnPassFollowingTheFramebuffer(std::int32_t markerVertexCount,
                                                          std::optional<std::string> viewport = {}) {
  std::vector<std::string> calls = drawnPass(markerVertexCount);
  const auto drawing = calls.insert(calls.begin() + 1, "?takeFramebufferSize");
  if (viewport) calls.insert(drawing + 1, *viewport);
  return calls;
}

// The close test that ends the loop, on X11 (the default of the fake).
const std::vector<std::string> closingPass = {"windowShouldClose(window)", "?getPlatform", "terminate"};

std::vector<std::string> uploadPass(std::size_t floats) {
  return {"windowShouldClose(window)", "bindBuffer(21)", "bufferData(" + std::to_string(floats) + ", STATIC_DRAW)"};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class FramePassTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }

  PassResult pass() { return framePass(fake::window(), layers, queue, state); }

  MarkerQueue queue;
  FrameState state;
};

TEST_F(FramePassTest, WithNothingWaitingDrawsPollsAndSwaps) {
  EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_THAT(fake::bridge().calls, ElementsAreArray(joined({drawnPass(0), drawnPass(0)})));
}

TEST_F(FramePassTest, AWaitingArrayIsUploadedAndEndsThePass) {
  const MarkerArray array = markerArray(30);
  queue.post(array);

  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(state.markerVertexCount, 6);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_THAT(fake::bridge().calls, ElementsAreArray(uploadPass(30)));
  ASSERT_EQ(fake::bridge().uploads.size(), 1u);
  EXPECT_EQ(fake::bridge().uploads[0], array.floats().data());  // the posted floats themselves

  EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_THAT(fake::bridge().calls, ElementsAreArray(joined({uploadPass(30), drawnPass(6)})));
}

TEST_F(FramePassTest, WaitingArraysAreUploadedOnePerPassBeforeTheNextFrame) {
  for (const std::size_t floats : {30u, 0u, 32u}) queue.post(markerArray(floats));
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_THAT(fake::bridge().calls,
              ElementsAreArray(joined({uploadPass(30), uploadPass(0), uploadPass(32), drawnPass(6)})));
}

// There is no null array to post: "no marker" is an array of no floats,
// made empty or taken as the shared default.
static_assert(!std::is_constructible_v<MarkerArray, std::nullptr_t>);

TEST_F(FramePassTest, EmptyOrDefaultArrayClearsTheMarker) {
  for (const MarkerArray& clearing : {markerArray(0), MarkerArray{}}) {
    fake::reset();
    state.markerVertexCount = 6;
    queue.post(clearing);
    EXPECT_EQ(pass(), PassResult::Uploaded);
    EXPECT_EQ(state.markerVertexCount, 0);
    EXPECT_THAT(fake::bridge().calls, ElementsAreArray(uploadPass(0)));
  }
}

// Moving hands the floats over; what is left behind clears the marker when
// posted, as no marker does, and takes a new array like any other.
TEST_F(FramePassTest, MovedFromArrayClearsTheMarker) {
  MarkerArray source = markerArray(30);
  const MarkerArray taken = std::move(source);
  EXPECT_EQ(taken.floats().size(), 30u);
  EXPECT_TRUE(source.floats().empty());  // NOLINT(bugprone-use-after-move): what is left is the point
  state.markerVertexCount = 6;
  queue.post(source);
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(state.markerVertexCount, 0);
  source = markerArray(12);
  EXPECT_EQ(source.floats().size(), 12u);
}

// Any nonzero close flag ends the loop, ahead of arrays still waiting, and
// nothing of the bridge follows terminate.
TEST_F(FramePassTest, CloseRequestWinsOverWaitingArrays) {
  for (const std::int32_t flag : {1, 2, -1}) {
    SCOPED_TRACE(flag);
    fake::reset();
    fake::bridge().closeFlag = [flag](int) { return flag; };
    queue.post(markerArray(30));
    EXPECT_EQ(pass(), PassResult::Closed);
    EXPECT_THAT(fake::bridge().calls, ElementsAreArray(closingPass));
  }
  EXPECT_EQ(queue.size(), 3u);
}

// Where the viewport follows the framebuffer, the size comes in through
// the library's callback inside pollEvents; the next pass that draws sets
// it before drawing, once, and an upload pass leaves it for that one.
TEST_F(FramePassTest, AReportedFramebufferSizeBecomesTheViewportOfTheNextFrame) {
  state.viewport = Viewport::FollowsFramebuffer;
  fake::bridge().reportedSizes = {{1000, 1000}};
  queue.post(markerArray(30));
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_THAT(fake::bridge().calls,
              ElementsAreArray(joined({uploadPass(30), drawnPassFollowingTheFramebuffer(6, "viewport(1000, 1000)"),
                                       drawnPassFollowingTheFramebuffer(6)})));
}

// With the context's own viewport (X11) no pass asks for a size or sets
// the viewport, whatever the library would report: another client can make
// it report any size at all.
TEST_F(FramePassTest, WithTheContextsOwnViewportNoSizeReachesTheDrawing) {
  ASSERT_EQ(state.viewport, Viewport::AsCreated);
  fake::bridge().reportedSizes = {{1, 1}, {0, 0}, {65535, 65535}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pass(), PassResult::Drew);
  EXPECT_THAT(fake::bridge().calls, ElementsAreArray(joined({drawnPass(0), drawnPass(0), drawnPass(0)})));
  EXPECT_EQ(fake::bridge().reportedSizes.size(), 3u);
}

// A close flag with a working connection is a close request, on either
// window system; the Wayland connection is asked only on Wayland, where it
// exists (elsewhere the library would note an error of its own).
TEST_F(FramePassTest, CloseFlagWithAWorkingConnectionClosesTheWindow) {
  struct Case {
    const char* name;
    std::int32_t platform;
    std::int32_t displayError;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"X11", PLATFORM_X11, 0, closingPass},
      {"X11, whatever a Wayland connection would say", PLATFORM_X11, 32, closingPass},
      {"Wayland",
       PLATFORM_WAYLAND,
       0,
       {"windowShouldClose(window)", "?getPlatform", "?waylandDisplayError", "terminate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::bridge().closeFlag = [](int) { return 1; };
    fake::bridge().platform = c.platform;
    fake::bridge().displayError = c.displayError;
    EXPECT_EQ(pass(), PassResult::Closed);
    EXPECT_THAT(fake::bridge().calls, ElementsAreArray(c.calls));
  }
}

// The window library sets the close flag when its Wayland connection
// breaks and says nothing else: the broken connection is a failure that
// names it, before anything else of the bridge (terminate included).
TEST_F(FramePassTest, CloseFlagWithABrokenWaylandConnectionFailsAndNamesIt) {
  fake::Bridge& f = fake::bridge();
  f.closeFlag = [](int) { return 1; };
  f.platform = PLATFORM_WAYLAND;
  f.displayError = 32;  // EPIPE
  std::string failure = "(no failure)";
  try {
    pass();
  } catch (const threads::Fail& fail) {
    failure = fail.what();
  }
  EXPECT_EQ(failure, "the display connection was lost");
  EXPECT_THAT(f.calls, ElementsAre("windowShouldClose(window)", "?getPlatform", "?waylandDisplayError"));
}

TEST(FrameLoopTest, RunsPassesUntilTheWindowIsToClose) {
  fake::reset();
  fake::bridge().closeFlag = [](int n) { return n < 4 ? 0 : 7; };
  MarkerQueue queue;
  queue.post(markerArray(30));
  queue.post(markerArray(35));

  frameLoop(fake::window(), layers, queue, Viewport::AsCreated);

  EXPECT_THAT(fake::bridge().calls,
              ElementsAreArray(joined({uploadPass(30), uploadPass(35), drawnPass(7), drawnPass(7), closingPass})));
}

// Where the frame loop lets another thread run after a time-slice expiry:
// only at the end of a pass or when its poll leaves its atomic section;
// never within a draw sequence, and never inside a bridge call.
TEST(FrameLoopTest, PreemptionTakesEffectOnlyAtSafePoints) {
  struct Case {
    const char* name;
    bool arrayWaiting;
    std::string expiresDuring;  // the bridge call during which the time slice runs out
    std::string runsAfter;      // the call after which the other thread gets the processor
  };
  const Case cases[] = {
      {"draw sequence", false, "clearColor(1, 1, 1, 1)", "swapBuffers(window)"},
      {"grid draw", false, "drawArrays(TRIANGLES, 0, 468)", "swapBuffers(window)"},
      {"event polling", false, "pollEvents", "swapBuffers(window)"},
      {"upload", true, "bindBuffer(21)", "bufferData(30, STATIC_DRAW)"},
      {"close test, before the poll", true, "windowShouldClose(window)", "windowShouldClose(window)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    MarkerQueue queue;
    if (c.arrayWaiting) queue.post(markerArray(30));
    fake::bridge().closeFlag = [](int n) { return n < 2 ? 0 : 1; };
    bool expired = false;
    fake::bridge().onCall = [&](const std::string& call) {
      if (expired || call != c.expiresDuring) return;
      expired = true;
      // Inside a bridge call, as a timer expiry would find it.
      threads::atomicBegin();
      threads::spawn([] { fake::record("other thread"); });
      TestSeam::requestPreemption();
      threads::atomicEndDeferred();
    };

    threads::runScheduler([&] { frameLoop(fake::window(), layers, queue, Viewport::AsCreated); });

    const std::vector<std::string>& calls = fake::bridge().calls;
    const auto trigger = std::find(calls.begin(), calls.end(), c.expiresDuring);
    const auto other = std::find(calls.begin(), calls.end(), "other thread");
    ASSERT_NE(other, calls.end());
    ASSERT_NE(other, calls.begin());
    EXPECT_EQ(*(other - 1), c.runsAfter);
    EXPECT_TRUE(trigger < other);
    EXPECT_EQ(calls.back(), "terminate");
  }
}

// markerQueue's flow control: a post to an empty queue never yields; a
// post while an array waits yields to the threads that are ready, and with
// none ready the poster continues at once, every array kept in order.
TEST(MarkerQueueFlow, APostYieldsOnlyWhileAnArrayWaitsAndGoesOnAtOnceWithNobodyReady) {
  for (const bool otherReady : {true, false}) {
    SCOPED_TRACE(otherReady ? "another thread ready" : "no other thread ready");
    MarkerQueue queue;
    std::vector<std::string> log;
    threads::runScheduler([&] {
      threads::spawn([&] {
        for (std::size_t n : {30, 0, 35}) {
          queue.post(markerArray(n));
          log.push_back("posted " + std::to_string(n));
        }
      });
      if (otherReady) threads::spawn([&] { log.push_back("other"); });
    });
    const std::vector<std::string> expected =
        otherReady ? std::vector<std::string>{"posted 30", "other", "posted 0", "posted 35"}
                   : std::vector<std::string>{"posted 30", "posted 0", "posted 35"};
    EXPECT_EQ(log, expected);
    std::vector<std::size_t> taken;
    while (const std::optional<MarkerArray> array = queue.poll()) taken.push_back(array->floats().size());
    EXPECT_THAT(taken, ElementsAre(30, 0, 35));
  }
}

// The frame loop ready behind a poster that posts a second array: the yield
// gives the frame loop its turn, which takes both waiting arrays, one pass
// each, before it draws, and only then does the poster go on.
TEST(MarkerQueueFlow, TheFrameLoopTakesTheWaitingArraysBeforeThePosterGoesOn) {
  fake::reset();
  fake::bridge().closeFlag = [](int n) { return n < 3 ? 0 : 1; };
  MarkerQueue queue;
  threads::runScheduler([&] {
    threads::spawn([&] {
      queue.post(markerArray(30));
      queue.post(markerArray(35));
      fake::record("poster goes on");
    });
    threads::spawn([&] { frameLoop(fake::window(), layers, queue, Viewport::AsCreated); });
  });
  EXPECT_THAT(
      fake::bridge().calls,
      ElementsAreArray(joined({uploadPass(30), uploadPass(35), drawnPass(7), closingPass, {"poster goes on"}})));
}

}  // namespace
}  // namespace quadrel::scene
