#include "bridge/window-allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The two bytes past the size asked for.
std::string guardAfter(const void* block, std::size_t size) {
  return std::string(static_cast<const char*>(block) + size, 2);
}
const std::string guard("/\0", 2);

TEST(WindowAllocator, EveryBlockEndsWithTheGuardPastItsSize) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, windowLibraryBlockCap}) {
    void* block = guardedAllocate(size, nullptr);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(guardAfter(block, size), guard) << size;
    guardedDeallocate(block, nullptr);
  }
}

// As the window library reads a drop: a block enlarged 4096 bytes at a
// time, far past malloc's own threshold for blocks of their own (128 KiB),
// up to the cap, then made smaller; what it held stays, and the guard
// follows the new size.
TEST(WindowAllocator, AResizedBlockKeepsItsContentAndEndsWithTheGuard) {
  char* block = nullptr;
  std::size_t size = 0;
  while (size < windowLibraryBlockCap) {
    const std::size_t larger = std::min(size + 4096, windowLibraryBlockCap);
    char* resized = static_cast<char*>(guardedReallocate(block, larger, nullptr));
    ASSERT_NE(resized, nullptr) << larger;
    ASSERT_EQ(guardAfter(resized, larger), guard) << larger;
    ASSERT_TRUE(size == 0 || resized[size - 1] == static_cast<char>(size % 251)) << larger;
    block = resized;
    size = larger;
    block[size - 1] = static_cast<char>(size % 251);
  }
  block[99] = 'x';
  char* smaller = static_cast<char*>(guardedReallocate(block, 100, nullptr));
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(smaller[99], 'x');
  EXPECT_EQ(guardAfter(smaller, 100), guard);
  guardedDeallocate(smaller, nullptr);
}

TEST(WindowAllocator, ResizingNoBlockAllocatesOne) {
  void* block = guardedReallocate(nullptr, 64, nullptr);
  ASSERT_NE(block, nullptr);
  std::memset(block, 'a', 64);  // all 64 bytes are the caller's (AddressSanitizer checks it)
  EXPECT_EQ(guardAfter(block, 64), guard);
  guardedDeallocate(block, nullptr);
}

// The library's URI-list parser on a line "file://" with no '/' after it:
// it looks for the path's '/', then takes the path's length. In a block
// of the allocator both stop at the guard, however far the data goes.
TEST(WindowAllocator, AListWithoutASlashIsReadNoFurtherThanTheGuard) {
  const std::size_t size = windowLibraryBlockCap;
  char* text = static_cast<char*>(guardedAllocate(size, nullptr));
  ASSERT_NE(text, nullptr);
  std::memset(text, 'a', size);
  std::memcpy(text, "file://", 7);
  text[size - 1] = '\0';  // where the library ends the data
  const char* line = text + 7;
  while (*line != '/') line++;
  EXPECT_EQ(line, text + size);
  EXPECT_EQ(std::strlen(line), 1u);
  guardedDeallocate(text, nullptr);
}

TEST(WindowAllocator, NoBlockIsLargerThanTheCap) {
  EXPECT_EQ(guardedAllocate(windowLibraryBlockCap + 1, nullptr), nullptr);
  EXPECT_EQ(guardedAllocate(std::numeric_limits<std::size_t>::max(), nullptr), nullptr);
  EXPECT_EQ(guardedReallocate(nullptr, windowLibraryBlockCap + 1, nullptr), nullptr);

  char* block = static_cast<char*>(guardedAllocate(windowLibraryBlockCap, nullptr));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(guardAfter(block, windowLibraryBlockCap), guard);
  block[0] = 'x';
  // Refused, the block stays as it was, the caller's to free.
  EXPECT_EQ(guardedReallocate(block, windowLibraryBlockCap + 1, nullptr), nullptr);
  EXPECT_EQ(guardedReallocate(block, std::numeric_limits<std::size_t>::max() - 1, nullptr), nullptr);
  EXPECT_EQ(block[0], 'x');
  EXPECT_EQ(guardAfter(block, windowLibraryBlockCap), guard);
  guardedDeallocate(block, nullptr);
  guardedDeallocate(nullptr, nullptr);  // as free(nullptr): nothing
}

}  // namespace
