#pragma once
// The global operator new of a test program that links watched-new.cpp:
// malloc, counted, except that every allocation fails with std::bad_alloc
// while allocations are refused.

#include <cstddef>

namespace quadrel::tests {

void refuseAllocations(bool refuse);
// The allocations made so far (refused ones not counted).
std::size_t allocationCount();

}  // namespace quadrel::tests
