#include "scene/grid-mesh.hpp"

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

constexpr std::array<float, gridFloatCount> buildGridVertices() {
  std::array<float, gridFloatCount> vertices{};
  std::size_t next = 0;
  const auto put = [&](float x, float y) {
    vertices[next++] = x;
    vertices[next++] = y;
  };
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

constinit const std::array<float, gridFloatCount> gridVertices = buildGridVertices();

const char gridVertexShaderSource[] =
    "#version 300 es\n"
    "layout (location = 0) in vec2 apos;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = vec4(apos.x, apos.y, 0.0f, 1.0f);\n"
    "}";

const char gridFragmentShaderSource[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor = vec4(0.0f, 0.0f, 0.0f, 1.0f);\n"
    "}";

}  // namespace quadrel::scene
