/*
 * Chooses between Wayland and X11 from a snapshot of the environment, with Wayland preferred. The
 * snapshot's variables give a socket path; if a failure is recorded for that socket, the choice
 * falls back to X11. When neither can be used, the choice throws a message that says which setting
 * stood in the way and what to do. After the snapshot is taken, the decisions read it alone and
 * not the process environment.
 */
#include "scene/platform-choice.hpp"

#include "threads/failure.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quadrel::scene {
namespace {

// Copies the text, since a later change to the environment may overwrite what getenv points to. A
// variable set to nothing comes back as an empty string, not as nullopt.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool nonEmpty(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }
// nonEmpty is tested first because front() on an empty string is undefined.
bool fullPath(const std::optional<std::string>& value) { return nonEmpty(value) && value->front() == '/'; }

constexpr const char* whatToDo = "start the program from a terminal of your desktop session";

}  // namespace

// Fills in the three variables only; the support flags and waylandFailure stay as constructed.
DisplayEnvironment DisplayEnvironment::current() {
  DisplayEnvironment environment;
  environment.waylandDisplay = variable("WAYLAND_DISPLAY");
  environment.runtimeDir = variable("XDG_RUNTIME_DIR");
  environment.display = variable("DISPLAY");
  return environment;
}

std::optional<std::string> waylandSocketPath(const DisplayEnvironment& environment) {
  if (!environment.waylandSupported || !nonEmpty(environment.waylandDisplay)) return std::nullopt;
  // A full path is used as it is, without XDG_RUNTIME_DIR. A bare name is joined to that folder:
  // /run/user/1000 and wayland-0 give /run/user/1000/wayland-0.
  if (fullPath(environment.waylandDisplay)) return *environment.waylandDisplay;
  if (fullPath(environment.runtimeDir)) return *environment.runtimeDir + "/" + *environment.waylandDisplay;
  return std::nullopt;
}

std::string describeWaylandFailure(int error, std::chrono::milliseconds timeout) {
  switch (error) {
    case ENOENT:
      return "there is no such socket";
    case ECONNREFUSED:
      return "nothing listens on it";
    case ENAMETOOLONG:
      return "that path is too long for a socket";
    case EAGAIN:
      return "its compositor takes no more connections";
    case ETIMEDOUT:
      // 3000 ms reads "3 seconds", while 1500 ms stays "1500 ms", so no fraction is lost.
      return "its compositor did not answer within " + (timeout.count() % 1000 == 0
                                                            ? std::to_string(timeout.count() / 1000) + " seconds"
                                                            : std::to_string(timeout.count()) + " ms");
    case EPIPE:
    case ECONNRESET:
      return "it closed the connection without an answer";
    case EPROTO:
      return "what it sent is not the Wayland protocol";
    case ELIBACC:
      return "the Wayland client library (libwayland-client.so.0) cannot be loaded";
    default:
      return std::string("the connection failed (") + std::strerror(error) + ")";
  }
}

std::string whyNotWayland(const DisplayEnvironment& environment) {
  const std::optional<std::string> path = waylandSocketPath(environment);
  if (!path || !environment.waylandFailure) return "";
  return "WAYLAND_DISPLAY names the socket " + *path + ", but " + *environment.waylandFailure;
}

WindowSystem chooseWindowSystem(const DisplayEnvironment& environment) {
  // Named without a socket found means a relative name and no full path in XDG_RUNTIME_DIR; the
  // messages below rely on this.
  const bool waylandNamed = environment.waylandSupported && nonEmpty(environment.waylandDisplay);
  const bool socketFound = waylandSocketPath(environment).has_value();
  // Wins even when DISPLAY is set too; a recorded failure lets the X11 test below decide.
  if (socketFound && !environment.waylandFailure) return WindowSystem::Wayland;
  if (environment.x11Supported && nonEmpty(environment.display)) return WindowSystem::X11;

  std::string why = "no display to open the window on: ";
  // From here on X11 is unsupported or DISPLAY is unset or empty. A socket found here has a
  // failure recorded, so whyNotWayland returns text.
  if (socketFound) {
    why += whyNotWayland(environment);
    why += environment.x11Supported ? ", and DISPLAY is not set; "
                                    : ", and this build's window library has no X11 to use DISPLAY with; ";
    why += whatToDo;
  } else if (!environment.waylandSupported) {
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
    // Both systems are supported here, and both variables are unset or empty.
    why += "neither WAYLAND_DISPLAY nor DISPLAY is set; ";
    why += whatToDo;
  }
  throw threads::Fail(why);
}

}  // namespace quadrel::scene
