#pragma once
// WestonSession: a nested weston with XWayland, as a window on an X server
// of the test (its x11 backend, software rendering), for running X programs
// the way a Wayland desktop runs them. Weston gets a private runtime
// directory and socket, and is stopped, XWayland with it, when the object
// goes away.

#include "scratch-directory.hpp"
#include "watched-server.hpp"
#include "xvfb-server.hpp"

#include <memory>
#include <string>

namespace quadrel::harness {

class WestonSession {
 public:
  // Starts weston on the X display `host` (e.g. a private Xvfb's) with one
  // output of `output` size, starts its XWayland and waits until weston's
  // window manager runs there; throws std::runtime_error (with weston's
  // log) if it does not in time. The host's pointer is then on the
  // output's far corner, where weston places no window, so that weston's
  // own pointer enters no window unless a test moves it.
  explicit WestonSession(const std::string& host, ScreenSize output = {1024, 768},
                         milliseconds timeout = milliseconds(20000));
  ~WestonSession();

  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // XWayland's display, the value for DISPLAY, e.g. ":5".
  const std::string& display() const { return display_; }
  // Weston's own socket (the value for WAYLAND_DISPLAY) in its runtime
  // directory (the value for XDG_RUNTIME_DIR).
  const std::string& socket() const { return socket_; }
  const std::string& runtimeDir() const { return runtimeDir_.path(); }
  ScreenSize output() const { return output_; }

  // Weston's log so far; XWayland's and weston's clients' messages are in
  // it too.
  std::string log() const;
  // Stops weston and everything it started, and removes the runtime
  // directory; the programs on its XWayland lose their display.
  void stop();

 private:
  ScreenSize output_;
  ScratchDirectory runtimeDir_;
  std::string socket_;
  std::string display_;
  std::unique_ptr<WatchedServer> server_;
  int westonPid_ = -1;
  std::string log_;  // once stopped
};

}  // namespace quadrel::harness
