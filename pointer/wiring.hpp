#pragma once
// The pointer wiring of start-up: the event mailbox, the callback set-up
// thread and pointerEventThread.

#include "bridge/glfw-input.hpp"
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
};

// Creates pointerEventMailbox, then spawns the callback set-up thread and
// pointerEventThread, in that order. `markerQueue` must outlive the threads.
void wirePointer(GLFWwindow* window, const PointerContext& context, scene::MarkerQueue& markerQueue);

}  // namespace quadrel::pointer
