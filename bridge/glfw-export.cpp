#include "bridge/glfw-export.hpp"

#include "threads/failure.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <string>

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

}  // namespace

extern "C" {

const std::int32_t SAMPLES = GLFW_SAMPLES;
const std::int32_t DEPRECATED = GLFW_DECORATED;
const std::int32_t CONTEXT_VERSION_MAJOR = GLFW_CONTEXT_VERSION_MAJOR;
const std::int32_t RESIZABLE = GLFW_RESIZABLE;
const std::int32_t GLFW_FFI_FALSE = GLFW_FALSE;

std::int32_t init() { return glfwInit(); }

void setDisplayLostHandler() { XSetIOErrorHandler(onDisplayLost); }

void setXErrorHandler() { XSetErrorHandler(onXError); }

void dropSelectionRequests() {
  Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
  if (display != nullptr) XESetWireToEvent(display, SelectionRequest, dropSelectionRequest);
}

void windowHint(std::int32_t hint, std::int32_t value) { glfwWindowHint(hint, value); }

GLFWwindow* createWindow(std::int32_t width, std::int32_t height, const char* title) {
  return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

void setWindowIcon(GLFWwindow* window) {
  glfwSetWindowIcon(window, static_cast<int>(windowIcon.size()), windowIcon.data());
}

void terminate() { glfwTerminate(); }

void makeContextCurrent(GLFWwindow* window) { glfwMakeContextCurrent(window); }

std::int32_t windowShouldClose(GLFWwindow* window) { return glfwWindowShouldClose(window); }

void pollEvents() { glfwPollEvents(); }

void swapBuffers(GLFWwindow* window) { glfwSwapBuffers(window); }

std::int32_t getError(const char** description) { return glfwGetError(description); }

}  // extern "C"
