// WindowManager: openbox started with a home of its own, and waits for it.
#include "tests/e2e/window-manager.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

// After the harness, whose names Xlib's macros (None, Bool) would spoil.
#include <X11/Xlib.h>

namespace quadrel::harness {
namespace {

bool rootHas(XDisplay& x, const char* property) {
  const Atom atom = XInternAtom(x.raw(), property, True);
  if (atom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  const bool read = XGetWindowProperty(x.raw(), x.root(), atom, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                       &after, &value) == Success;
  if (value != nullptr) XFree(value);
  return read && type != None;
}

WindowId parentOf(XDisplay& x, WindowId window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x.raw(), window, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) : home_("quadrel-wm") {
  LaunchOptions launch;
  launch.program = "openbox";
  launch.args = {"--sm-disable"};
  launch.env = {{"DISPLAY", display},
                {"HOME", home_.path()},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_CACHE_HOME", std::nullopt}};
  process_ = std::make_unique<ChildProcess>(launch);
}

bool WindowManager::waitUntilRunning(XDisplay& x, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  bool announced = false;
  while (!announced && Clock::now() < deadline && process_->running()) {
    announced = rootHas(x, "_NET_SUPPORTING_WM_CHECK") && rootHas(x, "_NET_SUPPORTED");
    if (!announced) std::this_thread::sleep_for(milliseconds(10));
  }
  if (!announced) return false;
  // Openbox names itself on the root before it takes the map requests, and
  // a window mapped in between is never shown. Once it frames a window of
  // the test's own, it frames the next one too; a probe that it lost is
  // followed by another.
  for (;;) {
    const WindowId probe = x.createWindow(0, 0, 16, 16);
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    const bool framed = waitUntilManaged(x, probe, std::min(left, milliseconds(200)));
    XDestroyWindow(x.raw(), probe);
    x.sync();
    if (framed) return true;
    if (Clock::now() >= deadline || !process_->running()) return false;
  }
}

bool WindowManager::waitUntilManaged(XDisplay& x, WindowId window, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && process_->running()) {
    if (parentOf(x, window) != x.root()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

std::string WindowManager::report() const { return "window manager's standard error:\n" + process_->stderrText(); }

}  // namespace quadrel::harness
