#pragma once
// The two draw layers, painted over a white background in this order: the
// black grid and the coloured marker square.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quadrel::scene {

// The OpenGL names of one layer: its vertex buffer and its linked program.
struct LayerHandles {
  std::uint32_t buffer = 0;
  std::uint32_t program = 0;
  friend bool operator==(const LayerHandles&, const LayerHandles&) = default;
};

// Both layers, handed around as one value so that they cannot change places.
struct DrawLayers {
  LayerHandles gridLayer;
  LayerHandles markerLayer;
};

// Resolves the OpenGL entry points and builds both layers: the grid mesh
// uploaded once, the marker buffer created empty. Needs a current context.
// Throws threads::Fail, before any further OpenGL call, when the entry
// points cannot be loaded or a shader does not compile or a program does
// not link; the message names what failed and carries the first line of
// the driver's log.
DrawLayers setUpLayers();

// One frame: white clear, the grid, then `markerVertexCount` vertices of
// the marker layer (0 draws no marker).
void drawFrame(const DrawLayers& layers, std::int32_t markerVertexCount);

// The float count of a marker array as the drawing bridge takes it.
// Throws threads::Fail when it does not fit a signed 32-bit integer.
std::int32_t markerFloatCount(std::size_t floats);

// Replaces the marker buffer's content with `floats` (MarkerVertex after
// MarkerVertex, marker/marker-layout.hpp) and returns the number of whole
// vertices it holds.
// Throws threads::Fail, without touching the buffer, when the array is
// too long for the bridge.
std::int32_t uploadMarker(const LayerHandles& markerLayer, const std::vector<float>& floats);

}  // namespace quadrel::scene
