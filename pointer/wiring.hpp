#pragma once
// The pointer path's part of start-up: pointerEventMailbox, the callback
// set-up thread and pointerEventThread, joined to markerQueue.

#include "bridge/glfw-input.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"

#include <cstdio>

struct GLFWwindow;

namespace quadrel::pointer {

// What the program's initialisation provides for the pointer path.
struct PointerContext {
  bridge::ExportHandlers* handlers;
  const GridLinePositions* gridLines;
  std::FILE* out;
};

// Creates pointerEventMailbox, then spawns the callback set-up thread and
// pointerEventThread, in that order. The set-up thread fills slot
// moveExportIndex of the handlers with moveHandler and registers the
// cursor-position callback, then fills slot clickExportIndex with
// clickHandler and registers the mouse-button callback: each slot is
// filled before the callback that leads to it can arrive. `markerQueue`
// and what `context` points to must outlive the threads. Returns
// pointerEventMailbox, which lives for the rest of the run.
const PointerEventMailbox& wirePointer(GLFWwindow* window, const PointerContext& context,
                                       marker::MarkerQueue& markerQueue);

}  // namespace quadrel::pointer
