#pragma once
// The window and its OpenGL context, through the window library (GLFW 3).
//
// Plain C-linkage functions, each forwarding to exactly one library call
// with nothing added but fixed arguments; results come back unchanged. The
// constants name the window hints and the hint value that start-up needs,
// so the application never spells those numbers itself. What the program
// does about the library's X11 connection (its errors, and the events that
// never reach the library) is x11-guard.hpp's; what the frame loop keeps of
// the library's reports between frames (the framebuffer size, a lost
// Wayland connection) is window-watch.hpp's.

#include <cstdint>

struct GLFWwindow;

extern "C" {

// Window hints and the library's false value (GLFW_FALSE); each hint is
// the GLFW_ constant of its name, but for DEPRECATED. The names that say
// something else are in bridge/README.md.
extern const std::int32_t SAMPLES;
// The decoration hint GLFW_DECORATED: with false, the window has no title
// bar, border or close widget.
extern const std::int32_t DEPRECATED;
extern const std::int32_t CONTEXT_VERSION_MAJOR;
extern const std::int32_t RESIZABLE;  // with false, the window keeps its size
extern const std::int32_t GLFW_FFI_FALSE;

// The window systems the library can talk to, each the GLFW_PLATFORM_
// constant of its name. A library of version 3.3 has no such constants
// (it has X11 alone); there they carry the values that 3.4 gives them.
extern const std::int32_t PLATFORM_WAYLAND;
extern const std::int32_t PLATFORM_X11;
// Nonzero when the library was built with that window system
// (glfwPlatformSupported). Version 3.3: nonzero for PLATFORM_X11 alone,
// without a library call. May be called before init.
std::int32_t platformSupported(std::int32_t platform);
// The init hint GLFW_PLATFORM: init connects to this window system alone,
// without trying the others first. Version 3.3, which has X11 alone and
// no such hint: nothing. Before init.
void platformHint(std::int32_t platform);
// The init hint GLFW_WAYLAND_LIBDECOR with GLFW_WAYLAND_DISABLE_LIBDECOR:
// on Wayland the library does not load the decoration library (libdecor),
// which an undecorated window has no use for and which would write its own
// lines on standard error. Version 3.3, which has no Wayland: nothing.
// Before init.
void withoutDecorationLibrary();
// Nonzero on success. Start-up then installs x11-guard.hpp's policy.
std::int32_t init();
// The window system that init connected to (glfwGetPlatform), one of the
// PLATFORM_ constants. Version 3.3: PLATFORM_X11, without a library call.
// After a successful init.
std::int32_t getPlatform();
void windowHint(std::int32_t hint, std::int32_t value);
// String window hints, each the GLFW_ constant of its name: the two parts
// of the window's WM_CLASS on X11 (instance and class), by which desktops
// find the window's launcher.
extern const std::int32_t X11_INSTANCE_NAME;
extern const std::int32_t X11_CLASS_NAME;
void windowHintString(std::int32_t hint, const char* value);
// The window hint GLFW_WAYLAND_APP_ID: the window's app id on Wayland
// (xdg_toplevel.set_app_id), by which the compositor finds its launcher.
// Version 3.3, which has no Wayland: nothing.
void waylandAppIdHint(const char* appId);
// A window (no monitor) with a context of its own (no share window); null
// on failure.
GLFWwindow* createWindow(std::int32_t width, std::int32_t height, const char* title);
// The program's icon for the window (on X11 its _NET_WM_ICON). The fixed
// arguments are the artwork of data/quadrel.svg at 16, 32 and 48 pixels
// (cmake/window-icon.cmake), compiled into the program. Where the window
// system has no window icons (Wayland) the library leaves the window as it
// is and only notes an error for getError.
void setWindowIcon(GLFWwindow* window);
// The size of the window's framebuffer in pixels (glfwGetFramebufferSize),
// which is larger than the window's own where the window system scales
// windows (Wayland at an output scale of 2). On X11 it asks the server.
void getFramebufferSize(GLFWwindow* window, std::int32_t* width, std::int32_t* height);
void terminate();
void makeContextCurrent(GLFWwindow* window);
// The close flag as the library keeps it; test for nonzero.
std::int32_t windowShouldClose(GLFWwindow* window);
// The pointer callbacks run inside it, and with them application code on
// other lightweight threads.
void pollEvents();
void swapBuffers(GLFWwindow* window);

// The code of the library's latest error (0 for none), and its text
// through `description` (null for none). Start-up reads it to say why
// the window could not be opened.
std::int32_t getError(const char** description);

}  // extern "C"
