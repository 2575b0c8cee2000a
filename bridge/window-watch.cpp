#include "bridge/window-watch.hpp"

#include <GLFW/glfw3.h>
#include <dlfcn.h>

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

// wl_display_get_error of the Wayland client library that the window
// library loaded (privately: its symbols are not the program's), found
// once; null while no such library is loaded.
using DisplayErrorFunction = int (*)(wl_display*);
DisplayErrorFunction waylandDisplayErrorFunction() {
  static DisplayErrorFunction function = nullptr;
  if (function == nullptr) {
    if (void* library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
      function = reinterpret_cast<DisplayErrorFunction>(::dlsym(library, "wl_display_get_error"));
      ::dlclose(library);  // the window library still holds it
    }
  }
  return function;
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
  const DisplayErrorFunction displayError = waylandDisplayErrorFunction();
  if (displayError == nullptr || glfwGetWaylandDisplay == nullptr) return 0;
  wl_display* display = glfwGetWaylandDisplay();
  return display != nullptr ? displayError(display) : 0;
}

}  // extern "C"
