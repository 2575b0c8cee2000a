// The marker square's vertices, edges and colours.

#include "pointer/marker-geometry.hpp"

#include "harness/case-name.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quadrel::pointer {
namespace {

using harness::caseName;

// Checks the flat float array that buildMarkerVertices makes from a centre and a colour: six
// vertices of five floats each, in the order x, y, r, g, b. One parameterised test compares the
// positions with hand-written edges, another compares the colour part, and a plain test pins the
// two named colours. The comparisons are exact, so a change in rounding can fail them as well as a
// wrong formula.
struct Edges {
  float left;
  float right;
  float bottom;
  float top;
};

// The centre is in window pixels with y downwards; the edges run from -1 to 1 across the window
// with y upwards. For cx 100 and cy 262.5 the middle is 100 / 250 - 1 = -0.6 and 1 - 262.5 / 250 =
// -0.05; 0.02 either way gives -0.62, -0.58, -0.07 and -0.03.
struct GeometryCase {
  float cx;
  float cy;
  Edges edges;
};

// The corners of the six vertices, in order: two triangles, lower left,
// lower right, upper left, then upper left, lower right, upper right.
struct Corner {
  float Edges::*x;
  float Edges::*y;
};
// Both triangles run counter-clockwise and share the diagonal from upper left to lower right.
constexpr std::array<Corner, 6> vertexCorners{{
    {&Edges::left, &Edges::bottom},
    {&Edges::right, &Edges::bottom},
    {&Edges::left, &Edges::top},
    {&Edges::left, &Edges::top},
    {&Edges::right, &Edges::bottom},
    {&Edges::right, &Edges::top},
}};

class MarkerGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(MarkerGeometry, SixVerticesOnTheSquareEdges) {
  const auto& [cx, cy, edges] = GetParam();
  const MarkerVertices vertices = buildMarkerVertices(cx, cy, red);
  for (std::size_t v = 0; v < vertexCorners.size(); ++v) {
    EXPECT_EQ(vertices[5 * v], edges.*vertexCorners[v].x) << "x of vertex " << v + 1;
    EXPECT_EQ(vertices[5 * v + 1], edges.*vertexCorners[v].y) << "y of vertex " << v + 1;
  }
}

// Each edge is the float nearest to the decimal.
INSTANTIATE_TEST_SUITE_P(WorkedValues, MarkerGeometry,
                         testing::Values(GeometryCase{250.0f, 250.0f, {-0.02f, 0.02f, -0.02f, 0.02f}},
                                         GeometryCase{0.0f, 0.0f, {-1.02f, -0.98f, 0.98f, 1.02f}},
                                         GeometryCase{500.0f, 500.0f, {0.98f, 1.02f, -1.02f, -0.98f}},
                                         GeometryCase{12.5f, 487.5f, {-0.97f, -0.93f, -0.97f, -0.93f}},
                                         GeometryCase{500.0f, 0.0f, {0.98f, 1.02f, 0.98f, 1.02f}},
                                         GeometryCase{100.0f, 262.5f, {-0.62f, -0.58f, -0.07f, -0.03f}}),
                         [](const testing::TestParamInfo<GeometryCase>& info) {
                           return "X" + caseName(info.param.cx) + "Y" + caseName(info.param.cy);
                         });

class MarkerColour : public testing::TestWithParam<Colour> {};

// Red and blue each have two equal components, which would hide a swap of those channels; the
// third colour has three different ones.
TEST_P(MarkerColour, FollowsEveryVertex) {
  const Colour colour = GetParam();
  const MarkerVertices vertices = buildMarkerVertices(137.5f, 25.0f, colour);
  for (std::size_t v = 0; v < 6; ++v) {
    EXPECT_EQ(vertices[5 * v + 2], colour.r) << "r of vertex " << v + 1;
    EXPECT_EQ(vertices[5 * v + 3], colour.g) << "g of vertex " << v + 1;
    EXPECT_EQ(vertices[5 * v + 4], colour.b) << "b of vertex " << v + 1;
  }
}

std::string colourName(const testing::TestParamInfo<Colour>& info) {
  const Colour& c = info.param;
  return "R" + caseName(c.r) + "G" + caseName(c.g) + "B" + caseName(c.b);
}

INSTANTIATE_TEST_SUITE_P(RedAndBlue, MarkerColour, testing::Values(red, blue, Colour{0.25f, 0.5f, 0.75f}), colourName);

// MarkerColour expects the same constants it passes in, so it would pass whatever they hold; their
// values are pinned here.
TEST(MarkerColours, AreOpaqueRedAndBlue) {
  EXPECT_EQ(red.r, 1.0f);
  EXPECT_EQ(red.g, 0.0f);
  EXPECT_EQ(red.b, 0.0f);
  EXPECT_EQ(blue.r, 0.0f);
  EXPECT_EQ(blue.g, 0.0f);
  EXPECT_EQ(blue.b, 1.0f);
}

}  // namespace
}  // namespace quadrel::pointer
