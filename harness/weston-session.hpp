#pragma once
// WestonSession: a nested weston as a window on an X server of the test
// (its x11 backend, software rendering), for running programs the way a
// Wayland desktop runs them: X programs through its XWayland, or Wayland
// clients of its own. Weston gets a private runtime directory (mode 0700,
// the value for XDG_RUNTIME_DIR) and socket, a plain background and no
// panel, and is stopped, XWayland with it, when the object goes away.

#include "harness/image.hpp"
#include "harness/scratch-directory.hpp"
#include "harness/watched-server.hpp"
#include "harness/x-display.hpp"
#include "harness/xvfb-server.hpp"

#include <memory>
#include <string>

namespace quadrel::harness {

struct WestonOptions {
  // The output's size in its own (logical) pixels, and its scale: its
  // window on the host is the size times the scale, as a HiDPI screen
  // with the desktop at 200 % for a scale of 2.
  ScreenSize output = {1024, 768};
  int scale = 1;
  // With XWayland, for X programs; without it, for Wayland clients alone.
  bool xwayland = true;
  // The path of the close module (weston-close-module.c), loaded when
  // not empty: requestClose then works.
  std::string closeModule;
};

class WestonSession {
 public:
  // Starts weston on the X display `host` (e.g. a private Xvfb's) and
  // waits until it is ready: until its XWayland's window manager runs, or
  // without XWayland until its output shows the background. Throws
  // std::runtime_error (with weston's log) if it is not in time. The
  // host's pointer is then on the output's far corner, where weston places
  // no window, so that weston's own pointer enters no window unless a test
  // moves it.
  explicit WestonSession(const std::string& host, WestonOptions options = {},
                         milliseconds timeout = milliseconds(20000));
  ~WestonSession();

  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // XWayland's display, the value for DISPLAY, e.g. ":5"; empty without
  // XWayland.
  const std::string& display() const { return display_; }
  // Weston's own socket (the value for WAYLAND_DISPLAY) in its runtime
  // directory (the value for XDG_RUNTIME_DIR).
  const std::string& socket() const { return socket_; }
  const std::string& runtimeDir() const { return runtimeDir_.path(); }
  ScreenSize output() const { return options_.output; }
  int scale() const { return options_.scale; }
  // Weston's output window on the host, whose content is the output in
  // the host's (device) pixels.
  WindowId outputWindow() const { return outputWindow_; }
  // The colour of the output where no window is.
  static constexpr Rgb background{0x20, 0x40, 0x60};

  // Asks the window that has the keyboard focus to close, as a desktop's
  // close key does (xdg_toplevel.close); needs the close module. Throws
  // std::runtime_error when the request cannot be made.
  void requestClose();

  // Weston's log so far; XWayland's and weston's clients' messages are in
  // it too.
  std::string log() const;
  // Kills weston at once (SIGKILL), as a crash would end it: its clients
  // lose their connection, and XWayland and weston's own clients go with
  // it. stop() still collects the log.
  void kill();
  // Halts weston where it stands (SIGSTOP), as a job control stop or a
  // debugger would: its socket still takes connections, which nobody
  // answers. resume() lets it go on (SIGCONT); stop() ends it either way.
  void pause();
  void resume();
  // Stops weston and everything it started, and removes the runtime
  // directory; the programs on its XWayland lose their display.
  void stop();

 private:
  WestonOptions options_;
  ScratchDirectory runtimeDir_;
  std::string socket_;
  std::string display_;
  std::string closeFifo_;
  WindowId outputWindow_ = 0;
  std::unique_ptr<WatchedServer> server_;
  int westonPid_ = -1;
  std::string log_;  // once stopped
};

}  // namespace quadrel::harness
