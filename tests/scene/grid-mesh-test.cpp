// The grid mesh, value by value.

#include "scene/grid-mesh.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace quadrel::scene {
namespace {

struct Vertex {
  float x;
  float y;
};

Vertex vertex(std::size_t index) { return {gridVertices[2 * index], gridVertices[2 * index + 1]}; }

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// The float nearest to a decimal number, as the C library reads it.
float nearest(const char* decimal) { return std::strtof(decimal, nullptr); }

TEST(GridMesh, Has936Floats) { EXPECT_EQ(gridVertices.size(), 936u); }

TEST(GridMesh, LinesHoldTheirEdgesInVertexOrder) {
  struct Line {
    std::size_t first;  // number of its first vertex
    bool vertical;
    const char* e1;  // edge nearer the centre
    const char* e2;  // edge farther from it
  };
  const Line lines[] = {
      {0, true, "-0.949", "-0.951"},     // k = -19
      {6, true, "-0.898", "-0.902"},     // k = -18
      {108, true, "-0.049", "-0.051"},   // k = -1
      {114, true, "-0.002", "0.002"},    // k = 0
      {120, true, "0.049", "0.051"},     // k = 1
      {126, true, "0.098", "0.102"},     // k = 2
      {228, true, "0.949", "0.951"},     // k = 19
      {234, false, "-0.949", "-0.951"},  // k = -19
      {348, false, "-0.002", "0.002"},   // k = 0
      {354, false, "0.049", "0.051"},    // k = 1
      {462, false, "0.949", "0.951"},    // k = 19
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.first);
    const float e1 = nearest(line.e1);
    const float e2 = nearest(line.e2);
    const float across[6] = {e1, e2, e2, e2, e1, e1};
    const float along[6] = {-1, -1, 1, 1, 1, -1};
    for (std::size_t i = 0; i < 6; ++i) {
      const Vertex v = vertex(line.first + i);
      const Vertex expected = line.vertical ? Vertex{across[i], along[i]} : Vertex{along[i], across[i]};
      EXPECT_EQ(bits(v.x), bits(expected.x)) << "vertex " << line.first + i;
      EXPECT_EQ(bits(v.y), bits(expected.y)) << "vertex " << line.first + i;
    }
  }
}

TEST(GridMesh, StoresTheStatedBitPatterns) {
  EXPECT_EQ(bits(vertex(0).x), 0xBF72F1AAu);    // -0.949
  EXPECT_EQ(bits(vertex(1).x), 0xBF7374BCu);    // -0.951
  EXPECT_EQ(bits(vertex(115).x), 0x3B03126Fu);  // 0.002
  EXPECT_EQ(bits(vertex(0).y), 0xBF800000u);    // -1
}

TEST(GridMesh, CentreVerticalLineStartsAtItsLeftEdge) {
  EXPECT_EQ(vertex(114).x, nearest("-0.002"));
  EXPECT_EQ(vertex(114).y, -1.0f);
}

TEST(GridMesh, HoldsEightyDistinctValues) {
  const std::set<std::uint32_t> values = [] {
    std::set<std::uint32_t> seen;
    for (const float v : gridVertices) seen.insert(bits(v));
    return seen;
  }();
  EXPECT_EQ(values.size(), 80u);
  EXPECT_TRUE(values.count(bits(-1.0f)) == 1 && values.count(bits(1.0f)) == 1);
}

// Every edge is the float nearest to a decimal of three places, within
// 0.002 of a multiple of 0.05, and lies along the axis that its half of
// the mesh runs across; the other coordinate is -1 or 1.
TEST(GridMesh, VerticalThenHorizontalLinesSpanTheWindow) {
  for (std::size_t i = 0; i < gridVertexCount; ++i) {
    SCOPED_TRACE(i);
    const Vertex v = vertex(i);
    const bool vertical = i < gridVertexCount / 2;
    const float edge = vertical ? v.x : v.y;
    const float span = vertical ? v.y : v.x;
    EXPECT_TRUE(span == -1.0f || span == 1.0f) << span;
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%.3f", static_cast<double>(edge));
    EXPECT_EQ(bits(nearest(decimal)), bits(edge)) << decimal;
    const double offLine = std::abs(static_cast<double>(edge) - 0.05 * std::round(static_cast<double>(edge) / 0.05));
    EXPECT_LE(offLine, 0.0021) << decimal;
    EXPECT_GE(offLine, 0.0009) << decimal;
  }
}

// Line k lies 12.5 * (k + 20) pixels from the window's left or bottom edge;
// even lines are one pixel wide, odd ones half a pixel.
TEST(GridMesh, LinesSitOnTheGridPositionsInPixels) {
  for (std::size_t line = 0; line < 78; ++line) {
    SCOPED_TRACE(line);
    const int k = static_cast<int>(line % 39) - 19;
    const bool vertical = line < 39;
    const Vertex first = vertex(6 * line);
    const Vertex second = vertex(6 * line + 1);
    const double e1 = vertical ? first.x : first.y;
    const double e2 = vertical ? second.x : second.y;
    const double centrePixels = (e1 + e2) / 2 * 250 + 250;
    const double widthPixels = std::abs(e2 - e1) * 250;
    EXPECT_NEAR(centrePixels, 12.5 * (k + 20), 1e-4);
    EXPECT_NEAR(widthPixels, k % 2 == 0 ? 1.0 : 0.5, 1e-4);
    // The first edge is the one nearer the window centre; on the centre line, the lower one.
    if (k == 0) EXPECT_LT(e1, e2);
    else EXPECT_LT(std::abs(e1), std::abs(e2));
  }
}

}  // namespace
}  // namespace quadrel::scene
