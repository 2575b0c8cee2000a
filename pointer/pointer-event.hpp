#pragma once
// What the pointer handlers hand to pointerEventThread: one event per
// window-system callback, in arrival order.

#include "threads/mailbox.hpp"

#include <cstdint>
#include <variant>

namespace quadrel::pointer {

// The left button went up (or reported any action other than a press).
struct Released {};

// The left button went down.
struct Clicked {};

// The cursor moved to (x, y): window pixels from the top-left corner of the
// content area, y growing downward. Not clipped to the window.
struct Moved {
  std::int32_t x;
  std::int32_t y;
};

using PointerEvent = std::variant<Released, Clicked, Moved>;

using PointerEventMailbox = threads::Mailbox<PointerEvent>;

}  // namespace quadrel::pointer
