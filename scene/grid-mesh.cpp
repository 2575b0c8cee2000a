#include "scene/grid-mesh.hpp"

#include <bit>

namespace quadrel::scene {
namespace {

// Line k (-19 to 19) is centred at k * 0.05, half as wide again when k is
// even (0.002) as when it is odd (0.001). Edges are worked out in exact
// thousandths; dividing a whole number of thousandths by 1000 in float
// gives the float nearest the exact decimal, since division rounds
// correctly and both operands are exact.
constexpr float thousandths(int value) { return static_cast<float>(value) / 1000.0f; }

struct Edges {
  float nearCentre;  // e1
  float farSide;     // e2
};

constexpr Edges lineEdges(int k) {
  const int centre = 50 * k;
  const int halfWidth = k % 2 == 0 ? 2 : 1;
  const int side = k >= 0 ? 1 : -1;
  return {thousandths(centre - side * halfWidth), thousandths(centre + side * halfWidth)};
}

constexpr std::array<GridVertex, gridVertexCount> buildGridVertices() {
  std::array<GridVertex, gridVertexCount> vertices{};
  std::size_t next = 0;
  const auto put = [&](float x, float y) { vertices[next++] = {x, y}; };
  for (int k = -19; k <= 19; ++k) {
    const auto [e1, e2] = lineEdges(k);
    put(e1, -1.0f);
    put(e2, -1.0f);
    put(e2, 1.0f);
    put(e2, 1.0f);
    put(e1, 1.0f);
    put(e1, -1.0f);
  }
  for (int k = -19; k <= 19; ++k) {
    const auto [e1, e2] = lineEdges(k);
    put(-1.0f, e1);
    put(-1.0f, e2);
    put(1.0f, e2);
    put(1.0f, e2);
    put(1.0f, e1);
    put(-1.0f, e1);
  }
  return vertices;
}

}  // namespace

constinit const std::array<float, gridFloatCount> gridVertices =
    std::bit_cast<std::array<float, gridFloatCount>>(buildGridVertices());

}  // namespace quadrel::scene
