#pragma once
// The program's window as the harness expects to find it.

namespace quadrel::harness {

inline constexpr const char* windowTitle = "Ormet - Quadrel";
inline constexpr int windowSize = 500;

}  // namespace quadrel::harness
