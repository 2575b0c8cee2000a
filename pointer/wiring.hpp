#pragma once
// The pointer wiring of start-up: the event mailbox, the callback set-up
// thread and pointerEventThread.

#include "bridge/glfw-input.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"
#include "scene/marker-queue.hpp"

#include <cstdio>

struct GLFWwindow;

namespace quadrel::pointer {

// What the program's initialisation hands to start-up for the pointer path.
struct PointerContext {
  bridge::ExportHandlers* handlers;
  const GridLinePositions* gridLines;
  std::FILE* out;
  // Given both mailboxes of the pointer path once they exist; none in the
  // program. A measuring build watches them with it.
  void (*watchMailboxes)(const PointerEventMailbox&, const scene::MarkerQueue&) = nullptr;
};

// Creates pointerEventMailbox, then spawns the callback set-up thread and
// pointerEventThread, in that order. `markerQueue` must outlive the threads.
void wirePointer(GLFWwindow* window, const PointerContext& context, scene::MarkerQueue& markerQueue);

// The work of the callback set-up thread: fills slot 0 with moveHandler and
// registers the cursor-position callback, then fills slot 1 with
// clickHandler and registers the mouse-button callback. Each slot is filled
// before the callback that leads to it can arrive.
void installPointerHandlers(GLFWwindow* window, bridge::ExportHandlers& handlers, PointerEventMailbox& mailbox);

}  // namespace quadrel::pointer
