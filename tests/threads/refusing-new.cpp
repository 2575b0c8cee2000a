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
