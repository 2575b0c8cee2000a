#include "pointer/marker-geometry.hpp"

namespace quadrel::pointer {
namespace {

constexpr float halfWindow = 250.0f;  // also the pixels per device unit
constexpr float halfSide = 5.0f;

}  // namespace

MarkerVertices buildMarkerVertices(float cx, float cy, Colour colour) {
  const float dx = cx - halfWindow;
  const float dy = cy - halfWindow;
  const float left = (dx - halfSide) / halfWindow;
  const float right = (halfSide + dx) / halfWindow;
  const float bottom = (-dy - halfSide) / halfWindow;
  const float top = (halfSide - dy) / halfWindow;
  const auto [r, g, b] = colour;
  return {
      left,  bottom, r, g, b,  //
      right, bottom, r, g, b,  //
      left,  top,    r, g, b,  //
      left,  top,    r, g, b,  //
      right, bottom, r, g, b,  //
      right, top,    r, g, b,  //
  };
}

}  // namespace quadrel::pointer
