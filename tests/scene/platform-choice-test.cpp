// The window system that start-up asks the window library for, from the
// environment.

#include "scene/platform-choice.hpp"

#include "threads/failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace quadrel::scene {
namespace {

// One row of the table: an environment and what must come of it. The name also ends the name of
// the generated test, so it must be unique in the suite and made of letters and digits.
struct Choice {
  const char* name;
  DisplayEnvironment environment;
  // The window system, or the failure's whole message.
  std::variant<WindowSystem, std::string> expected;
};

// googletest finds this through the type of its argument, so it has to stay in Choice's namespace;
// a failing row is then printed by its name instead of as raw bytes.
void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }

class WindowSystemChoice : public ::testing::TestWithParam<Choice> {};

// The alternative that `expected` holds decides the check: a WindowSystem must be returned, while
// a string must be the exact text of a thrown Fail.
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
// `waylandFailure`: what went wrong when its compositor was tried (none:
// it answered).
DisplayEnvironment both(std::optional<std::string> waylandDisplay, std::optional<std::string> runtimeDir,
                        std::optional<std::string> display, std::optional<std::string> waylandFailure = std::nullopt) {
  // The fields are filled by position: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY, whether the
  // library has Wayland, whether it has X11, and the failure. Neighbouring fields share a type, so
  // a swapped pair would still compile and test something else.
  return {std::move(waylandDisplay), std::move(runtimeDir), std::move(display), true, true, std::move(waylandFailure)};
}
DisplayEnvironment x11Alone(std::optional<std::string> waylandDisplay, std::optional<std::string> runtimeDir,
                            std::optional<std::string> display) {
  // The failure stays unset: without Wayland in the library there is no compositor to try.
  return {std::move(waylandDisplay), std::move(runtimeDir), std::move(display), false, true, std::nullopt};
}

// The failure messages in the table open with this and close with the advice below; between them
// stands the reason each window system was ruled out.
const std::string noDisplay = "no display to open the window on: ";
const std::string whatToDo = "start the program from a terminal of your desktop session";

// The rows pin an order of preference. Wayland wins when the library has it, WAYLAND_DISPLAY is
// not empty, the socket's full path can be formed and no failure is noted. X11 comes next, given a
// library with X11 and a DISPLAY that is not empty. With neither, start-up fails. For example,
// "wayland-0" without a runtime folder but with ":0" gives X11; take ":0" away and the message
// explains both variables.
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
        // A compositor that was tried and did not answer is not used.
        Choice{"SilentCompositorWithAnXDisplay", both("wayland-0", "/run/user/1000", ":0", "it did not answer"),
               WindowSystem::X11},
        Choice{"SilentCompositorAlone", both("wayland-0", "/run/user/1000", std::nullopt, "it did not answer"),
               noDisplay +
                   "WAYLAND_DISPLAY names the socket /run/user/1000/wayland-0, but it did not answer, and DISPLAY "
                   "is not set; " +
                   whatToDo},
        Choice{"SilentCompositorByItsFullPathForALibraryOfWaylandAlone",
               {"/tmp/c/wayland-1", std::nullopt, ":0", true, false, "it did not answer"},
               noDisplay +
                   "WAYLAND_DISPLAY names the socket /tmp/c/wayland-1, but it did not answer, and this build's "
                   "window library has no X11 to use DISPLAY with; " +
                   whatToDo},
        Choice{"XDisplayForALibraryOfWaylandAlone",
               {std::nullopt, std::nullopt, ":0", true, false, std::nullopt},
               noDisplay +
                   "WAYLAND_DISPLAY is not set, and this build's window library has no X11 to use DISPLAY with; " +
                   whatToDo}),
    [](const auto& info) { return std::string(info.param.name); });

// The socket that is tried: the one the Wayland client library would
// connect to, and none where Wayland is no candidate.
TEST(WaylandSocketPath, IsTheClientLibrarysAndNoneWhereWaylandIsNoCandidate) {
  // A bare name is joined to the runtime folder with a slash: "/run/user/1000" and "wayland-0".
  EXPECT_EQ(waylandSocketPath(both("wayland-0", "/run/user/1000", ":0")), "/run/user/1000/wayland-0");
  // A full path stands as it is: the runtime folder is ignored when set and not needed when unset.
  EXPECT_EQ(waylandSocketPath(both("/tmp/c/wayland-1", "/run/user/1000", ":0")), "/tmp/c/wayland-1");
  EXPECT_EQ(waylandSocketPath(both("/tmp/c/wayland-1", std::nullopt, std::nullopt)), "/tmp/c/wayland-1");
  // No path comes from these four, each for its own reason: no runtime folder, a relative one, an
  // empty name, a library without Wayland.
  EXPECT_EQ(waylandSocketPath(both("wayland-0", std::nullopt, ":0")), std::nullopt);
  EXPECT_EQ(waylandSocketPath(both("wayland-0", "run/user/1000", ":0")), std::nullopt);
  EXPECT_EQ(waylandSocketPath(both("", "/run/user/1000", ":0")), std::nullopt);
  EXPECT_EQ(waylandSocketPath(x11Alone("wayland-0", "/run/user/1000", ":0")), std::nullopt);
}

// Each way a look at a compositor fails, in the words of the line.
TEST(WaylandFailure, IsSaidInWordsOfItsOwn) {
  using std::chrono::milliseconds;
  // The phrases are worded to follow "but" in the sentence that whyNotWayland builds. The time
  // limit is passed with each error, though the timeout phrase alone states it.
  EXPECT_EQ(describeWaylandFailure(ENOENT, milliseconds(3000)), "there is no such socket");
  EXPECT_EQ(describeWaylandFailure(ECONNREFUSED, milliseconds(3000)), "nothing listens on it");
  EXPECT_EQ(describeWaylandFailure(ENAMETOOLONG, milliseconds(3000)), "that path is too long for a socket");
  // 3000 ms is a whole number of seconds and is said as such; 2500 ms is not, and stays in
  // milliseconds rather than being rounded.
  EXPECT_EQ(describeWaylandFailure(ETIMEDOUT, milliseconds(3000)), "its compositor did not answer within 3 seconds");
  EXPECT_EQ(describeWaylandFailure(ETIMEDOUT, milliseconds(2500)), "its compositor did not answer within 2500 ms");
  EXPECT_EQ(describeWaylandFailure(EPIPE, milliseconds(3000)), "it closed the connection without an answer");
  EXPECT_EQ(describeWaylandFailure(ECONNRESET, milliseconds(3000)), "it closed the connection without an answer");
  EXPECT_EQ(describeWaylandFailure(EPROTO, milliseconds(3000)), "what it sent is not the Wayland protocol");
  // An error without a phrase of its own is given with the system's text for it.
  EXPECT_EQ(describeWaylandFailure(EACCES, milliseconds(3000)), "the connection failed (Permission denied)");
  const DisplayEnvironment tried = both("wayland-0", "/run/user/1000", ":0", "there is no such socket");
  // The sentence takes the full socket path, not the bare name in the variable, and adds the noted
  // failure unchanged.
  EXPECT_EQ(whyNotWayland(tried),
            "WAYLAND_DISPLAY names the socket /run/user/1000/wayland-0, but there is no such socket");
  // With no failure noted there is nothing to explain, so the result is empty rather than a
  // sentence with a gap.
  EXPECT_EQ(whyNotWayland(both("wayland-0", "/run/user/1000", ":0")), "");
}

}  // namespace
}  // namespace quadrel::scene
