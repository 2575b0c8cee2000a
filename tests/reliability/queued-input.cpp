// QueuedInput: XTest motion and buttons queued, sent with one round trip.
#include "tests/reliability/queued-input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quadrel::reliability {

void QueuedInput::motion(int x, int y) {
  XTestFakeMotionEvent(x_.raw(), DefaultScreen(x_.raw()), left_ + x, top_ + y, CurrentTime);
}

void QueuedInput::button(harness::Button button, bool down) {
  XTestFakeButtonEvent(x_.raw(), static_cast<unsigned>(button), down ? True : False, CurrentTime);
}

void QueuedInput::send() { x_.sync(); }

}  // namespace quadrel::reliability
