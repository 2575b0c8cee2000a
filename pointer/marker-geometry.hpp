#pragma once
// The marker square: markerSide pixels a side (geometry/window-geometry.hpp),
// centred on a grid intersection, as two triangles in normalised device
// coordinates with a colour per vertex.

#include "marker/marker-layout.hpp"

#include <array>

namespace quadrel::pointer {

struct Colour {
  float r;
  float g;
  float b;
};

inline constexpr Colour red{1.0f, 0.0f, 0.0f};   // motion and release
inline constexpr Colour blue{0.0f, 0.0f, 1.0f};  // press

// The flat floats of six MarkerVertex values (marker/marker-layout.hpp):
// lower left, lower right, upper left, then upper left, lower right, upper
// right.
using MarkerVertices = std::array<float, marker::floatsPerMarkerVertex * marker::markerSquareVertices>;

// The square centred on pixel (cx, cy) of the window (windowSide pixels a
// side, y down), in device coordinates (y up), every vertex in `colour`.
MarkerVertices buildMarkerVertices(float cx, float cy, Colour colour);

}  // namespace quadrel::pointer
