#include "bridge/glfw-export.hpp"

#include <GLFW/glfw3.h>

#include <array>
#include <cstddef>

// Generated in the build tree from data/quadrel.svg (cmake/window-icon.cmake).
#include "window-icon.hpp"

namespace {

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
