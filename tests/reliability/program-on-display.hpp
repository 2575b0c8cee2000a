#pragma once
// The real program on a private Xvfb, started the way a fault test needs:
// under a wrapper command (strace, a shell that closes a descriptor), with
// extra environment or with descriptors of the test in place of its own
// standard streams. The test can drop its own X connection before the
// server goes away, so that only the program sees the display vanish.

#include "child-process.hpp"
#include "quadrel-session.hpp"
#include "x-display.hpp"
#include "xvfb-server.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::reliability {

using namespace quadrel::e2e;

struct Launch {
  // Words put in front of the program's path, e.g. {"strace", "-o", file};
  // the program's path is the word after them.
  std::vector<std::string> wrapper = {};
  // On top of DISPLAY (set to the private server) and WAYLAND_DISPLAY (unset).
  std::vector<EnvChange> env = {};
  std::vector<PassedFd> passedFds = {};
};

// Where the window is placed, as in QuadrelSession.
inline constexpr int windowLeft = 200;
inline constexpr int windowTop = 150;

class ProgramOnDisplay {
 public:
  // Starts the server, parks the pointer, starts the program and waits for
  // its window, moved to (windowLeft, windowTop), to show a steady picture.
  // Throws std::runtime_error with the program's output if that fails.
  explicit ProgramOnDisplay(const Launch& launch = {});
  ~ProgramOnDisplay();

  XvfbServer& server() { return *server_; }
  XDisplay& x() { return *x_; }
  ChildProcess& program() { return *program_; }
  WindowId window() const { return window_; }

  // Pointer, in window coordinates, synchronised with the server.
  void pointerTo(int x, int y);

  // Sends WM_DELETE_WINDOW and waits for the exit and the end of the output;
  // kills the program and returns std::nullopt if it does not end in time.
  std::optional<ExitStatus> closeAndWait(milliseconds timeout = exitTimeout);

  // Closes the test's own connection to the server; x() is unusable after.
  void disconnect() { x_.reset(); }

  std::string report() const;

 private:
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<XDisplay> x_;
  std::unique_ptr<ChildProcess> program_;
  WindowId window_ = 0;
};

}  // namespace quadrel::reliability
