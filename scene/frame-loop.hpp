#pragma once
// The frame loop: the only code that presents frames and the only caller
// of pollEvents, so every pointer callback runs inside one of its passes.

#include "marker/marker-queue.hpp"
#include "scene/draw-layers.hpp"

#include <cstdint>

struct GLFWwindow;

namespace quadrel::scene {

// Whether the frame loop keeps the viewport on the framebuffer's size.
enum class Viewport {
  // The context's own, the window's size for the whole run: X11's
  // framebuffer is the window's (which is not resizable), and no size the
  // window library reports (another client can send it one) reaches the
  // drawing.
  AsCreated,
  // Set from every framebuffer size that the window library reports:
  // Wayland's can outgrow the window (a scaled output) after the first
  // frames.
  FollowsFramebuffer,
};

// What the frame loop's thread keeps between passes.
struct FrameState {
  std::int32_t markerVertexCount = 0;  // whole vertices in the marker buffer now
  Viewport viewport = Viewport::AsCreated;
};

enum class PassResult {
  Closed,    // the window is to close: terminate was called; nothing may follow
  Uploaded,  // one marker array from the queue went into the marker buffer
  Drew,      // a frame was drawn, events polled and buffers swapped
};

// One pass, opened by the close test. An array taken from `markerQueue`
// gets a pass of its own, so arrays that wait together go in one per pass
// with no frame between them, and the next frame shows the newest. Where
// the viewport follows the framebuffer, a pass that draws first sets it to
// the framebuffer size that the window library has reported since the last
// one, if it has; elsewhere a pass makes no viewport call. A marker
// array too long for the bridge throws threads::Fail, and so does a close
// flag set because the Wayland connection broke ("the display connection
// was lost"), with no bridge call after it.
PassResult framePass(GLFWwindow* window, const DrawLayers& layers, marker::MarkerQueue& markerQueue, FrameState& state);

// The thread body of the frame loop: passes until the window is to close,
// each followed by a preemption point.
void frameLoop(GLFWwindow* window, DrawLayers layers, marker::MarkerQueue& markerQueue, Viewport viewport);

}  // namespace quadrel::scene
