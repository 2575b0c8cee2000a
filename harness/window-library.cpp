// windowLibraryHasWayland: glfwPlatformSupported of the library, where it has one.
#include "harness/window-library.hpp"

#include <dlfcn.h>

namespace quadrel::harness {

bool windowLibraryHasWayland() {
  static const bool hasWayland = [] {
    void* library = ::dlopen("libglfw.so.3", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return false;
    using PlatformSupported = int (*)(int);
    // GLFW_PLATFORM_WAYLAND; the function and the constant came with 3.4.
    constexpr int platformWayland = 0x00060003;
    const auto supported = reinterpret_cast<PlatformSupported>(::dlsym(library, "glfwPlatformSupported"));
    const bool result = supported != nullptr && supported(platformWayland) != 0;
    ::dlclose(library);
    return result;
  }();
  return hasWayland;
}

}  // namespace quadrel::harness
