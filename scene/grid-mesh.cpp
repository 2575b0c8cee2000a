#include "scene/grid-mesh.hpp"

#include "geometry/window-geometry.hpp"

#include <bit>

namespace quadrel::scene {
namespace {

// Line k (-19 to 19) is centred k cells from the window's centre, at
// k * 0.05 in device units. The lines every other cell (k even, every
// 25 px) are 1 px wide, the others 0.5 px: half widths of 0.002 and
// 0.001. Edges are worked out in exact thousandths; dividing a whole
// number of thousandths by 1000 in float gives the float nearest the exact
// decimal, since division rounds correctly and both operands are exact.
constexpr float thousandths(int value) { return static_cast<float>(value) / 1000.0f; }

// The window is 2 device units a side.
constexpr int sideThousandths = 2000;
constexpr int cellThousandths = sideThousandths / geometry::cellsPerSide;  // 50
constexpr int pixelThousandths = sideThousandths / geometry::windowSide;   // 4
static_assert(cellThousandths * geometry::cellsPerSide == sideThousandths,
              "the line centres are whole thousandths of a device unit");
static_assert(pixelThousandths * geometry::windowSide == sideThousandths && pixelThousandths % 4 == 0,
              "the edges of 1 px and 0.5 px lines are whole thousandths of a device unit");
static_assert(geometry::cellsPerSide % 2 == 0, "a line runs through the window's centre");
constexpr int lastLine = geometry::cellsPerSide / 2 - 1;  // 19, either side of the centre line
static_assert(2 * (2 * lastLine + 1) * 6 == gridVertexCount, "six vertices for each of the lines");

struct Edges {
  float nearCentre;  // e1
  float farSide;     // e2
};

constexpr Edges lineEdges(int k) {
  const int centre = cellThousandths * k;
  const int halfWidth = k % 2 == 0 ? pixelThousandths / 2 : pixelThousandths / 4;
  const int side = k >= 0 ? 1 : -1;
  return {thousandths(centre - side * halfWidth), thousandths(centre + side * halfWidth)};
}

constexpr std::array<GridVertex, gridVertexCount> buildGridVertices() {
  std::array<GridVertex, gridVertexCount> vertices{};
  std::size_t next = 0;
  const auto put = [&](float x, float y) { vertices[next++] = {x, y}; };
  for (int k = -lastLine; k <= lastLine; ++k) {
    const auto [e1, e2] = lineEdges(k);
    put(e1, -1.0f);
    put(e2, -1.0f);
    put(e2, 1.0f);
    put(e2, 1.0f);
    put(e1, 1.0f);
    put(e1, -1.0f);
  }
  for (int k = -lastLine; k <= lastLine; ++k) {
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
