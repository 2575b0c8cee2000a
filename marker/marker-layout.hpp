#pragma once
// The marker vertex layout that both sides of the marker hand-off share: a
// marker vertex is {x, y, r, g, b}, the position in normalised device
// coordinates, then the colour; the square is two triangles. The arrays
// stay flat floats (that is what the mailbox carries and the drawing bridge
// uploads); the struct gives them their layout, strides and offsets.

#include <type_traits>

namespace quadrel::marker {

// The number of floats in one vertex of a layout made of floats only, as
// the drawing bridge counts strides. Every vertex layout derives its float
// count here.
template <class Vertex>
requires(std::is_standard_layout_v<Vertex> &&
         sizeof(Vertex) % sizeof(float) ==
             0) inline constexpr int floatsPerVertex = static_cast<int>(sizeof(Vertex) / sizeof(float));

struct MarkerVertex {
  float x;
  float y;
  float r;
  float g;
  float b;
};
static_assert(std::is_standard_layout_v<MarkerVertex> && sizeof(MarkerVertex) == 5 * sizeof(float),
              "a marker vertex must match five packed floats of a marker array");

inline constexpr int floatsPerMarkerVertex = floatsPerVertex<MarkerVertex>;
inline constexpr int markerSquareVertices = 6;

}  // namespace quadrel::marker
