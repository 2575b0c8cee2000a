#pragma once
// The program's window as the harness expects to find it.

#include "geometry/window-geometry.hpp"

namespace quadrel::harness {

inline constexpr const char* windowTitle = "Ormet - Quadrel";
inline constexpr int windowSize = geometry::windowSide;

}  // namespace quadrel::harness
