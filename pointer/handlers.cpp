#include "pointer/handlers.hpp"

#include "bridge/glfw-input.hpp"

namespace quadrel::pointer {

// Both post to the mailbox that pointer/event-thread.cpp: pointerEventThread
// receives from.
void moveHandler(PointerEventMailbox& mailbox, std::int32_t x, std::int32_t y) { mailbox.post(Moved{x, y}); }

void clickHandler(PointerEventMailbox& mailbox, std::int32_t button, std::int32_t action) {
  if (button != LEFT_MOUSE_BUTTON) return;
  if (action == MOUSE_PRESSED) {
    mailbox.post(Clicked{});
  } else {
    mailbox.post(Released{});
  }
}

}  // namespace quadrel::pointer
