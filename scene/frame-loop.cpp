/*
 * Drives the window through repeated passes that close, upload or draw, in that order of
 * precedence; FrameState carries the marker's vertex count from an upload to later draws.
 */
#include "scene/frame-loop.hpp"

#include "bridge/glfw-export.hpp"
#include "threads/scheduler.hpp"

#include <optional>

namespace quadrel::scene {

PassResult framePass(GLFWwindow* window, const DrawLayers& layers, marker::MarkerQueue& markerQueue,
                     FrameState& state) {
  if (windowShouldClose(window) != 0) {
    // Tested before anything else because the window and its context are gone after terminate, so
    // no upload or draw may follow.
    terminate();
    return PassResult::Closed;
  }

  // Posted by pointer/event-thread.cpp: EventIntake::handle.
  if (const std::optional<marker::MarkerArray> array = markerQueue.poll()) {
    state.markerVertexCount = uploadMarker(layers.markerLayer, array->floats());
    return PassResult::Uploaded;
  }

  drawFrame(layers, state.markerVertexCount);
  // The window library calls bridge/glfw-input.cpp: mouseMoveCallback and
  // mouseClickCallback in here.
  pollEvents();
  swapBuffers(window);
  return PassResult::Drew;
}

void frameLoop(GLFWwindow* window, DrawLayers layers, marker::MarkerQueue& markerQueue) {
  // Starts at 0 vertices, matching the marker buffer that setUpLayers leaves empty.
  FrameState state;
  while (framePass(window, layers, markerQueue, state) != PassResult::Closed) threads::preemptionPoint();
}

}  // namespace quadrel::scene
