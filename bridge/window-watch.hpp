#pragma once
// What the frame loop watches of the window between frames, beyond what a
// plain library call answers: the framebuffer size that the window library
// reports through a callback, kept here until the loop takes it, and the
// state of the library's Wayland connection, whose loss the library itself
// reports in no other way than the close flag.

#include <cstdint>

struct GLFWwindow;

extern "C" {

// Registers this unit's framebuffer size callback for the window
// (glfwSetFramebufferSizeCallback), which keeps the size that the library
// reports for takeFramebufferSize; a size kept from before is dropped.
void setFramebufferSizeCallback(GLFWwindow* window);
// No library call: nonzero when the library has reported a framebuffer
// size since the last take (or the registration), and then that size, the
// latest one, in `width` and `height`; 0 otherwise, leaving them as they
// are. The callback runs inside pollEvents.
std::int32_t takeFramebufferSize(std::int32_t* width, std::int32_t* height);
// The error of the library's Wayland display connection
// (wl_display_get_error on glfwGetWaylandDisplay's connection): 0 while it
// works, the errno value of the failure (EPIPE, ECONNRESET, EPROTO, ...)
// once the compositor has gone or broken it. The library itself only
// sets every window's close flag then, and reports no error. A
// compositor that has closed its end of the socket gives EPIPE even where
// the connection's own error is still 0 (the library found the socket
// closed on a write, which sets none); the socket's state is asked for
// that (a poll that waits for nothing), nothing is read or written. Only where
// getPlatform is PLATFORM_WAYLAND (elsewhere the library would note an
// error of its own for the missing connection); a library without Wayland
// gives 0. The function comes from the Wayland client library that the
// window library has loaded, not from a library of the program's own.
std::int32_t waylandDisplayError();

}  // extern "C"
