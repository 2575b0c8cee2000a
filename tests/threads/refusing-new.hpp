#pragma once
// The global operator new of a test program that links refusing-new.cpp:
// malloc, except that every allocation fails with std::bad_alloc while
// allocations are refused.

namespace quadrel::tests {

void refuseAllocations(bool refuse);

}  // namespace quadrel::tests
