// Start-up, against the recording bridge and a recording pointer wiring.

#include "scene/startup.hpp"

#include "marker/marker-queue.hpp"
#include "tests/scene/fake-bridge.hpp"
#include "threads/scheduler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quadrel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

// What the wiring does besides recording itself: it stands for the pointer
// path's two threads and its first marker.
using WiringBody = std::function<void(GLFWwindow*, marker::MarkerQueue&)>;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }

  // Runs start-up with a recording pointer wiring that then does `body`.
  void runApplication(WiringBody body = nullptr) {
    const scene::PointerWiring wiring = [this, &body](GLFWwindow* window, marker::MarkerQueue& markerQueue) {
      ++wiringCalls;
      fake::record(std::string("wirePointer(") + (window == fake::window() ? "window" : "other window") + ")");
      if (body) body(window, markerQueue);
    };
    threads::runScheduler([&wiring] { scene::applicationMain(wiring); });
  }

  int wiringCalls = 0;
};

const std::vector<std::string> openingCalls = {
    "init",
    "setDisplayLostHandler",
    "setXErrorHandler",
    "dropSelectionRequests",
    "windowHint(CONTEXT_VERSION_MAJOR, 3)",
    "windowHint(DEPRECATED, 0)",
    "windowHint(SAMPLES, 4)",
    "windowHint(RESIZABLE, 0)",
    "createWindow(500, 500, Ormet - Quadrel)",
    "setWindowIcon(window)",
    "makeContextCurrent(window)",
    "loadGlad",
};

TEST_F(StartupTest, OpensTheWindowBuildsTheLayersWiresThePointerAndStartsTheFrameLoop) {
  fake::bridge().closeFlag = [](int n) { return n < 1 ? 0 : 1; };

  runApplication([](GLFWwindow*, marker::MarkerQueue& markerQueue) {
    markerQueue.post(marker::MarkerArray(std::vector<float>(30, 0.5f)));
    threads::spawn([] { fake::record("pointer thread"); });
  });

  const std::vector<std::string> calls = fake::withoutQueries(fake::bridge().calls);
  ASSERT_GT(calls.size(), openingCalls.size());
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(openingCalls.size())),
              ElementsAreArray(openingCalls));
  const auto wired = std::find(calls.begin(), calls.end(), "wirePointer(window)");
  ASSERT_NE(wired, calls.end());
  // The layer set-up ends with the marker layout; then the wiring, then
  // its thread, and the frame loop last: its first pass takes the marker
  // that the wiring posted to the same queue.
  EXPECT_EQ(*(wired - 1), "enableVertexAttribArray(1)");
  EXPECT_THAT(std::vector<std::string>(wired, calls.end()),
              ElementsAreArray({"wirePointer(window)", "pointer thread", "windowShouldClose(window)", "bindBuffer(5)",
                                "bufferData(30, STATIC_DRAW)", "windowShouldClose(window)", "terminate"}));
  // The wiring handed in is the one called, once.
  EXPECT_EQ(wiringCalls, 1);
}

TEST_F(StartupTest, EachRunHasAnEmptyMarkerQueueOfItsOwn) {
  std::vector<marker::MarkerQueue*> queues;
  const WiringBody body = [&](GLFWwindow*, marker::MarkerQueue& markerQueue) {
    EXPECT_EQ(markerQueue.size(), 0u);
    queues.push_back(&markerQueue);
    markerQueue.post(marker::MarkerArray{});
  };
  fake::bridge().closeFlag = [](int) { return 1; };  // the array stays in the queue
  runApplication(body);
  runApplication(body);
  ASSERT_EQ(queues.size(), 2u);
  EXPECT_NE(queues[0], queues[1]);
}

// A start-up step that fails ends the process with status 1 and one line
// naming it, and nothing of the bridge is called after it.
TEST_F(StartupTest, FailureToOpenTheWindowOrBuildTheLayersEndsTheProcess) {
  struct Case {
    const char* name;
    std::int32_t initResult;
    bool windowFails;
    const char* errorText;
    std::int32_t loadResult;
    std::uint32_t brokenShader;
    std::string log;
    std::vector<std::string> callsUntilFailure;
    std::string line;
  };
  std::vector<std::string> untilWindow(
      openingCalls.begin(),
      std::find(openingCalls.begin(), openingCalls.end(), "createWindow(500, 500, Ormet - Quadrel)") + 1);
  untilWindow.push_back("?getError");
  const Case cases[] = {
      {"no display",
       0,
       false,
       "X11: The DISPLAY environment variable is missing",
       1,
       0,
       "",
       {"init", "?getError"},
       "unhandled exception: Fail: cannot initialise the window library: X11: The DISPLAY environment variable is "
       "missing"},
      {"init fails without a description",
       0,
       false,
       nullptr,
       1,
       0,
       "",
       {"init", "?getError"},
       "unhandled exception: Fail: cannot initialise the window library"},
      {"no OpenGL 3 context", 1, true, "GLX: Failed to create context: GLXBadFBConfig", 1, 0, "", untilWindow,
       "unhandled exception: Fail: cannot open the window: GLX: Failed to create context: GLXBadFBConfig"},
      {"no entry points", 1, false, nullptr, 0, 0, "", openingCalls,
       "unhandled exception: Fail: cannot load the OpenGL entry points"},
      {"shader does not compile",
       1,
       false,
       nullptr,
       1,
       7,
       "0:3(1): error: syntax error\n0:4(1): error: more",
       {},
       "unhandled exception: Fail: the marker fragment shader does not compile: 0:3(1): error: syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::Bridge& f = fake::bridge();
    f.initResult = c.initResult;
    f.windowFails = c.windowFails;
    f.errorText = c.errorText;
    f.loadResult = c.loadResult;
    f.brokenShader = c.brokenShader;
    f.infoLog = c.log;
    f.echo = true;
    std::string expected;
    for (const std::string& call : c.callsUntilFailure) expected += call + "\n";
    expected += c.line + "\n";
    if (c.callsUntilFailure.empty()) {
      EXPECT_EXIT(runApplication(), ExitedWithCode(1), ::testing::EndsWith("?shaderInfoLog(7)\n" + expected));
    } else {
      EXPECT_EXIT(runApplication(), ExitedWithCode(1), ::testing::Eq(expected));
    }
  }
}

}  // namespace
}  // namespace quadrel
