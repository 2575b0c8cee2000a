#include "scene/frame-loop.hpp"

#include "bridge/gles3-export.hpp"
#include "bridge/glfw-export.hpp"
#include "bridge/window-watch.hpp"
#include "threads/failure.hpp"
#include "threads/scheduler.hpp"
#include "threads/watchdog.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace quadrel::scene {

namespace {

// The close flag is set by a close request (the window manager's, the
// compositor's), and on Wayland also by the window library when it loses
// its connection to the compositor, which it reports in no other way. So
// the loop asks the connection for its error when the flag is set: a
// broken one is a failure, as a lost X display is (bridge/x11-guard.cpp:
// onDisplayLost), not a close. It ends the frame loop's thread, and with it
// the run, which exits with status 1.
void failIfTheDisplayWasLost() {
  if (::getPlatform() == PLATFORM_WAYLAND && ::waylandDisplayError() != 0)
    throw threads::Fail("the display connection was lost");
}

// pollEvents takes what is there and returns; it waits for nothing. One
// that has not returned after a few seconds never will: the library spins
// on a Wayland connection that failed with events still queued (a
// compositor's normal exit can leave it so), or waits with no deadline for
// another client (the data of a drag dropped on the window, through a pipe
// that its source keeps open). swapBuffers is left unwatched: on Wayland
// it waits for the compositor's go-ahead, which a compositor gives a hidden
// window only once it shows again.
constexpr std::chrono::seconds eventsDeadline{5};
constexpr const char* displayLost = "unhandled exception: Fail: the display connection was lost\n";

}  // namespace

PassResult framePass(GLFWwindow* window, const DrawLayers& layers, marker::MarkerQueue& markerQueue,
                     FrameState& state) {
  if (::windowShouldClose(window) != 0) {
    failIfTheDisplayWasLost();
    ::terminate();
    return PassResult::Closed;
  }

  // Posted by pointer/event-thread.cpp: EventIntake::handle.
  if (const std::optional<marker::MarkerArray> array = markerQueue.poll()) {
    state.markerVertexCount = uploadMarker(layers.markerLayer, array->floats());
    return PassResult::Uploaded;
  }

  // On a scaled output (Wayland at scale 2) the library enlarges the
  // framebuffer after the first frames, and a viewport of the first size
  // would leave the picture in a corner.
  if (state.viewport == Viewport::FollowsFramebuffer) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (::takeFramebufferSize(&width, &height) != 0) ::viewport(width, height);
  }
  drawFrame(layers, state.markerVertexCount);
  // The window library calls bridge/glfw-input.cpp: mouseMoveCallback and
  // mouseClickCallback in here.
  {
    const threads::WatchedCall takingEvents(eventsDeadline, displayLost);
    ::pollEvents();
  }
  ::swapBuffers(window);
  return PassResult::Drew;
}

void frameLoop(GLFWwindow* window, DrawLayers layers, marker::MarkerQueue& markerQueue, Viewport viewport) {
  FrameState state{.viewport = viewport};
  while (framePass(window, layers, markerQueue, state) != PassResult::Closed) threads::preemptionPoint();
}

}  // namespace quadrel::scene
