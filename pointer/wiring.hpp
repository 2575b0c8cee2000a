#pragma once
// The pointer wiring of start-up: pointerEventMailbox, the callback set-up
// thread and pointerEventThread, joined to markerQueue.

#include "bridge/glfw-input.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"

#include <cstdio>
#include <functional>

struct GLFWwindow;

namespace quadrel::pointer {

// What the program's initialisation provides for the pointer path.
struct PointerContext {
  bridge::ExportHandlers* handlers;
  const GridLinePositions* gridLines;
  std::FILE* out;
};

// Creates pointerEventMailbox, then spawns the callback set-up thread and
// pointerEventThread, in that order. `markerQueue` and what `context`
// points to must outlive the threads. Returns pointerEventMailbox, which
// lives for the rest of the run.
const PointerEventMailbox& wirePointer(GLFWwindow* window, const PointerContext& context,
                                       marker::MarkerQueue& markerQueue);

// Told both mailboxes of the pointer path once they exist.
using WiredMailboxes =
    std::function<void(const PointerEventMailbox& pointerEvents, const marker::MarkerQueue& markerQueue)>;

// The pointer wiring that the program's entry point hands to start-up
// (scene::PointerWiring): wirePointer with `context`, which must outlive the
// run, then `wired`, if given (the mailbox-peak program watches the
// mailboxes through it).
std::function<void(GLFWwindow*, marker::MarkerQueue&)> programWiring(const PointerContext& context,
                                                                     WiredMailboxes wired = nullptr);

// The work of the callback set-up thread: fills slot moveExportIndex with
// moveHandler and registers the cursor-position callback, then fills slot
// clickExportIndex with clickHandler and registers the mouse-button
// callback. Each slot is filled before the callback that leads to it can
// arrive.
void installPointerHandlers(GLFWwindow* window, bridge::ExportHandlers& handlers, PointerEventMailbox& mailbox);

}  // namespace quadrel::pointer
