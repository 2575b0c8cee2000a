#pragma once
// The frame loop: the thread that takes marker arrays from markerQueue,
// draws, polls the window system's events and presents frames until the
// window is to close.

#include "scene/draw-layers.hpp"
#include "threads/marker-queue.hpp"

#include <cstdint>

struct GLFWwindow;

namespace quadrel::scene {

// What the frame loop's thread keeps between passes.
struct FrameState {
  std::int32_t markerVertexCount = 0;  // whole vertices in the marker buffer now
};

enum class PassResult {
  Closed,    // the window is to close: terminate was called; nothing may follow
  Uploaded,  // one marker array from the queue went into the marker buffer
  Drew,      // a frame was drawn, events polled and buffers swapped
};

// One pass. The close test comes first; then exactly one poll of
// `markerQueue`: an array that came is uploaded and ends the pass; with
// none, the frame is drawn, events are polled and the buffers swapped.
// A marker array too long for the bridge throws threads::Fail.
PassResult framePass(GLFWwindow* window, const DrawLayers& layers, threads::MarkerQueue& markerQueue,
                     FrameState& state);

// Repeats passes until the window is to close; a pending preemption is
// carried out at the end of each pass. The thread body of the frame loop.
void frameLoop(GLFWwindow* window, DrawLayers layers, threads::MarkerQueue& markerQueue);

}  // namespace quadrel::scene
