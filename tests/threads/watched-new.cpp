// A translation unit of its own, so that no caller sees the replacement
// operators inline.
#include "tests/threads/watched-new.hpp"

#include <cstdlib>
#include <new>

namespace {

bool refused = false;
std::size_t allocations = 0;

}  // namespace

void quadrel::tests::refuseAllocations(bool refuse) { refused = refuse; }

std::size_t quadrel::tests::allocationCount() { return allocations; }

void* operator new(std::size_t size) {
  if (refused) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    ++allocations;
    return block;
  }
  throw std::bad_alloc();
}

// GCC 14, inlining the new and delete of a sanitizer build's test code,
// takes these frees for frees of blocks from another allocator; every
// block here comes from the malloc above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The other forms, through the ones above: a sanitizer build replaces
// every form that a program leaves out, and a block from its nothrow or
// array new given back here would be a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
