// The window system that start-up asks the window library for, from the
// environment.

#include "scene/platform-choice.hpp"

#include "threads/failure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace quadrel::scene {
namespace {

struct Choice {
  const char* name;
  DisplayEnvironment environment;
  // The window system, or the failure's whole message.
  std::variant<WindowSystem, std::string> expected;
};

void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }

class WindowSystemChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(WindowSystemChoice, FollowsTheVariablesThatNameADisplay) {
  const Choice& c = GetParam();
  if (const auto* system = std::get_if<WindowSystem>(&c.expected)) {
    EXPECT_EQ(chooseWindowSystem(c.environment), *system);
    return;
  }
  try {
    chooseWindowSystem(c.environment);
    ADD_FAILURE() << "a window system was chosen";
  } catch (const threads::Fail& failure) {
    EXPECT_EQ(failure.what(), std::get<std::string>(c.expected));
  }
}

// Both window systems, as GLFW 3.4 on Debian has them; X11 alone, as 3.3 has.
DisplayEnvironment both(std::optional<std::string> waylandDisplay, std::optional<std::string> runtimeDir,
                        std::optional<std::string> display) {
  return {std::move(waylandDisplay), std::move(runtimeDir), std::move(display), true, true};
}
DisplayEnvironment x11Alone(std::optional<std::string> waylandDisplay, std::optional<std::string> runtimeDir,
                            std::optional<std::string> display) {
  return {std::move(waylandDisplay), std::move(runtimeDir), std::move(display), false, true};
}

const std::string noDisplay = "no display to open the window on: ";
const std::string whatToDo = "start the program from a terminal of your desktop session";

INSTANTIATE_TEST_SUITE_P(
    Startup, WindowSystemChoice,
    ::testing::Values(
        Choice{"WaylandSession", both("wayland-0", "/run/user/1000", ":0"), WindowSystem::Wayland},
        Choice{"WaylandSessionWithoutXWayland", both("wayland-0", "/run/user/1000", std::nullopt),
               WindowSystem::Wayland},
        Choice{"WaylandSocketByItsFullPath", both("/tmp/compositor/wayland-1", std::nullopt, std::nullopt),
               WindowSystem::Wayland},
        Choice{"XDisplayAlone", both(std::nullopt, "/run/user/1000", ":0"), WindowSystem::X11},
        Choice{"EmptyWaylandDisplay", both("", "/run/user/1000", ":0"), WindowSystem::X11},
        // The Wayland client library could not find the socket, and would
        // say so on standard error.
        Choice{"WaylandDisplayWithoutRuntimeDir", both("wayland-0", std::nullopt, ":0"), WindowSystem::X11},
        Choice{"WaylandDisplayWithARelativeRuntimeDir", both("wayland-0", "run/user/1000", ":0"), WindowSystem::X11},
        Choice{"WaylandSessionWithALibraryOfX11Alone", x11Alone("wayland-0", "/run/user/1000", ":0"),
               WindowSystem::X11},
        Choice{"NoDisplay", both(std::nullopt, std::nullopt, std::nullopt),
               noDisplay + "neither WAYLAND_DISPLAY nor DISPLAY is set; " + whatToDo},
        Choice{"EmptyVariables", both("", "/run/user/1000", ""),
               noDisplay + "neither WAYLAND_DISPLAY nor DISPLAY is set; " + whatToDo},
        Choice{"WaylandDisplayWithoutRuntimeDirAndNoXDisplay", both("wayland-0", std::nullopt, std::nullopt),
               noDisplay +
                   "WAYLAND_DISPLAY is set, but XDG_RUNTIME_DIR, the folder of its socket, is not set to a full "
                   "path, and DISPLAY is not set; " +
                   whatToDo},
        Choice{"NoXDisplayForALibraryOfX11Alone", x11Alone("wayland-0", "/run/user/1000", std::nullopt),
               noDisplay +
                   "DISPLAY is not set, and this build's window library has no Wayland to use WAYLAND_DISPLAY "
                   "with; " +
                   whatToDo + " (on a Wayland desktop, with XWayland)"},
        Choice{"XDisplayForALibraryOfWaylandAlone",
               {std::nullopt, std::nullopt, ":0", true, false},
               noDisplay +
                   "WAYLAND_DISPLAY is not set, and this build's window library has no X11 to use DISPLAY with; " +
                   whatToDo}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::scene
