#include "bridge/glfw-export.hpp"

#include "threads/failure.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

namespace {

// Xlib calls this when the connection breaks, from whichever call noticed;
// it must not return.
int onDisplayLost(Display*) { quadrel::threads::failAtTopLevel("Fail: the display connection was lost"); }

}  // namespace

extern "C" {

const std::int32_t SAMPLES = GLFW_SAMPLES;
const std::int32_t DEPRECATED = GLFW_DECORATED;
const std::int32_t CONTEXT_VERSION_MAJOR = GLFW_CONTEXT_VERSION_MAJOR;
const std::int32_t GLFW_FFI_FALSE = GLFW_FALSE;

std::int32_t init() { return glfwInit(); }

void setDisplayLostHandler() { XSetIOErrorHandler(onDisplayLost); }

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
