#include "bridge/glfw-export.hpp"

#include "threads/failure.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

// Generated in the build tree from data/quadrel.svg (cmake/window-icon.cmake).
#include "window-icon.hpp"

// Last: it defines macros (min, max, Data) that would spoil later headers.
// It is the header that declares the Display's resource id range.
#include <X11/Xlibint.h>

// The window library's X display connection, as glfw3native.h declares it
// (which would also need the headers of the RandR extension). A weak
// reference: a build of the library without its X11 platform has no such
// function, and then there is no X display to guard either.
extern "C" __attribute__((weak)) Display* glfwGetX11Display();

// Version 3.4 chooses among window systems (Wayland and X11 on Linux) and
// takes hints for that choice; version 3.3 has X11 alone.
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
#define QUADREL_GLFW_PLATFORMS 1
#else
#define QUADREL_GLFW_PLATFORMS 0
#endif

// The window library's Wayland display connection, as glfw3native.h
// declares it (which would also need the Wayland client library's
// headers). Weak: a library without Wayland has no such function.
struct wl_display;
extern "C" __attribute__((weak)) wl_display* glfwGetWaylandDisplay();

static_assert(std::is_same_v<int, std::int32_t>, "the library's int is the bridge's 32-bit integer");

namespace {

// Xlib calls this when the connection breaks, from whichever call noticed;
// it must not return.
int onDisplayLost(Display*) { quadrel::threads::failAtTopLevel("Fail: the display connection was lost"); }

// Whether the error is about a resource of another client: a window that
// the window library addressed for someone else (it answers a drag source
// and reads its type list), which may be gone by the time the server gets
// the request. That client's going is not this program's failure.
//
// Only the errors whose resourceid is a resource id by the protocol count.
// For the others resourceid holds a value (BadValue), an atom (BadAtom) or
// nothing (BadAlloc, BadImplementation, BadMatch, ...), and an extension's
// error has a layout of its own: a number there that happens to fall in
// another client's range says nothing about whose fault it was, so those
// stay fatal. So does None, which is nobody's resource, and so does
// BadIDChoice, which is about an id this connection chose.
bool aboutAnotherClientsResource(Display* display, const XErrorEvent& error) {
  switch (error.error_code) {
    case BadWindow:
    case BadPixmap:
    case BadCursor:
    case BadFont:
    case BadDrawable:
    case BadColor:
    case BadGC:
      break;
    default:
      return false;
  }
  if (error.resourceid == None) return false;
  return (error.resourceid & ~display->resource_mask) != display->resource_base;
}

// Xlib calls this for an error reply to an earlier request; it may not make
// requests of its own, so the texts come from Xlib's local error database.
// An error about another client's resource is passed over without a word;
// any other ends the program.
int onXError(Display* display, XErrorEvent* error) {
  if (aboutAnotherClientsResource(display, *error)) return 0;
  std::array<char, 256> text{};
  XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
  std::string what = std::string("Fail: X error ") + text.data() + " in ";
  if (error->request_code < 128) {
    const std::string number = std::to_string(error->request_code);
    std::array<char, 128> request{};
    XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), request.data(),
                          static_cast<int>(request.size()));
    what += std::string("request ") + request.data();
  } else {
    // An extension's request: its name would take a request to the server.
    what += "extension request " + std::to_string(error->request_code) + "." + std::to_string(error->minor_code);
  }
  quadrel::threads::failAtTopLevel(what);
}

// The program never owns a selection (it never takes the clipboard), so the
// X server never asks it for one: a SelectionRequest that arrives was forged
// by another client with XSendEvent. The window library would answer it with
// the clipboard text it never had, reading through a null pointer for the
// text targets. Xlib calls this as it takes such an event off the
// connection; False drops the event there, before it is queued, so the
// window library never sees it.
Bool dropSelectionRequest(Display*, XEvent*, xEvent*) { return False; }

// The icon's images as the window library takes them. It reads the pixels
// through a pointer to non-const but only copies them, so the compiled-in
// pixels stay read-only.
const auto windowIcon = [] {
  std::array<GLFWimage, std::size(quadrel::windowIcon::images)> images{};
  for (std::size_t i = 0; i < images.size(); ++i) {
    const quadrel::windowIcon::Image& image = quadrel::windowIcon::images[i];
    images[i] = GLFWimage{image.width, image.height, image.pixels};
  }
  return images;
}();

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

#if QUADREL_GLFW_PLATFORMS
const std::int32_t PLATFORM_WAYLAND = GLFW_PLATFORM_WAYLAND;
const std::int32_t PLATFORM_X11 = GLFW_PLATFORM_X11;
#else
const std::int32_t PLATFORM_WAYLAND = 0x00060003;
const std::int32_t PLATFORM_X11 = 0x00060004;
#endif
const std::int32_t X11_INSTANCE_NAME = GLFW_X11_INSTANCE_NAME;
const std::int32_t X11_CLASS_NAME = GLFW_X11_CLASS_NAME;

const std::int32_t SAMPLES = GLFW_SAMPLES;
const std::int32_t DEPRECATED = GLFW_DECORATED;
const std::int32_t CONTEXT_VERSION_MAJOR = GLFW_CONTEXT_VERSION_MAJOR;
const std::int32_t RESIZABLE = GLFW_RESIZABLE;
const std::int32_t GLFW_FFI_FALSE = GLFW_FALSE;

std::int32_t platformSupported(std::int32_t platform) {
#if QUADREL_GLFW_PLATFORMS
  return glfwPlatformSupported(platform);
#else
  return platform == PLATFORM_X11 ? 1 : 0;
#endif
}

void platformHint([[maybe_unused]] std::int32_t platform) {
#if QUADREL_GLFW_PLATFORMS
  glfwInitHint(GLFW_PLATFORM, platform);
#endif
}

void withoutDecorationLibrary() {
#if QUADREL_GLFW_PLATFORMS
  glfwInitHint(GLFW_WAYLAND_LIBDECOR, GLFW_WAYLAND_DISABLE_LIBDECOR);
#endif
}

std::int32_t init() { return glfwInit(); }

std::int32_t getPlatform() {
#if QUADREL_GLFW_PLATFORMS
  return glfwGetPlatform();
#else
  return PLATFORM_X11;
#endif
}

std::int32_t waylandDisplayError() {
  const DisplayErrorFunction displayError = waylandDisplayErrorFunction();
  if (displayError == nullptr || glfwGetWaylandDisplay == nullptr) return 0;
  wl_display* display = glfwGetWaylandDisplay();
  return display != nullptr ? displayError(display) : 0;
}

void setDisplayLostHandler() { XSetIOErrorHandler(onDisplayLost); }

void setXErrorHandler() { XSetErrorHandler(onXError); }

void dropSelectionRequests() {
  Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
  if (display != nullptr) XESetWireToEvent(display, SelectionRequest, dropSelectionRequest);
}

void windowHint(std::int32_t hint, std::int32_t value) { glfwWindowHint(hint, value); }

void windowHintString(std::int32_t hint, const char* value) { glfwWindowHintString(hint, value); }

void waylandAppIdHint([[maybe_unused]] const char* appId) {
#if QUADREL_GLFW_PLATFORMS
  glfwWindowHintString(GLFW_WAYLAND_APP_ID, appId);
#endif
}

GLFWwindow* createWindow(std::int32_t width, std::int32_t height, const char* title) {
  return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

void setWindowIcon(GLFWwindow* window) {
  glfwSetWindowIcon(window, static_cast<int>(windowIcon.size()), windowIcon.data());
}

void getFramebufferSize(GLFWwindow* window, std::int32_t* width, std::int32_t* height) {
  glfwGetFramebufferSize(window, width, height);
}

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

void terminate() { glfwTerminate(); }

void makeContextCurrent(GLFWwindow* window) { glfwMakeContextCurrent(window); }

std::int32_t windowShouldClose(GLFWwindow* window) { return glfwWindowShouldClose(window); }

void pollEvents() { glfwPollEvents(); }

void swapBuffers(GLFWwindow* window) { glfwSwapBuffers(window); }

std::int32_t getError(const char** description) { return glfwGetError(description); }

}  // extern "C"
