#include "bridge/window-allocator.hpp"

#include <GLFW/glfw3.h>

#include <cstdlib>

// Version 3.4 takes an allocator of the application's; 3.3 has none.
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
#define QUADREL_GLFW_ALLOCATOR 1
#else
#define QUADREL_GLFW_ALLOCATOR 0
#endif

namespace {

constexpr std::size_t guardSize = 2;

// The two bytes past the `size` bytes asked for: a '/' where the URI-list
// parser's scan for the path's '/' stops, and a '\0' where the strlen of
// the path that follows stops.
void* guarded(void* block, std::size_t size) {
  if (block == nullptr) return nullptr;
  char* bytes = static_cast<char*>(block);
  bytes[size] = '/';
  bytes[size + 1] = '\0';
  return block;
}

}  // namespace

extern "C" {

const std::size_t windowLibraryBlockCap = std::size_t{1} << 20;

void* guardedAllocate(std::size_t size, void*) {
  if (size > windowLibraryBlockCap) return nullptr;
  return guarded(std::malloc(size + guardSize), size);
}

void* guardedReallocate(void* block, std::size_t size, void*) {
  if (size > windowLibraryBlockCap) return nullptr;
  return guarded(std::realloc(block, size + guardSize), size);
}

void guardedDeallocate(void* block, void*) { std::free(block); }

void guardWindowLibraryMemory() {
#if QUADREL_GLFW_ALLOCATOR
  static const GLFWallocator allocator{guardedAllocate, guardedReallocate, guardedDeallocate, nullptr};
  glfwInitAllocator(&allocator);
#endif
}

}  // extern "C"
