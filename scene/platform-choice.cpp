#include "scene/platform-choice.hpp"

#include "threads/failure.hpp"

#include <cstdlib>

namespace quadrel::scene {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool nonEmpty(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }
bool fullPath(const std::optional<std::string>& value) { return nonEmpty(value) && value->front() == '/'; }

constexpr const char* whatToDo = "start the program from a terminal of your desktop session";

}  // namespace

DisplayEnvironment DisplayEnvironment::current() {
  DisplayEnvironment environment;
  environment.waylandDisplay = variable("WAYLAND_DISPLAY");
  environment.runtimeDir = variable("XDG_RUNTIME_DIR");
  environment.display = variable("DISPLAY");
  return environment;
}

WindowSystem chooseWindowSystem(const DisplayEnvironment& environment) {
  const bool waylandNamed = environment.waylandSupported && nonEmpty(environment.waylandDisplay);
  const bool socketFound = fullPath(environment.waylandDisplay) || fullPath(environment.runtimeDir);
  if (waylandNamed && socketFound) return WindowSystem::Wayland;
  if (environment.x11Supported && nonEmpty(environment.display)) return WindowSystem::X11;

  std::string why = "no display to open the window on: ";
  if (!environment.waylandSupported) {
    why += "DISPLAY is not set, and this build's window library has no Wayland to use WAYLAND_DISPLAY with; ";
    why += whatToDo;
    why += " (on a Wayland desktop, with XWayland)";
  } else if (!environment.x11Supported) {
    why += waylandNamed ? "XDG_RUNTIME_DIR, the folder of the WAYLAND_DISPLAY socket, is not set to a full path"
                        : "WAYLAND_DISPLAY is not set";
    why += ", and this build's window library has no X11 to use DISPLAY with; ";
    why += whatToDo;
  } else if (waylandNamed) {
    why +=
        "WAYLAND_DISPLAY is set, but XDG_RUNTIME_DIR, the folder of its socket, is not set to a full path, and "
        "DISPLAY is not set; ";
    why += whatToDo;
  } else {
    why += "neither WAYLAND_DISPLAY nor DISPLAY is set; ";
    why += whatToDo;
  }
  throw threads::Fail(why);
}

}  // namespace quadrel::scene
