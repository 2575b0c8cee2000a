#pragma once
// WindowManager: openbox on a display, with a home of its own so that it
// writes nothing into the tester's. It reparents a program's window into a
// frame of its own; the window keeps its id, so a test's handle stays
// valid.

#include "harness/child-process.hpp"
#include "harness/clock.hpp"
#include "harness/scratch-directory.hpp"
#include "harness/x-display.hpp"

#include <memory>
#include <string>

namespace quadrel::harness {

class WindowManager {
 public:
  // Starts it on `display` (e.g. ":3"); throws std::runtime_error if it
  // cannot be started.
  explicit WindowManager(const std::string& display);

  // Waits until it has taken the screen: the root names its check window
  // (_NET_SUPPORTING_WM_CHECK) and what it supports (_NET_SUPPORTED), as a
  // program that starts from then on finds them, and it frames a window
  // that is mapped (a probe of the test's). False on timeout, or when it
  // has ended.
  bool waitUntilRunning(XDisplay& x, milliseconds timeout);
  // Waits until it has framed `window`; false on timeout.
  bool waitUntilManaged(XDisplay& x, WindowId window, milliseconds timeout);

  std::string report() const;

 private:
  ScratchDirectory home_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quadrel::harness
