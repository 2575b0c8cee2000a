// The pointer wiring against the real window library, uninitialised: each
// slot is filled before its callback is registered, and the mailbox it
// hands back is the one the handlers post to.

#include "pointer/wiring.hpp"

#include "tests/support/intake-support.hpp"
#include "tests/threads/test-seam.hpp"
#include "threads/failure.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quadrel::pointer {
namespace {

void undefinedExport(std::int32_t, std::int32_t) { throw threads::Fail("undefined export"); }

// Wires the pointer path and spawns its two threads as program.cpp:
// startProgram does, the set-up thread first.
const PointerEventMailbox& startPointerPath(GLFWwindow* window, const PointerResources& resources,
                                            marker::MarkerQueue& markerQueue) {
  PointerPath path = wirePointer(window, resources, markerQueue);
  threads::spawn(std::move(path.setUpCallbacks), threads::largeStack);
  threads::spawn(std::move(path.eventThread), threads::smallStack);
  return path.events;
}

// Without glfwInit, each callback installer reaches the window library,
// which reports "not initialised" through the error callback and changes
// nothing. That report marks the moment of each registration; the probe
// looks at the slots right then.
struct RegistrationProbe {
  bridge::ExportHandlers* handlers = nullptr;
  const CapturedOutput* out = nullptr;
  std::vector<std::string> seen;
};
RegistrationProbe probe;

bool slotIsDefault(std::size_t slot, std::int32_t first, std::int32_t second) {
  try {
    (*probe.handlers)[slot](first, second);
    return false;
  } catch (const threads::Fail&) {
    return true;
  }
}

void onRegistration(int code, const char*) {
  if (code != GLFW_NOT_INITIALIZED) return;
  std::string state = "registration " + std::to_string(probe.seen.size() + 1) + ":";
  // A right-button callback posts nothing once clickHandler is in place.
  state += slotIsDefault(1, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS) ? " click default" : " click set";
  // Only at the first registration: a motion posted here waits in the mailbox.
  if (probe.seen.empty()) state += slotIsDefault(0, 250, 250) ? " move default" : " move set";
  state += " output '" + probe.out->text() + "'";
  probe.seen.push_back(state);
}

TEST(PointerWiring, FillsEachSlotBeforeItsCallbackIsRegistered) {
  const GridLinePositions lines = makeGridLinePositions();
  CapturedOutput out;
  bridge::ExportHandlers handlers{undefinedExport, undefinedExport};
  marker::MarkerQueue markerQueue;
  probe = RegistrationProbe{&handlers, &out, {}};
  int windowStandIn = 0;
  auto* const window = reinterpret_cast<GLFWwindow*>(&windowStandIn);

  const PointerEventMailbox* pointerEvents = nullptr;
  glfwSetErrorCallback(onRegistration);
  runThreads([&] {
    pointerEvents = &startPointerPath(window, PointerResources{&handlers, &lines, out.stream()}, markerQueue);
    // Runs after the set-up thread has ended and pointerEventThread waits.
    threads::spawn([&] { handlers[1](GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS); });
  });
  glfwSetErrorCallback(nullptr);

  // The set-up thread, spawned first, registers both callbacks before
  // pointerEventThread prints anything.
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"registration 1: click default move set output ''",
                                                  "registration 2: click set output ''"}));
  // Both slots post to the mailbox that pointerEventThread takes from.
  EXPECT_EQ(out.text(), "mouse moved\nmouse clicked\n");
  const std::vector<marker::MarkerArray> markers = drain(markerQueue);
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].floats(), floatsOf(Square{250, 250, red}));
  EXPECT_EQ(markers[1].floats(), floatsOf(Square{250, 250, blue}));
  // The mailbox handed back is theirs: the motion posted at the first
  // registration waited in it.
  ASSERT_NE(pointerEvents, nullptr);
  EXPECT_EQ(pointerEvents->size(), 0u);
  EXPECT_EQ(pointerEvents->peakSize(), 1u);
}

// The whole road from the bridge's callback to the line, with a time-slice
// expiry pending as each handler posts (as on a busy machine, where the
// kernel takes the processor mid-event): the callback returns as soon as
// its handler has, so lines may still wait when the poll returns, but the
// pointer thread has the processor at the frame loop's safe point after
// each expiry and handles at least one event there. So every callback of
// one poll has its line written and its square posted once the frame loop
// has passed one safe point after an expiry per callback of the poll.
TEST(PointerWiring, EveryCallbackOfOnePollHasItsLineWithinOneExpiryPerCallbackAfterThePoll) {
  const GridLinePositions lines = makeGridLinePositions();
  CapturedOutput out;
  marker::MarkerQueue markerQueue;
  bridge::ExportHandlers& handlers = bridge::exportHandlers();
  const bridge::ExportHandlers defaults = handlers;
  int windowStandIn = 0;
  auto* const window = reinterpret_cast<GLFWwindow*>(&windowStandIn);

  constexpr int polls = 50;
  std::vector<std::string> linesShort;            // polls whose lines were still missing after the passes
  glfwSetErrorCallback([](int, const char*) {});  // the installers' "not initialised"
  runThreads([&] {
    startPointerPath(window, PointerResources{&handlers, &lines, out.stream()}, markerQueue);
    // The frame loop's stand-in, once the set-up thread has filled the slots.
    threads::spawn([&] {
      for (bridge::ExportHandler& slot : handlers)
        slot = [handle = slot](std::int32_t first, std::int32_t second) {
          threads::detail::TestSeam::requestPreemption();
          handle(first, second);
        };
      std::size_t expected = 0;
      for (int poll = 0; poll < polls; ++poll) {
        // One poll's callbacks: two motions and a press.
        mouseMoveCallback(window, 10.0 * poll, 20.0);
        mouseMoveCallback(window, 10.0 * poll, 25.0);
        mouseClickCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        expected += 3;
        auto written = [&] {
          const std::string text = out.text();
          return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        // The frame loop's passes after the poll, each a safe point after
        // an expiry, at most one per callback of the poll.
        for (int pass = 0; pass < 3 && (written() != expected || markerQueue.size() != expected); ++pass) {
          threads::detail::TestSeam::requestPreemption();
          threads::preemptionPoint();
        }
        if (written() != expected || markerQueue.size() != expected)
          linesShort.push_back("poll " + std::to_string(poll) + ": " + std::to_string(written()) + " lines, " +
                               std::to_string(markerQueue.size()) + " squares of " + std::to_string(expected));
      }
    });
  });
  glfwSetErrorCallback(nullptr);
  handlers = defaults;

  EXPECT_EQ(linesShort, std::vector<std::string>{});
  std::string expectedText;
  for (int poll = 0; poll < polls; ++poll) expectedText += "mouse moved\nmouse moved\nmouse clicked\n";
  EXPECT_EQ(out.text(), expectedText);
}

}  // namespace
}  // namespace quadrel::pointer
