#pragma once
// The window and its OpenGL context, through the window library (GLFW 3).
//
// Plain C-linkage functions, each forwarding to exactly one library call
// with nothing added but fixed arguments; results come back unchanged. The
// constants name the window hints and the hint value that start-up needs,
// so the application never spells those numbers itself.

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

// Nonzero on success.
std::int32_t init();
// XSetIOErrorHandler with a handler that reports the loss of the display
// connection as a process-level failure ("unhandled exception: Fail: the
// display connection was lost", exit status 1) in place of Xlib's own
// report. Installed once, right after init.
void setDisplayLostHandler();
// XSetErrorHandler with a handler that reports an X protocol error (a
// request the server refused, e.g. on a window that another client has
// destroyed) as a process-level failure in place of Xlib's own report:
// "unhandled exception: Fail: X error BadWindow (invalid Window parameter)
// in request X_MapWindow" (an extension's request by its opcodes,
// "in extension request 130.3"), exit status 1. An error about a resource
// of another client (a drag source window that has gone away) is not this
// program's failure: it is ignored without a word. Installed once, right
// after setDisplayLostHandler; the window library (3.3.8) puts back the
// handler it finds after each call that needs one of its own, so this one
// stays in force.
void setXErrorHandler();
// Has Xlib drop every SelectionRequest event on the window library's
// display connection as it arrives (XESetWireToEvent), before the library
// could answer it. The program never owns a selection, so the only such
// events are forged by other clients (XSendEvent), and the library's answer
// to one for a text target reads through a null pointer. With no X display
// (a window library running on another window system) there is nothing to
// do. Installed once, after init.
void dropSelectionRequests();
void windowHint(std::int32_t hint, std::int32_t value);
// A window (no monitor) with a context of its own (no share window); null
// on failure.
GLFWwindow* createWindow(std::int32_t width, std::int32_t height, const char* title);
// The program's icon for the window (on X11 its _NET_WM_ICON). The fixed
// arguments are the artwork of data/quadrel.svg at 16, 32 and 48 pixels
// (cmake/window-icon.cmake), compiled into the program. Where the window
// system has no window icons (Wayland) the library leaves the window as it
// is and only notes an error for getError.
void setWindowIcon(GLFWwindow* window);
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
