#pragma once
// Pointer input queued through XTest without a round trip per event, so the
// server receives it as fast as the connection carries it. Positions are in
// window coordinates of a window whose content starts at (left, top).

#include "harness/x-display.hpp"

namespace quadrel::reliability {

class QueuedInput {
 public:
  QueuedInput(harness::XDisplay& x, int left, int top) : x_(x), left_(left), top_(top) {}

  void motion(int x, int y);
  void button(harness::Button button, bool down);
  // Sends what is queued and waits until the server has processed it.
  void send();

 private:
  harness::XDisplay& x_;
  int left_;
  int top_;
};

}  // namespace quadrel::reliability
