// A translation unit of its own, so that no caller sees the replacement
// operators inline.
#include "threads/refusing-new.hpp"

#include <cstdlib>
#include <new>

namespace {

bool refused = false;

}  // namespace

void quadrel::tests::refuseAllocations(bool refuse) { refused = refuse; }

void* operator new(std::size_t size) {
  if (refused) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }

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
