#pragma once
// The clock and the duration unit that the harness's waits are written in.

#include <chrono>

namespace quadrel::harness {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace quadrel::harness
