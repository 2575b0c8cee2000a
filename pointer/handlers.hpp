#pragma once
// The handlers behind the two exported entry points. Each turns one
// window-system callback into at most one PointerEvent and posts it; they do
// no printing, snapping or drawing themselves.

#include "pointer/pointer-event.hpp"

#include <cstdint>

namespace quadrel::pointer {

// Every cursor-position callback: posts Moved{x, y}.
void moveHandler(PointerEventMailbox& mailbox, std::int32_t x, std::int32_t y);

// Mouse-button callbacks: ignores every button but the left one; posts
// Clicked for a press and Released for any other action.
void clickHandler(PointerEventMailbox& mailbox, std::int32_t button, std::int32_t action);

}  // namespace quadrel::pointer
