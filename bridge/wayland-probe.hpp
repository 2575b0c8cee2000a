#pragma once
// Whether a Wayland compositor answers on a socket, asked before the
// window library starts: the library itself, told to use Wayland, would
// block for ever on a compositor that does not answer, and crash on a
// socket that closes at once.

#include <cstdint>

extern "C" {

// Connects to the Unix socket at `socketPath` (a full path), asks the
// compositor for its globals and waits for the answer to one round trip
// (wl_display_sync), then disconnects. Waits at most `timeoutMilliseconds`
// of monotonic time; while other lightweight threads are ready it gives
// them the processor between looks, and polls the connection only while
// none is. Nothing of the attempt reaches standard error: the Wayland
// client library's own messages are dropped while it runs.
//
// 0 when the compositor answered; otherwise the errno value of what went
// wrong: ENAMETOOLONG (the path does not fit a socket address), ENOENT (no
// such file), ECONNREFUSED (a file, or a socket that nobody listens on),
// EAGAIN (a listener that takes no more connections), ETIMEDOUT (no answer
// in time), EPIPE or ECONNRESET (closed without an answer), EPROTO (an
// answer that is not the Wayland protocol), ELIBACC (no
// Wayland client library, libwayland-client.so.0, can be loaded).
//
// The Wayland client library is loaded here at run time, as the window
// library loads it, so a build whose window library has no Wayland (GLFW
// 3.3) neither links nor needs it.
std::int32_t probeWaylandCompositor(const char* socketPath, std::int32_t timeoutMilliseconds);

}  // extern "C"
