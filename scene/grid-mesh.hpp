#pragma once
// The grid: cellsPerSide - 1 vertical and as many horizontal lines that cut
// the window into cellsPerSide x cellsPerSide cells
// (geometry/window-geometry.hpp), each drawn as a thin rectangle of two
// triangles.

#include "geometry/window-geometry.hpp"
#include "marker/marker-layout.hpp"

#include <array>
#include <cstddef>
#include <type_traits>

namespace quadrel::scene {

// A grid vertex: the position in normalised device coordinates.
struct GridVertex {
  float x;
  float y;
};
static_assert(std::is_standard_layout_v<GridVertex> && sizeof(GridVertex) == 2 * sizeof(float),
              "a grid vertex must match two packed floats of the grid mesh");

inline constexpr int floatsPerGridVertex = marker::floatsPerVertex<GridVertex>;

// Six vertices per line, the vertical lines left to right, then the
// horizontal lines bottom to top; uploaded as the flat floats of GridVertex.
inline constexpr std::size_t gridVertexCount = 2 * (geometry::cellsPerSide - 1) * 6;
inline constexpr std::size_t gridFloatCount = gridVertexCount * floatsPerGridVertex;
extern const std::array<float, gridFloatCount> gridVertices;

}  // namespace quadrel::scene
