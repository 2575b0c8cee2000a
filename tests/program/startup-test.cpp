// Start-up of the program against the recording bridge, with the real
// scene, pointer path and runtime: the scene, markerQueue, the pointer
// path's threads and the frame loop, in the order that startProgram
// spawns them; and a failed start-up, through runProgram's exit.

#include "program.hpp"

#include "bridge/glfw-export.hpp"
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
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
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

// The environment variables that name a display, set for a test and put
// back after it.
class DisplayVariables {
 public:
  DisplayVariables() {
    for (const char* name : names)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  ~DisplayVariables() {
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Sets the three: a value, or unset for std::nullopt.
  static void set(std::optional<std::string> waylandDisplay, std::optional<std::string> runtimeDir,
                  std::optional<std::string> display) {
    const std::optional<std::string>* values[] = {&waylandDisplay, &runtimeDir, &display};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (values[i]->has_value()) ::setenv(names[i], values[i]->value().c_str(), 1);
      else ::unsetenv(names[i]);
    }
  }

 private:
  static constexpr const char* names[] = {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DISPLAY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    watched.clear();
    // An X display, as the tests of the program have it.
    DisplayVariables::set(std::nullopt, std::nullopt, ":7");
  }

  // Runs start-up as the program's first thread does. A left press comes
  // in as soon as the mouse-button callback is registered: it stands for
  // the first event of the run, which the pointer path prints and turns
  // into the blue square at the origin.
  void runApplication(program::MailboxWatch mailboxWatch = nullptr) {
    fake::bridge().onCall = [this](const std::string& call) {
      if (call != "setMouseClickCallback(window)") return;
      fake::bridge().handlers[bridge::clickExportIndex](LEFT_MOUSE_BUTTON, MOUSE_PRESSED);
      printedByThePress = out.text();
    };
    const pointer::PointerResources resources{&bridge::exportHandlers(), &gridLines, out.stream()};
    threads::runScheduler([&resources, mailboxWatch] { program::startProgram(resources, mailboxWatch); });
  }

  const pointer::GridLinePositions gridLines = pointer::makeGridLinePositions();
  pointer::CapturedOutput out;
  // What was printed when the press's handler returned to the set-up thread.
  std::string printedByThePress = "(no press)";
  DisplayVariables variables;
};

// Start-up's calls up to the drawing's first, queries included. The window
// system is chosen from the environment before init (an X display here);
// the window is named for the launcher on either window system.
const std::vector<std::string> openingCalls = {
    "?platformSupported(WAYLAND)",
    "?platformSupported(X11)",
    "platformHint(X11)",
    "withoutDecorationLibrary",
    "guardWindowLibraryMemory",
    "init",
    "setDisplayLostHandler",
    "setXErrorHandler",
    "dropUnusedEvents",
    "windowHint(CONTEXT_VERSION_MAJOR, 3)",
    "windowHint(DEPRECATED, 0)",
    "windowHint(SAMPLES, 4)",
    "windowHint(RESIZABLE, 0)",
    "waylandAppIdHint(quadrel)",
    "windowHintString(X11_INSTANCE_NAME, quadrel)",
    "windowHintString(X11_CLASS_NAME, Quadrel)",
    "createWindow(500, 500, Ormet - Quadrel)",
    "?getPlatform",
    "setWindowIcon(window)",
    "makeContextCurrent(window)",
    "loadGlad",
};

// What keeps the viewport on the framebuffer's size: start-up sets it from
// the framebuffer after the layers and registers the size callback, and
// every pass that draws asks for a newly reported size. Wayland's
// framebuffer can be larger than the window (a scale of 2), which would
// otherwise show the picture in its lower-left quarter; X11's is the
// window's, and there none of these calls is made.
const std::vector<std::string> viewportCalls = {
    "?getFramebufferSize(window)",
    "viewport(500, 500)",
    "setFramebufferSizeCallback(window)",
};
bool followsTheViewport(const std::string& call) {
  for (const char* start : {"?getFramebufferSize", "viewport(", "setFramebufferSizeCallback", "?takeFramebufferSize"})
    if (call.starts_with(start)) return true;
  return false;
}

TEST_F(StartupTest, OpensTheWindowBuildsTheLayersWiresThePointerAndStartsTheFrameLoop) {
  fake::bridge().closeFlag = [](int n) { return n < 1 ? 0 : 1; };

  runApplication(watch);

  const std::vector<std::string>& all = fake::bridge().calls;
  ASSERT_GT(all.size(), openingCalls.size());
  EXPECT_THAT(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(openingCalls.size())),
              ElementsAreArray(openingCalls));
  // On X11 the drawing keeps the context's own viewport.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), followsTheViewport), 0);
  const std::vector<std::string> calls = fake::withoutQueries(all);
  const auto wired = std::find(calls.begin(), calls.end(), "watch");
  ASSERT_NE(wired, calls.end());
  // The layer set-up ends with the marker layout; then the pointer path,
  // watched before its first event; its set-up thread
  // registers the callbacks for this window, then its event thread handles
  // the press, and the frame loop comes last: its first pass takes the
  // square that the event thread posted to the same queue.
  EXPECT_EQ(*(wired - 1), "enableVertexAttribArray(1)");
  EXPECT_THAT(std::vector<std::string>(wired, calls.end()),
              ElementsAreArray({"watch", "setMouseMoveCallback(window)", "setMouseClickCallback(window)",
                                "windowShouldClose(window)", "bindBuffer(5)", "bufferData(30, STATIC_DRAW)",
                                "windowShouldClose(window)", "terminate"}));
  // pointerEventThread was spawned after the set-up thread, so the press
  // waited in its mailbox until the set-up thread had ended.
  EXPECT_EQ(printedByThePress, "");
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

// A start-up step that fails ends the process, through runProgram as the
// program runs it, with status 1 and one line naming it, and nothing of the
// bridge is called after it.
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
  std::vector<std::string> untilInit(openingCalls.begin(),
                                     std::find(openingCalls.begin(), openingCalls.end(), "init") + 1);
  untilInit.push_back("?getError");
  const Case cases[] = {
      {"nobody serves the display", 0, false, "X11: Failed to open display :7", 1, 0, "", untilInit,
       "unhandled exception: Fail: cannot initialise the window library: X11: Failed to open display :7"},
      {"init fails without a description", 0, false, nullptr, 1, 0, "", untilInit,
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
      EXPECT_EXIT(program::runProgram(), ExitedWithCode(1), ::testing::EndsWith("?shaderInfoLog(7)\n" + expected));
    } else {
      EXPECT_EXIT(program::runProgram(), ExitedWithCode(1), ::testing::Eq(expected));
    }
  }
}

// The window system comes from the environment, before init; the library
// is told to use that one alone. Wayland has no window icons: the icon is
// set on X11 alone.
struct WindowSystemCase {
  const char* name;
  std::optional<std::string> waylandDisplay;
  std::optional<std::string> runtimeDir;
  std::optional<std::string> display;
  bool waylandSupported;
  std::string hint;       // the platformHint record
  std::int32_t platform;  // what the library then says it connected to
  bool iconSet;
  std::int32_t probeError;  // what the look at the compositor gives (0: it answered)
};

void PrintTo(const WindowSystemCase& c, std::ostream* os) { *os << c.name; }

class WindowSystemTest : public StartupTest, public ::testing::WithParamInterface<WindowSystemCase> {
 protected:
  // The case's environment and what the stand-in for the library says in it.
  fake::Bridge& arrange() {
    const WindowSystemCase& c = GetParam();
    DisplayVariables::set(c.waylandDisplay, c.runtimeDir, c.display);
    fake::Bridge& f = fake::bridge();
    f.waylandSupported = c.waylandSupported;
    f.waylandProbeError = c.probeError;
    f.platform = c.platform;
    return f;
  }
};

TEST_P(WindowSystemTest, IsChosenBeforeInitAndTheIconSetOnX11Alone) {
  const WindowSystemCase& c = GetParam();
  fake::Bridge& f = arrange();
  f.closeFlag = [](int) { return 1; };

  runApplication();

  const std::vector<std::string> calls = fake::withoutQueries(f.calls);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              ElementsAreArray({c.hint, std::string("withoutDecorationLibrary"),
                                std::string("guardWindowLibraryMemory"), std::string("init")}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "setWindowIcon(window)"), c.iconSet ? 1 : 0);
}

// The viewport follows the framebuffer on Wayland alone: set from its size
// right after the layers, then from each size reported, checked before
// every frame; on X11 no call of it is made at all.
TEST_P(WindowSystemTest, TheViewportFollowsTheFramebufferOnWaylandAlone) {
  const WindowSystemCase& c = GetParam();
  fake::Bridge& f = arrange();
  f.closeFlag = [](int n) { return n < 3 ? 0 : 1; };  // the square's upload, then two frames

  runApplication();

  const std::vector<std::string>& all = f.calls;
  if (c.platform != PLATFORM_WAYLAND) {
    EXPECT_EQ(std::count_if(all.begin(), all.end(), followsTheViewport), 0);
    return;
  }
  const auto layout = std::find(all.begin(), all.end(), "enableVertexAttribArray(1)");
  ASSERT_NE(layout, all.end());
  ASSERT_GE(all.end() - layout, static_cast<long>(viewportCalls.size()) + 1);
  EXPECT_THAT(std::vector<std::string>(layout + 1, layout + 1 + static_cast<long>(viewportCalls.size())),
              ElementsAreArray(viewportCalls));
  // Each frame asks first: right after its close test, before the clear.
  std::vector<std::string> afterTheCloseTests;
  for (auto call = all.begin(); call + 1 < all.end(); ++call)
    if (*call == "windowShouldClose(window)") afterTheCloseTests.push_back(*(call + 1));
  EXPECT_THAT(afterTheCloseTests,
              ElementsAreArray({"bindBuffer(5)", "?takeFramebufferSize", "?takeFramebufferSize", "?getPlatform"}));
}

INSTANTIATE_TEST_SUITE_P(
    Startup, WindowSystemTest,
    ::testing::Values(WindowSystemCase{"WaylandSession", "wayland-0", "/run/user/1000", ":0", true,
                                       "platformHint(WAYLAND)", PLATFORM_WAYLAND, false, 0},
                      WindowSystemCase{"XDisplayAlone", std::nullopt, "/run/user/1000", ":0", true, "platformHint(X11)",
                                       PLATFORM_X11, true, 0},
                      WindowSystemCase{"WaylandSessionWithALibraryOfX11Alone", "wayland-0", "/run/user/1000", ":0",
                                       false, "platformHint(X11)", PLATFORM_X11, true, 0},
                      WindowSystemCase{"SilentCompositorWithAnXDisplay", "wayland-0", "/run/user/1000", ":0", true,
                                       "platformHint(X11)", PLATFORM_X11, true, ETIMEDOUT}),
    [](const auto& info) { return std::string(info.param.name); });

// With no display named at all, start-up stops before init, with one line
// that names both variables.
TEST_F(StartupTest, WithoutADisplayStopsBeforeInitWithOneLineNamingBothVariables) {
  DisplayVariables::set(std::nullopt, std::nullopt, std::nullopt);
  fake::bridge().echo = true;
  EXPECT_EXIT(program::runProgram(), ExitedWithCode(1),
              ::testing::Eq("?platformSupported(WAYLAND)\n?platformSupported(X11)\n"
                            "unhandled exception: Fail: no display to open the window on: neither WAYLAND_DISPLAY "
                            "nor DISPLAY is set; start the program from a terminal of your desktop session\n"));
}

// A named compositor is looked at before anything of the window library
// runs; where it does not answer and nothing else is there, one line says
// what was tried. Where X11 is tried instead and fails too, its line
// names the compositor as well.
TEST_F(StartupTest, ACompositorThatDoesNotAnswerIsNamedInTheLine) {
  const std::string tried =
      "WAYLAND_DISPLAY names the socket /run/user/1000/wayland-0, but its compositor did not answer within 3 seconds";
  DisplayVariables::set("wayland-0", "/run/user/1000", std::nullopt);
  fake::bridge().waylandProbeError = ETIMEDOUT;
  fake::bridge().echo = true;
  EXPECT_EXIT(program::runProgram(), ExitedWithCode(1),
              ::testing::Eq("?platformSupported(WAYLAND)\n?platformSupported(X11)\n"
                            "?probeWaylandCompositor(/run/user/1000/wayland-0, 3000)\n"
                            "unhandled exception: Fail: no display to open the window on: " +
                            tried +
                            ", and DISPLAY is not set; start the program from a terminal of your desktop "
                            "session\n"));

  fake::reset();
  DisplayVariables::set("wayland-0", "/run/user/1000", ":7");
  fake::Bridge& f = fake::bridge();
  f.waylandProbeError = ETIMEDOUT;
  f.initResult = 0;
  f.errorText = "X11: Failed to open display :7";
  EXPECT_EXIT(program::runProgram(), ExitedWithCode(1),
              ::testing::Eq("unhandled exception: Fail: cannot initialise the window library: X11: Failed to open "
                            "display :7 (" +
                            tried + ")\n"));
}

}  // namespace
}  // namespace quadrel
