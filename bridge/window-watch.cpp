#include "bridge/window-watch.hpp"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <poll.h>

#include <cerrno>

// The window library's Wayland display connection, as glfw3native.h
// declares it (which would also need the Wayland client library's
// headers). Weak: a library without Wayland has no such function.
struct wl_display;
extern "C" __attribute__((weak)) wl_display* glfwGetWaylandDisplay();

namespace {

// The framebuffer size that the library reported last, until it is taken.
struct ReportedSize {
  bool fresh = false;
  int width = 0;
  int height = 0;
};
ReportedSize reportedFramebufferSize;

void onFramebufferSize(GLFWwindow*, int width, int height) {
  reportedFramebufferSize = ReportedSize{true, width, height};
}

// The functions of the Wayland client library that the window library
// loaded (privately: its symbols are not the program's), found once; null
// while no such library is loaded.
struct DisplayFunctions {
  int (*getError)(wl_display*) = nullptr;
  int (*getFd)(wl_display*) = nullptr;
};
const DisplayFunctions& waylandDisplayFunctions() {
  static DisplayFunctions functions;
  if (functions.getError == nullptr || functions.getFd == nullptr) {
    if (void* library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
      functions.getError = reinterpret_cast<int (*)(wl_display*)>(::dlsym(library, "wl_display_get_error"));
      functions.getFd = reinterpret_cast<int (*)(wl_display*)>(::dlsym(library, "wl_display_get_fd"));
      ::dlclose(library);  // the window library still holds it
    }
  }
  return functions;
}

// Whether the compositor has closed its end of the connection, which the
// connection's error does not say until the library reads the end: a
// write that found the socket closed (EPIPE) sets no error. The socket's
// state answers without reading or writing anything.
bool hungUp(int fd) {
  pollfd watched{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&watched, 1, 0) != 1) return false;
  return (watched.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

extern "C" {

void setFramebufferSizeCallback(GLFWwindow* window) {
  reportedFramebufferSize = ReportedSize{};
  glfwSetFramebufferSizeCallback(window, onFramebufferSize);
}

std::int32_t takeFramebufferSize(std::int32_t* width, std::int32_t* height) {
  if (!reportedFramebufferSize.fresh) return 0;
  reportedFramebufferSize.fresh = false;
  *width = reportedFramebufferSize.width;
  *height = reportedFramebufferSize.height;
  return 1;
}

std::int32_t waylandDisplayError() {
  const DisplayFunctions& functions = waylandDisplayFunctions();
  if (functions.getError == nullptr || functions.getFd == nullptr || glfwGetWaylandDisplay == nullptr) return 0;
  wl_display* display = glfwGetWaylandDisplay();
  if (display == nullptr) return 0;
  if (const int error = functions.getError(display); error != 0) return error;
  return hungUp(functions.getFd(display)) ? EPIPE : 0;
}

}  // extern "C"
