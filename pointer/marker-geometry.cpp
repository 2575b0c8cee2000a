/*
 * Turns a pixel centre into the flat floats of a two-triangle square: the origin moves to the
 * window's centre, lengths are divided by half the window's side, and y is flipped.
 */
#include "pointer/marker-geometry.hpp"

#include "geometry/window-geometry.hpp"

#include <bit>

namespace quadrel::pointer {
namespace {

constexpr float halfWindow = geometry::windowSide / 2.0f;  // also the pixels per device unit
constexpr float halfSide = geometry::markerSide / 2.0f;

}  // namespace

MarkerVertices buildMarkerVertices(float cx, float cy, Colour colour) {
  const float dx = cx - halfWindow;
  const float dy = cy - halfWindow;
  const float left = (dx - halfSide) / halfWindow;
  const float right = (halfSide + dx) / halfWindow;
  // Subtracting dy flips y: cy = 0 gives dy = -halfWindow, so bottom and top lie just below and
  // above +1, the window's upper edge.
  const float bottom = (-dy - halfSide) / halfWindow;
  const float top = (halfSide - dy) / halfWindow;
  const auto at = [colour](float x, float y) { return marker::MarkerVertex{x, y, colour.r, colour.g, colour.b}; };
  const std::array<marker::MarkerVertex, marker::markerSquareVertices> square{
      at(left, bottom), at(right, bottom), at(left, top), at(left, top), at(right, bottom), at(right, top),
  };
  return std::bit_cast<MarkerVertices>(square);
}

}  // namespace quadrel::pointer
