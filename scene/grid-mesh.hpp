#pragma once
// The grid: 39 vertical and 39 horizontal lines that cut the window into
// 40 x 40 cells, drawn as 78 thin rectangles of two triangles each.

#include <array>
#include <cstddef>

namespace quadrel::scene {

// 468 vertices {x, y} in normalised device coordinates: six per line, the
// vertical lines left to right, then the horizontal lines bottom to top.
inline constexpr std::size_t gridFloatCount = 936;
inline constexpr std::size_t gridVertexCount = gridFloatCount / 2;
extern const std::array<float, gridFloatCount> gridVertices;

// The grid layer's shaders: the position from attribute 0, opaque black.
extern const char gridVertexShaderSource[];
extern const char gridFragmentShaderSource[];

}  // namespace quadrel::scene
