// Snapping a coordinate to the grid lines, at and around every window.

#include "pointer/snapping.hpp"

#include "harness/case-name.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::pointer {
namespace {

TEST(GridLinePositions, AreFortyOneMultiplesOfTwelveAndAHalf) {
  const GridLinePositions lines = makeGridLinePositions();
  ASSERT_EQ(lines.size(), 41u);
  // These multiples of 12.5 are exact in float, so equality needs no tolerance.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], 12.5 * static_cast<double>(i)) << "line " << i;
  EXPECT_EQ(lines.front(), 0.0f);
  EXPECT_EQ(lines.back(), 500.0f);
}

// Which integer coordinates snap to which line, row by row: the outer lines,
// the odd lines 25k + 12.5 and the inner even lines 25k.
struct SnapRange {
  int first;
  int last;
  float line;
};

std::vector<SnapRange> integerSnapRanges() {
  std::vector<SnapRange> ranges{{-7, 7, 0.0f}, {495, 507, 500.0f}};
  for (int k = 0; k <= 19; ++k) ranges.push_back({25 * k + 8, 25 * k + 19, 25.0f * static_cast<float>(k) + 12.5f});
  for (int k = 1; k <= 19; ++k) ranges.push_back({25 * k - 5, 25 * k + 7, 25.0f * static_cast<float>(k)});
  return ranges;
}

std::optional<float> expectedSnap(int p) {
  for (const SnapRange& range : integerSnapRanges())
    if (range.first <= p && p <= range.last) return range.line;
  return std::nullopt;
}

TEST(SnapToGrid, EveryIntegerCoordinateAroundTheWindow) {
  const GridLinePositions lines = makeGridLinePositions();
  for (int p = -20; p <= 520; ++p) EXPECT_EQ(snapToGrid(lines, static_cast<float>(p)), expectedSnap(p)) << "p = " << p;
}

struct SnapCase {
  float p;
  std::optional<float> line;
};

class SnapToGridEdges : public testing::TestWithParam<SnapCase> {};

TEST_P(SnapToGridEdges, GiveTheLowestLineWithinSevenPixels) {
  const GridLinePositions lines = makeGridLinePositions();
  EXPECT_EQ(snapToGrid(lines, GetParam().p), GetParam().line) << "p = " << GetParam().p;
}

// Test names must be unique within a suite, so a coordinate can be listed just once in each.
std::string snapCaseName(const testing::TestParamInfo<SnapCase>& info) {
  return "At" + harness::caseName(info.param.p);
}

constexpr float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Listed, SnapToGridEdges,
                         testing::Values(SnapCase{-7.0f, 0.0f}, SnapCase{-8.0f, std::nullopt},  // left of line 0
                                         SnapCase{7.0f, 0.0f}, SnapCase{8.0f, 12.5f},           // first overlap
                                         SnapCase{19.0f, 12.5f}, SnapCase{20.0f, 25.0f},        //
                                         SnapCase{18.0f, 12.5f}, SnapCase{32.0f, 25.0f},        // exactly 7 away
                                         SnapCase{250.0f, 250.0f}, SnapCase{257.0f, 250.0f},    //
                                         SnapCase{258.0f, 262.5f}, SnapCase{494.0f, 487.5f},    //
                                         SnapCase{495.0f, 500.0f}, SnapCase{507.0f, 500.0f},    //
                                         SnapCase{508.0f, std::nullopt}, SnapCase{600.0f, std::nullopt}),
                         snapCaseName);

INSTANTIATE_TEST_SUITE_P(Fractional, SnapToGridEdges,
                         testing::Values(SnapCase{-7.5f, std::nullopt},
                                         SnapCase{-6.75f, 0.0f},  // bounds of the whole range
                                         SnapCase{507.25f, std::nullopt},
                                         SnapCase{19.5f, 12.5f},                         // upper bound of a window
                                         SnapCase{19.75f, 25.0f}, SnapCase{5.5f, 0.0f},  //
                                         SnapCase{std::nanf(""), std::nullopt},          //
                                         SnapCase{infinity, std::nullopt}, SnapCase{-infinity, std::nullopt}),
                         snapCaseName);

}  // namespace
}  // namespace quadrel::pointer
