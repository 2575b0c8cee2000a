#include "scene/frame-loop.hpp"

#include "bridge/glfw-export.hpp"
#include "threads/scheduler.hpp"

#include <vector>

namespace quadrel::scene {

PassResult framePass(GLFWwindow* window, const LayerHandles& markerLayer, const LayerHandles& gridLayer,
                     MarkerQueue& markerQueue, FrameState& state) {
  if (windowShouldClose(window) != 0) {
    terminate();
    return PassResult::Closed;
  }

  if (std::optional<MarkerArray> array = markerQueue.poll()) {
    // A null array clears the marker, like an empty one.
    static const std::vector<float> noMarker;
    state.markerVertexCount = uploadMarker(markerLayer, *array ? **array : noMarker);
    return PassResult::Uploaded;
  }

  drawFrame(gridLayer, markerLayer, state.markerVertexCount);
  pollEvents();
  swapBuffers(window);
  return PassResult::Drew;
}

void frameLoop(GLFWwindow* window, LayerHandles markerLayer, LayerHandles gridLayer, MarkerQueue& markerQueue) {
  FrameState state;
  while (framePass(window, markerLayer, gridLayer, markerQueue, state) != PassResult::Closed)
    threads::preemptionPoint();
}

}  // namespace quadrel::scene
