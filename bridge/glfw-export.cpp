/*
 * Passes C-linkage calls for the window, its context and its events on to GLFW, and settles the
 * differences between library versions at compile time. With QUADREL_GLFW_PLATFORMS at 1 the
 * platform functions reach the library; at 0 they answer for X11 or do nothing, so callers need no
 * version test. Calls run from the init hints through init, the window hints and createWindow to
 * the per-frame functions, and end with terminate.
 */
#include "bridge/glfw-export.hpp"

#include <GLFW/glfw3.h>

#include <array>
#include <cstddef>
#include <type_traits>

// Generated in the build tree from data/quadrel.svg (cmake/window-icon.cmake).
#include "window-icon.hpp"

// Version 3.4 chooses among window systems (Wayland and X11 on Linux) and
// takes hints for that choice; version 3.3 has X11 alone.
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
#define QUADREL_GLFW_PLATFORMS 1
#else
#define QUADREL_GLFW_PLATFORMS 0
#endif

// getFramebufferSize hands its std::int32_t pointers straight to the library as int pointers,
// which compiles only while both are the same type.
static_assert(std::is_same_v<int, std::int32_t>, "the library's int is the bridge's 32-bit integer");

namespace {

// The icon's images as the window library takes them. It reads the pixels
// through a pointer to non-const but only copies them, so the compiled-in
// pixels stay read-only.
const auto windowIcon = [] {
  // The length follows the generated image list, so another icon size needs no change here.
  std::array<GLFWimage, std::size(quadrel::windowIcon::images)> images{};
  for (std::size_t i = 0; i < images.size(); ++i) {
    const quadrel::windowIcon::Image& image = quadrel::windowIcon::images[i];
    images[i] = GLFWimage{image.width, image.height, image.pixels};
  }
  return images;
}();

}  // namespace

extern "C" {

#if QUADREL_GLFW_PLATFORMS
const std::int32_t PLATFORM_WAYLAND = GLFW_PLATFORM_WAYLAND;
const std::int32_t PLATFORM_X11 = GLFW_PLATFORM_X11;
#else
// Spelled as numbers because the older header does not define these names.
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
  // PLATFORM_X11 gives 1; PLATFORM_WAYLAND or any other value gives 0.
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

// Hints act on windows created afterwards, so they have to be set before createWindow.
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

// Destroys any windows still open, so no GLFWwindow pointer may be used afterwards.
void terminate() { glfwTerminate(); }

void makeContextCurrent(GLFWwindow* window) { glfwMakeContextCurrent(window); }

std::int32_t windowShouldClose(GLFWwindow* window) { return glfwWindowShouldClose(window); }

void pollEvents() { glfwPollEvents(); }

void swapBuffers(GLFWwindow* window) { glfwSwapBuffers(window); }

// Reading the error also clears it: a second call straight after returns 0.
std::int32_t getError(const char** description) { return glfwGetError(description); }

}  // extern "C"
