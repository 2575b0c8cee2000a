#include "bridge/glfw-export.hpp"

#include "threads/failure.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include <array>
#include <string>

namespace {

// Xlib calls this when the connection breaks, from whichever call noticed;
// it must not return.
int onDisplayLost(Display*) { quadrel::threads::failAtTopLevel("Fail: the display connection was lost"); }

// Xlib calls this for an error reply to an earlier request; it may not make
// requests of its own, so the texts come from Xlib's local error database.
int onXError(Display* display, XErrorEvent* error) {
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

void windowHint(std::int32_t hint, std::int32_t value) { glfwWindowHint(hint, value); }

GLFWwindow* createWindow(std::int32_t width, std::int32_t height, const char* title) {
  return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

void terminate() { glfwTerminate(); }

void makeContextCurrent(GLFWwindow* window) { glfwMakeContextCurrent(window); }

std::int32_t windowShouldClose(GLFWwindow* window) { return glfwWindowShouldClose(window); }

void pollEvents() { glfwPollEvents(); }

void swapBuffers(GLFWwindow* window) { glfwSwapBuffers(window); }

std::int32_t getError(const char** description) { return glfwGetError(description); }

}  // extern "C"
