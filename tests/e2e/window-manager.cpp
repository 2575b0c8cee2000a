// WindowManager: openbox started with a home of its own, and waits for it.
#include "window-manager.hpp"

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
  while (Clock::now() < deadline && process_->running()) {
    if (rootHas(x, "_NET_SUPPORTING_WM_CHECK") && rootHas(x, "_NET_SUPPORTED")) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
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
