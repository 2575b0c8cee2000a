#include "pointer/wiring.hpp"

#include "pointer/event-thread.hpp"
#include "pointer/handlers.hpp"
#include "pointer/pointer-event.hpp"
#include "threads/keep-until-exit.hpp"

namespace quadrel::pointer {
namespace {

// The work of the callback set-up thread. The slots are called by
// bridge/glfw-input.cpp: runHandler, once the window library calls the
// registered callback inside pollEvents.
void installPointerHandlers(GLFWwindow* window, bridge::ExportHandlers& handlers, PointerEventMailbox& mailbox) {
  handlers[bridge::moveExportIndex] = [&mailbox](std::int32_t x, std::int32_t y) { moveHandler(mailbox, x, y); };
  setMouseMoveCallback(window);
  handlers[bridge::clickExportIndex] = [&mailbox](std::int32_t button, std::int32_t action) {
    clickHandler(mailbox, button, action);
  };
  setMouseClickCallback(window);
}

}  // namespace

PointerPath wirePointer(GLFWwindow* window, const PointerResources& resources, marker::MarkerQueue& markerQueue) {
  auto* const pointerEventMailbox = &threads::keepUntilExit<PointerEventMailbox>();
  return PointerPath{
      *pointerEventMailbox,
      [window, handlers = resources.handlers, pointerEventMailbox] {
        installPointerHandlers(window, *handlers, *pointerEventMailbox);
      },
      [pointerEventMailbox, &markerQueue, gridLines = resources.gridLines, out = resources.out] {
        pointerEventThread(*pointerEventMailbox, markerQueue, *gridLines, out);
      },
  };
}

}  // namespace quadrel::pointer
