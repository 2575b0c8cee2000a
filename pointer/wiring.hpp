#pragma once
// The pointer path's part of start-up: pointerEventMailbox, and the bodies
// of the callback set-up thread and pointerEventThread, joined to
// markerQueue. program.cpp: startProgram spawns them.

#include "bridge/glfw-input.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"
#include "threads/scheduler.hpp"

#include <cstdio>

struct GLFWwindow;

namespace quadrel::pointer {

// What the pointer path uses and does not own: the handler slots that its
// set-up thread fills, the grid's line positions that it snaps to, and the
// stream that it prints to.
struct PointerResources {
  bridge::ExportHandlers* handlers;
  const GridLinePositions* gridLines;
  std::FILE* out;
};

// The pointer path, wired and not yet running.
struct PointerPath {
  // pointerEventMailbox: the handlers post to it, pointerEventThread takes
  // from it. Lives for the rest of the run.
  PointerEventMailbox& events;
  // The callback set-up thread's body: fills slot moveExportIndex of the
  // handlers with moveHandler and registers the cursor-position callback,
  // then fills slot clickExportIndex with clickHandler and registers the
  // mouse-button callback, so each slot is filled before the callback that
  // leads to it can arrive. Calls into the window library.
  threads::Body setUpCallbacks;
  // pointerEventThread's body, on `events`; only prints and computes.
  threads::Body eventThread;
};

// Creates pointerEventMailbox and the two thread bodies on it. Spawns
// nothing. `markerQueue` and what `resources` points to must outlive the
// threads.
PointerPath wirePointer(GLFWwindow* window, const PointerResources& resources, marker::MarkerQueue& markerQueue);

}  // namespace quadrel::pointer
