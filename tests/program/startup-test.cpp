// Start-up of the program against the recording bridge, with the real
// scene, pointer path and runtime: the scene, markerQueue, the pointer
// path's threads and the frame loop, in that order.

#include "program.hpp"

#include "bridge/glfw-input.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"
#include "pointer/wiring.hpp"
#include "tests/support/fake-bridge.hpp"
#include "tests/support/intake-support.hpp"
#include "threads/scheduler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quadrel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

// What the mailbox watch was told, and when.
struct Watched {
  const pointer::PointerEventMailbox* pointerEvents;
  const marker::MarkerQueue* markerQueue;
  std::size_t markersWaiting;
};
std::vector<Watched> watched;

void watch(const pointer::PointerEventMailbox& pointerEvents, const marker::MarkerQueue& markerQueue) {
  fake::record("watch");
  watched.push_back({&pointerEvents, &markerQueue, markerQueue.size()});
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    watched.clear();
  }

  // Runs start-up as the program's first thread does. A left press comes
  // in as soon as the mouse-button callback is registered: it stands for
  // the first event of the run, which the pointer path prints and turns
  // into the blue square at the origin.
  void runApplication(program::MailboxWatch mailboxWatch = nullptr) {
    fake::bridge().onCall = [](const std::string& call) {
      if (call == "setMouseClickCallback(window)")
        fake::bridge().handlers[bridge::clickExportIndex](LEFT_MOUSE_BUTTON, MOUSE_PRESSED);
    };
    const pointer::PointerContext context{&bridge::exportHandlers(), &gridLines, out.stream()};
    threads::runScheduler([&context, mailboxWatch] { program::startProgram(context, mailboxWatch); });
  }

  const pointer::GridLinePositions gridLines = pointer::makeGridLinePositions();
  pointer::CapturedOutput out;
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

  runApplication(watch);

  const std::vector<std::string> calls = fake::withoutQueries(fake::bridge().calls);
  ASSERT_GT(calls.size(), openingCalls.size());
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(openingCalls.size())),
              ElementsAreArray(openingCalls));
  const auto wired = std::find(calls.begin(), calls.end(), "watch");
  ASSERT_NE(wired, calls.end());
  // The layer set-up ends with the marker layout; then the pointer path,
  // watched before its first event; its set-up thread registers the
  // callbacks for this window, then its event thread handles the press,
  // and the frame loop comes last: its first pass takes the square that
  // the event thread posted to the same queue.
  EXPECT_EQ(*(wired - 1), "enableVertexAttribArray(1)");
  EXPECT_THAT(std::vector<std::string>(wired, calls.end()),
              ElementsAreArray({"watch", "setMouseMoveCallback(window)", "setMouseClickCallback(window)",
                                "windowShouldClose(window)", "bindBuffer(5)", "bufferData(30, STATIC_DRAW)",
                                "windowShouldClose(window)", "terminate"}));
  EXPECT_EQ(out.text(), "mouse clicked\n");
  // The watch is told once, of the two mailboxes that the press went
  // through.
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0].pointerEvents->peakSize(), 1u);
  EXPECT_EQ(watched[0].markerQueue->peakSize(), 1u);
  EXPECT_EQ(watched[0].markerQueue->size(), 0u);
}

TEST_F(StartupTest, EachRunHasAnEmptyMarkerQueueOfItsOwn) {
  fake::bridge().closeFlag = [](int) { return 1; };  // the square stays in the queue
  runApplication(watch);
  runApplication(watch);
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_EQ(watched[0].markersWaiting, 0u);
  EXPECT_EQ(watched[1].markersWaiting, 0u);
  EXPECT_EQ(watched[0].markerQueue->size(), 1u);
  EXPECT_NE(watched[0].markerQueue, watched[1].markerQueue);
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
